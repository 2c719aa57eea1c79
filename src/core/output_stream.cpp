/*
 * Appends text to a file through a raw descriptor, with an advisory lock against other writers.
 * writeString first converts the whole text, then hands the bytes to the stream until none remain.
 * The stream either keeps its lock from open to destruction or takes it around each write through
 * lock and unlock.
 */
#include "core/output_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

namespace quorvane {

std::unique_ptr<FileAppendStream> FileAppendStream::open(const std::filesystem::path& path, bool create,
                                                         bool holdLock) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return nullptr;
  struct stat st{};
  // Only a regular file is accepted; a device or pipe at the path is closed again and gives no
  // stream.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  if ((st.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  auto stream = std::unique_ptr<FileAppendStream>(new FileAppendStream(fd));
  if (holdLock) stream->takeLock();
  return stream;
}

FileAppendStream::~FileAppendStream() {
  // An explicit unlock releases the lock even if a forked child still holds a copy of the
  // descriptor; closing alone would not.
  unlock();
  ::close(fd_);
}

void FileAppendStream::takeLock() {
  if (locked_) return;
  // Waits until the lock is free, starting again when a signal interrupts the wait.
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  locked_ = true;
}

std::optional<FileAppendStream::LockedState> FileAppendStream::lock() {
  takeLock();
  struct stat st{};
  if (::fstat(fd_, &st) != 0) {
    unlock();
    return std::nullopt;
  }
  if ((st.st_mode & 0777) != 0600) ::fchmod(fd_, 0600);
  return LockedState{st.st_nlink > 0, st.st_size};
}

void FileAppendStream::unlock() {
  if (!locked_) return;
  ::flock(fd_, LOCK_UN);
  locked_ = false;
}

ssize_t FileAppendStream::write(const std::uint8_t* bytes, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

namespace {

// The text as UTF-8 bytes; no value when it is ill-formed and lossy conversion is not allowed.
std::optional<std::string> toUtf8(std::string_view text, bool lossy) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  bool rewritten = false;
  // The output stays empty until the first ill-formed sequence, then receives the good text before
  // it. For the bytes 'a', FF, 'b' it becomes "a", gains U+FFFD, then "b". Well-formed text is
  // copied once, after the loop.
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      if (!lossy) return std::nullopt;
      if (!rewritten) out.assign(text.substr(0, static_cast<std::size_t>(start)));
      rewritten = true;
      out += "\xEF\xBF\xBD";
    } else if (rewritten) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  if (!rewritten) out.assign(text);
  return out;
}

}  // namespace

std::optional<OutputStreamError> writeString(OutputStream& stream, std::string_view text, TextEncoding,
                                           bool allowLossyConversion) {
  // Converting everything first means ill-formed text fails before a single byte is written.
  auto bytes = toUtf8(text, allowLossyConversion);
  if (!bytes) return OutputStreamError::stringConversionFailure;
  if (bytes->empty()) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes->data());
  std::size_t remaining = bytes->size();
  while (remaining > 0) {
    const ssize_t n = stream.write(p, remaining);
    // A count above what was asked is refused too, since subtracting it would wrap the unsigned
    // remainder and run past the buffer. After a failure, part of the text may already be written.
    if (n <= 0 || static_cast<std::size_t>(n) > remaining) return OutputStreamError::writeFailure;
    p += n;
    remaining -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

const char* describe(OutputStreamError error) {
  switch (error) {
    case OutputStreamError::stringConversionFailure: return "stringConversionFailure";
    case OutputStreamError::bufferFailure: return "bufferFailure";
    case OutputStreamError::writeFailure: return "writeFailure";
  }
  return "unknown";
}

}  // namespace quorvane
