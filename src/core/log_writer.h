// LogWriter: the call subsystems' plain log, "debug_logs.txt" in the documents directory.
// Lines are "<long date and time>   <text>", separated by line feeds, with no line feed after
// the last one. Each write appends to the file (the old content is never rewritten); writers of
// all threads and processes are serialised. The file is owner-only.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/long_date_formatter.h"

namespace quorvane {

class LogWriter {
 public:
  // The one process-wide writer, made on first use.
  static LogWriter& shared();

  void write(std::string_view text);

  // documentsDirectory()/"debug_logs.txt".
  static std::filesystem::path fileURL();

 private:
  std::mutex mutex_;
  LongDateFormatter dateFormatter;  // guarded by mutex_
};

}  // namespace quorvane
