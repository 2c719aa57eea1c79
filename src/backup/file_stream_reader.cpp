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
