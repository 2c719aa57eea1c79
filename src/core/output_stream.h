// A minimal byte output stream and the loop that writes a whole text to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/types.h>

#include "quorvane/text_encoding.h"

namespace quorvane {

enum class OutputStreamError { stringConversionFailure, bufferFailure, writeFailure };

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes up to `size` bytes; answers how many were written, or a negative count on failure.
  virtual ssize_t write(const std::uint8_t* bytes, std::size_t size) = 0;
};

// A file opened for appending, created owner-only (0600) when missing (unless `create` is false:
// then a missing file gives no value); an existing file is made owner-only too. Holds an exclusive
// advisory lock (flock) while it is open, so that writers of other processes do not interleave
// with it. No value when the file cannot be opened.
//
// A writer that keeps the file open between writes opens it with `holdLock` false and takes the
// lock around each write: lock() answers the file's state under the lock (and makes it owner-only
// again if someone changed its mode), unlock() gives the lock back.
class FileAppendStream final : public OutputStream {
 public:
  static std::unique_ptr<FileAppendStream> open(const std::filesystem::path& path, bool create = true,
                                                bool holdLock = true);
  ~FileAppendStream() override;
  ssize_t write(const std::uint8_t* bytes, std::size_t size) override;
  FileAppendStream(const FileAppendStream&) = delete;
  FileAppendStream& operator=(const FileAppendStream&) = delete;

  struct LockedState {
    bool named = true;  // false once the file was removed (or renamed over) since it was opened
    off_t size = 0;
  };
  // No value when the file's state cannot be read (the lock is not held then).
  std::optional<LockedState> lock();
  void unlock();

 private:
  explicit FileAppendStream(int fd) : fd_(fd) {}
  void takeLock();
  int fd_;
  bool locked_ = false;
};

// Converts the text to bytes in the encoding and writes all of them. Invalid UTF-8 fails with
// stringConversionFailure unless `allowLossyConversion`, which replaces ill-formed sequences with
// U+FFFD. An empty text writes nothing and succeeds. A negative count fails with writeFailure,
// and so does a stream that reports writing zero bytes (it would otherwise be asked forever).
std::optional<OutputStreamError> writeString(OutputStream& stream, std::string_view text,
                                             TextEncoding encoding = TextEncoding::utf8,
                                             bool allowLossyConversion = false);

// "stringConversionFailure", ...
const char* describe(OutputStreamError error);

}  // namespace quorvane
