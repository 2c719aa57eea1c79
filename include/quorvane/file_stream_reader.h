// Reads a text file one line at a time without holding it whole: the restore of a backup file
// reads it this way. Code: src/backup/file_stream_reader.cpp.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/text_encoding.h"

namespace quorvane {

class FileStreamReader {
 public:
  // The longest line a reader returns unless told otherwise. A longer line is read past and
  // answered like a line that is not valid in the encoding. A long line (past 64 KiB) of a regular
  // file is measured in the file first and read into a string of its own size: the reader holds
  // at most the line it returns plus a few reads, and a few reads for a line it refuses (a pipe's
  // long line grows a buffer instead, up to the limit plus one read).
  static constexpr std::size_t kDefaultMaxLineLength = 256 * 1024 * 1024;

  // A reader of the file at `path` whose lines end with `delimiter`, read `chunkSize` bytes at a
  // time (at least 1); while one line runs on past what was read, each read takes as many bytes as
  // the line already holds (up to 1 MiB), so a long line costs few reads. No value when the file
  // cannot be opened for reading or the delimiter is empty or not valid in the encoding.
  static std::optional<FileStreamReader> make(const std::string& path, std::string_view delimiter,
                                              TextEncoding encoding, std::size_t chunkSize);

  FileStreamReader(FileStreamReader&& other) noexcept;
  FileStreamReader& operator=(FileStreamReader&& other) noexcept;
  FileStreamReader(const FileStreamReader&) = delete;
  FileStreamReader& operator=(const FileStreamReader&) = delete;
  ~FileStreamReader();

  // The next line without its delimiter. No value at the end of the file (and every call after
  // it until rewind()), and no value for a line whose bytes are not valid in the encoding or that
  // is longer than maxLineLength(): the call after that goes on with the next line. A last line
  // without a delimiter is a line; a file that ends with the delimiter has no empty line after it.
  // On a closed reader: no value.
  std::optional<std::string> nextLine();
  // True when the last nextLine() answered no value for a line it refused (not valid in the
  // encoding, or too long) rather than for the end of the file.
  bool lastLineRefused() const { return lastLineRefused_; }
  // Back to the first byte of the file.
  void rewind();
  // Closes the file; later calls do nothing (nextLine() answers no value).
  void close();
  bool isOpen() const { return fd_ >= 0; }

  std::size_t maxLineLength() const { return maxLineLength_; }
  void setMaxLineLength(std::size_t length) { maxLineLength_ = length; }

  // Iteration: each step is nextLine(); it ends at the first no value.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    Iterator() = default;
    explicit Iterator(FileStreamReader* reader) : reader_(reader) { ++*this; }
    reference operator*() const { return *line_; }
    pointer operator->() const { return &*line_; }
    Iterator& operator++() {
      line_ = reader_ ? reader_->nextLine() : std::nullopt;
      if (!line_) reader_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const Iterator& other) const { return reader_ == other.reader_; }

   private:
    FileStreamReader* reader_ = nullptr;
    std::optional<std::string> line_;
  };
  Iterator makeIterator() { return Iterator(this); }
  Iterator begin() { return makeIterator(); }
  Iterator end() { return Iterator(); }

 private:
  FileStreamReader(int fd, std::string delimiter, TextEncoding encoding, std::size_t chunkSize);
  std::size_t pending() const { return buffer_.size() - start_; }
  // Reads one chunk into the buffer; false at the end of the file or on a read error.
  bool readChunk();
  // A line that runs on past what the buffer holds, in a file readable at an offset: its end is
  // found in the file, then the line is read into `out` (no value when it is too long or not valid
  // text) and the file goes on after its delimiter. False, nothing read, for a pipe.
  bool readLongLine(std::optional<std::string>& out);
  // The bytes [start_, start_ + length) as a line, or no value when they are not valid text.
  std::optional<std::string> takeLine(std::size_t length, std::size_t skip);

  TextEncoding encoding_;
  std::size_t chunkSize_;
  int fd_ = -1;
  std::string delimData_;
  std::string buffer_;      // bytes read and not yet returned start at start_
  std::size_t start_ = 0;
  std::size_t searched_ = 0;  // bytes after start_ known to hold no delimiter
  bool atEof_ = false;
  bool discarding_ = false;   // inside a line longer than the limit: drop bytes up to its end
  bool lastLineRefused_ = false;
  std::size_t maxLineLength_ = kDefaultMaxLineLength;
};

}  // namespace quorvane
