#include "core/log_writer.h"

#include <pthread.h>

#include <atomic>
#include <string>

#include "platform/debug_print.h"
#include "platform/locations.h"

namespace quorvane {

namespace {

constexpr char kFileName[] = "debug_logs.txt";

// Set in a child of fork(): the open file it inherited is its parent's, lock included (flock belongs
// to the open file), so its first line opens its own.
std::atomic<bool> forkedSinceOpen{false};

}  // namespace

LogWriter& LogWriter::shared() {
  static auto* writer = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forkedSinceOpen.store(true, std::memory_order_relaxed); });
    return new LogWriter();
  }();
  return *writer;
}

std::filesystem::path LogWriter::fileURL() { return platform::Locations::documentsDirectory() / kFileName; }

bool LogWriter::openFile(const std::filesystem::path& path) {
  file_.reset();
  // The file is opened as it is first, and only when it is missing are the folder and the file
  // made.
  madeByUs_ = false;
  file_ = FileAppendStream::open(path, /*create=*/false, /*holdLock=*/false);
  if (!file_) {
    file_ = FileAppendStream::open(fileURL(), /*create=*/true, /*holdLock=*/false);
    madeByUs_ = true;
  }
  if (!file_) {
    qorPrint("LogWriter: unable to open " + path.string());
    return false;
  }
  filePath_ = path;
  return true;
}

void LogWriter::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::string line = dateFormatter.format(std::chrono::system_clock::now());
  line += "   ";
  line += text;
  const auto path = platform::Locations::documentsDirectory(/*create=*/false) / kFileName;
  if (forkedSinceOpen.exchange(false, std::memory_order_relaxed)) file_.reset();
  if ((!file_ || path != filePath_) && !openFile(path)) return;
  auto state = file_->lock();
  if (state && !state->named) {
    // Removed since the last line: the line goes to a new file at the path.
    if (!openFile(path)) return;
    state = file_->lock();
  }
  if (!state) {
    qorPrint("LogWriter: unable to read the state of " + path.string());
    file_.reset();
    return;
  }
  // A file that was there before, or that another process wrote to meanwhile (we hold its lock
  // now), gets a line feed before the new line.
  if (!madeByUs_ || state->size > 0) line.insert(0, "\n");
  madeByUs_ = false;
  if (auto error = writeString(*file_, line, TextEncoding::utf8, /*allowLossyConversion=*/true)) {
    qorPrint(std::string("LogWriter: write failed: ") + describe(*error));
  }
  file_->unlock();
}

}  // namespace quorvane
