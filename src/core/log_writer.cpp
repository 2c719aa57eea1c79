#include "core/log_writer.h"

#include <sys/stat.h>

#include <string>

#include "platform/debug_print.h"
#include "core/output_stream.h"
#include "platform/locations.h"

namespace quorvane {

LogWriter& LogWriter::shared() {
  static auto* writer = new LogWriter();
  return *writer;
}

namespace {

constexpr char kFileName[] = "debug_logs.txt";

}  // namespace

std::filesystem::path LogWriter::fileURL() { return platform::Locations::documentsDirectory() / kFileName; }

void LogWriter::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::string line = dateFormatter.format(std::chrono::system_clock::now());
  line += "   ";
  line += text;
  // The file is opened as it is first, and only when it is missing are the folder and the file
  // made: a line costs no look-up of the folder or the file before the open.
  auto path = platform::Locations::documentsDirectory(/*create=*/false) / kFileName;
  bool existed = true;
  auto stream = FileAppendStream::open(path, /*create=*/false);
  if (!stream) {
    existed = false;
    path = fileURL();
    stream = FileAppendStream::open(path);
  }
  if (!stream) {
    qorPrint("LogWriter: unable to open " + path.string());
    return;
  }
  // A file that was there before (or that another process filled meanwhile: we hold its lock
  // now) gets a line feed before the new line.
  struct stat st{};
  if (existed || (::stat(path.c_str(), &st) == 0 && st.st_size > 0)) line.insert(0, "\n");
  if (auto error = writeString(*stream, line, TextEncoding::utf8, /*allowLossyConversion=*/true)) {
    qorPrint(std::string("LogWriter: write failed: ") + describe(*error));
  }
}

}  // namespace quorvane
