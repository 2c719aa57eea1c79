#include "quorvane/file_stream_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <span>
#include <unistd.h>
#include <utility>

#include "core/aes_cbc.h"

namespace quorvane {

namespace {

constexpr std::size_t kLongRead = 1024 * 1024;
// A line that runs on past this many bytes is measured in the file first, then read once into a
// string of its own size (a file that cannot be read at an offset, a pipe, grows the buffer).
constexpr std::size_t kLongLine = 64 * 1024;
// The bytes the measuring reads take at a time.
constexpr std::size_t kScanBlock = 64 * 1024;

ssize_t readAt(int fd, char* into, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = ::pread(fd, into, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool validIn(TextEncoding encoding, std::string_view bytes) {
  switch (encoding) {
    case TextEncoding::utf8:
      return isValidUtf8(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  return false;
}

}  // namespace

std::optional<FileStreamReader> FileStreamReader::make(const std::string& path, std::string_view delimiter,
                                                       TextEncoding encoding, std::size_t chunkSize) {
  if (delimiter.empty() || !validIn(encoding, delimiter)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return FileStreamReader(fd, std::string(delimiter), encoding, chunkSize);
}

FileStreamReader::FileStreamReader(int fd, std::string delimiter, TextEncoding encoding, std::size_t chunkSize)
    : encoding_(encoding), chunkSize_(chunkSize == 0 ? 1 : chunkSize), fd_(fd), delimData_(std::move(delimiter)) {
  buffer_.reserve(chunkSize_);
}

FileStreamReader::FileStreamReader(FileStreamReader&& other) noexcept
    : encoding_(other.encoding_),
      chunkSize_(other.chunkSize_),
      fd_(std::exchange(other.fd_, -1)),
      delimData_(std::move(other.delimData_)),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      searched_(other.searched_),
      atEof_(other.atEof_),
      discarding_(other.discarding_),
      lastLineRefused_(other.lastLineRefused_),
      maxLineLength_(other.maxLineLength_) {}

FileStreamReader& FileStreamReader::operator=(FileStreamReader&& other) noexcept {
  if (this != &other) {
    close();
    encoding_ = other.encoding_;
    chunkSize_ = other.chunkSize_;
    fd_ = std::exchange(other.fd_, -1);
    delimData_ = std::move(other.delimData_);
    buffer_ = std::move(other.buffer_);
    start_ = other.start_;
    searched_ = other.searched_;
    atEof_ = other.atEof_;
    discarding_ = other.discarding_;
    lastLineRefused_ = other.lastLineRefused_;
    maxLineLength_ = other.maxLineLength_;
  }
  return *this;
}

FileStreamReader::~FileStreamReader() { close(); }

void FileStreamReader::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void FileStreamReader::rewind() {
  if (fd_ < 0) return;
  ::lseek(fd_, 0, SEEK_SET);
  buffer_.clear();
  start_ = 0;
  searched_ = 0;
  atEof_ = false;
  discarding_ = false;
  lastLineRefused_ = false;
}

bool FileStreamReader::readChunk() {
  // Drop the bytes already returned before the buffer grows, once they are a good part of it.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= chunkSize_ && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  // A line longer than a chunk: reads grow with it (up to kLongRead), not one chunk at a time.
  const std::size_t size = std::max(chunkSize_, std::min(pending(), kLongRead));
  const std::size_t old = buffer_.size();
  buffer_.resize(old + size);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + old, size);
  } while (n < 0 && errno == EINTR);
  buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
  return n > 0;
}

std::optional<std::string> FileStreamReader::takeLine(std::size_t length, std::size_t skip) {
  const std::string_view bytes(buffer_.data() + start_, length);
  std::optional<std::string> line;
  if (length <= maxLineLength_ && validIn(encoding_, bytes)) line.emplace(bytes);
  lastLineRefused_ = !line;
  start_ += length + skip;
  searched_ = 0;
  return line;
}

bool FileStreamReader::readLongLine(std::optional<std::string>& out) {
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  if (offset < 0) return false;
  const std::size_t d = delimData_.size();
  const std::size_t held = pending();

  // Where the line ends: its bytes held so far, then the file from `offset`, searched a block at a
  // time. Nothing of it is kept but the last d - 1 bytes, which may start the delimiter.
  std::string carry = buffer_.substr(buffer_.size() - std::min(held, d - 1));
  std::size_t carryStart = held - carry.size();  // where carry starts in the line
  std::size_t known = held;                      // bytes of the line searched
  std::optional<std::size_t> delimiterAt;        // where the delimiter starts in the line
  std::string block;
  off_t at = offset;
  for (;;) {
    block.assign(carry);
    block.resize(carry.size() + kScanBlock);
    const ssize_t n = readAt(fd_, block.data() + carry.size(), kScanBlock, at);
    if (n < 0 && at == offset) return false;  // not readable at an offset: the growing reads
    if (n <= 0) break;                        // the end of the file (or a failure: the end)
    block.resize(carry.size() + static_cast<std::size_t>(n));
    const std::size_t found = block.find(delimData_);
    if (found != std::string::npos) {
      delimiterAt = carryStart + found;
      break;
    }
    known += static_cast<std::size_t>(n);
    at += n;
    carry = block.substr(block.size() - std::min(block.size(), d - 1));
    carryStart = known - carry.size();
  }
  const std::size_t length = delimiterAt ? *delimiterAt : known;
  // The file's position after the line and its delimiter.
  const off_t after = offset + static_cast<off_t>(length + (delimiterAt ? d : 0) - held);

  const bool tooLong = length > maxLineLength_;
  if (!tooLong) {
    // The line's own string, its size known: no buffer grows past it, nothing is copied twice.
    std::string line(length, '\0');
    const std::size_t fromBuffer = std::min(length, held);
    std::copy_n(buffer_.data() + start_, fromBuffer, line.data());
    std::size_t filled = fromBuffer;
    while (filled < length) {
      const ssize_t n = readAt(fd_, line.data() + filled, length - filled, offset + static_cast<off_t>(filled - held));
      if (n <= 0) break;  // the file shrank meanwhile: the line ends there
      filled += static_cast<std::size_t>(n);
    }
    line.resize(filled);
    if (validIn(encoding_, line)) out = std::move(line);
  }
  lastLineRefused_ = !out;
  buffer_.clear();
  start_ = 0;
  searched_ = 0;
  if (!delimiterAt || ::lseek(fd_, after, SEEK_SET) < 0) atEof_ = true;
  return true;
}

std::optional<std::string> FileStreamReader::nextLine() {
  lastLineRefused_ = false;
  if (fd_ < 0) return std::nullopt;
  const std::size_t d = delimData_.size();
  while (!atEof_) {
    // Bytes already searched are not searched again, except the last d - 1 of them, which may
    // start a delimiter that the next chunk completes.
    const std::size_t from = start_ + (searched_ >= d ? searched_ - (d - 1) : 0);
    const std::size_t at = buffer_.find(delimData_, from);
    if (at != std::string::npos) {
      if (discarding_) {
        // The end of a line that was too long: it is answered as a refused line.
        discarding_ = false;
        start_ = at + d;
        searched_ = 0;
        lastLineRefused_ = true;
        return std::nullopt;
      }
      return takeLine(at - start_, d);
    }
    searched_ = pending();
    if (!discarding_ && pending() >= std::max(chunkSize_, kLongLine)) {
      std::optional<std::string> line;
      if (readLongLine(line)) return line;
    }
    if (pending() > maxLineLength_ + d) {
      // Too long to be returned: keep only the bytes that may start the delimiter.
      const std::size_t drop = pending() - (d - 1);
      start_ += drop;
      searched_ = pending();
      discarding_ = true;
    }
    if (readChunk()) continue;
    atEof_ = true;
    if (discarding_) {
      discarding_ = false;
      start_ = buffer_.size();
      searched_ = 0;
      lastLineRefused_ = true;
      return std::nullopt;
    }
    if (pending() == 0) return std::nullopt;
    return takeLine(pending(), 0);
  }
  return std::nullopt;
}

}  // namespace quorvane
