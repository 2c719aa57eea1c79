// LogWriter: the call subsystems' plain log, "debug_logs.txt" in the documents directory.
// Lines are "<long date and time>   <text>", separated by line feeds, with no line feed after
// the last one. Each write appends to the file (the old content is never rewritten); writers of
// all threads and processes are serialised. The file is owner-only.
//
// The file stays open between lines (a line costs a lock, a look at the file and the write, not
// an open and a close); it is opened again when the documents directory moves, when the file was
// removed or replaced meanwhile (the next line goes to the file now at the path), and in a forked
// child.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/long_date_formatter.h"
#include "core/output_stream.h"

namespace quorvane {

class LogWriter {
 public:
  // The one process-wide writer, made on first use.
  static LogWriter& shared();

  void write(std::string_view text);

  // documentsDirectory()/"debug_logs.txt".
  static std::filesystem::path fileURL();

 private:
  // Opens the file at `path` (making the folder and the file when missing) into file_.
  bool openFile(const std::filesystem::path& path);

  std::mutex mutex_;
  LongDateFormatter dateFormatter;           // guarded by mutex_
  std::unique_ptr<FileAppendStream> file_;   // guarded by mutex_: the open file, unlocked
  std::filesystem::path filePath_;           // guarded by mutex_: where file_ was opened
  bool madeByUs_ = false;  // guarded by mutex_: file_ was created by its open and has no line yet
};

}  // namespace quorvane
