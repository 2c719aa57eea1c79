/*
 * Formats debug lines and writes two files in the documents directory: a text log with a time
 * before each entry, and a vCard file of contacts. Each writer guards its file names and date
 * formatter with its own mutex, while one process-wide mutex covers work on the files. Deleting
 * holds the file mutex while it reads the names, so the file mutex comes first when both are held.
 * File failures are printed and not returned to the caller.
 */
#include "quorvane/qor_log.h"

#include <cstdio>
#include <system_error>

#include "platform/debug_print.h"
#include "core/long_date_formatter.h"
#include "core/output_stream.h"
#include "platform/locations.h"
#include "platform/system_log.h"

namespace quorvane {

// ---- QorLog ---------------------------------------------------------------------------------

std::string QorLog::line(std::optional<std::string_view> param1, std::optional<std::string_view> param2) {
  std::string out = "QorLog  param1 : ";
  out += param1 ? *param1 : std::string_view("No Param");
  out += " , Param2 : ";
  out += param2 ? *param2 : std::string_view("No Param2");
  return out;
}

void QorLog::setSink(std::function<void(std::string_view)> sink) { platform::setSystemLogSink(std::move(sink)); }

void QorLog::emit(const std::string& line) { platform::systemLog(line); }

// ---- QorLogWriter ---------------------------------------------------------------------------

struct QorLogWriter::State {
  mutable std::mutex mutex;
  std::string logFileName = "tarvik_logs.txt";  // guarded by mutex
  std::string vcfFileName = "contacts.vcf";     // guarded by mutex
  LongDateFormatter dateFormatter;              // guarded by mutex
};

namespace {
struct Shared {
  std::mutex mutex;
  std::shared_ptr<QorLogWriter> writer;  // guarded by mutex
};
Shared& shared() {
  // Allocated once and never destroyed, so it can still be used while other static objects are
  // being destroyed at exit.
  static auto* s = new Shared();
  return *s;
}
// Serialises this process's writers of the log and vCard files, whichever instance they use.
std::mutex& fileMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

QorLogWriter::QorLogWriter() : state_(std::make_unique<State>()) {}
// Defined here because deleting state_ needs the complete State type.
QorLogWriter::~QorLogWriter() = default;

std::shared_ptr<QorLogWriter> QorLogWriter::sharedInstance() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  if (!s.writer) s.writer = std::make_shared<QorLogWriter>();
  return s.writer;
}

// A null writer clears the slot, and the next sharedInstance call creates a default one. Callers
// that hold the old writer keep it alive.
void QorLogWriter::setSharedInstance(std::shared_ptr<QorLogWriter> writer) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.writer = std::move(writer);
}

std::string QorLogWriter::logFileName() const {
  std::lock_guard lock(state_->mutex);
  return state_->logFileName;
}
void QorLogWriter::setLogFileName(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->logFileName = std::move(name);
}
std::string QorLogWriter::vcfFileName() const {
  std::lock_guard lock(state_->mutex);
  return state_->vcfFileName;
}
void QorLogWriter::setVcfFileName(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->vcfFileName = std::move(name);
}

// logFileName locks the state mutex, which is not recursive, so this must not be called with that
// mutex held.
std::filesystem::path QorLogWriter::getLogFileURL() {
  return platform::Locations::documentsDirectory() / logFileName();
}

std::filesystem::path QorLogWriter::getVCFFileURL() {
  return platform::Locations::documentsDirectory() / vcfFileName();
}

void QorLogWriter::writeText(std::string_view text) {
  const auto path = getLogFileURL();
  std::string line;
  {
    // The lock ends with this block, before the file mutex is taken; holding it longer could
    // deadlock with deleteLogFiles, which locks in the other order.
    std::lock_guard lock(state_->mutex);
    line = state_->dateFormatter.format(std::chrono::system_clock::now());
  }
  line += "   ";
  line += text;
  line += '\n';
  std::lock_guard files(fileMutex());
  auto stream = FileAppendStream::open(path);
  if (!stream) {
    qorPrint("Unable to open file " + path.string());
    return;
  }
  if (auto error = writeString(*stream, line)) qorPrint(describe(*error));
}

void QorLogWriter::deleteLogFiles() {
  std::lock_guard files(fileMutex());
  // Gives true when the file is gone or was never there, and false when the check or the removal
  // fails.
  const auto remove = [](const std::filesystem::path& path, const char* missing) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      qorPrint(missing);
      return ec ? false : true;
    }
    if (!std::filesystem::remove(path, ec) || ec) {
      qorPrint("An error took place: " + (ec ? ec.message() : std::string("not removed")));
      return false;
    }
    return true;
  };
  // A failure on the log file leaves the vCard file alone; a missing log file does not stop the
  // second removal.
  if (!remove(getLogFileURL(), "File does not exist")) return;
  remove(getVCFFileURL(), "vcfFile File does not exist");
}

void QorLogWriter::generateVCFFileFrom(const std::vector<ContactInfo>& contactInfoArray) {
  const auto path = getVCFFileURL();
  std::lock_guard files(fileMutex());
  auto stream = FileAppendStream::open(path);
  if (!stream) {
    qorPrint("Unable to open file " + path.string());
    return;
  }
  for (const auto& contact : contactInfoArray) {
    std::string card = "BEGIN:VCARD\nVERSION:3.0\nN: ";
    card += contact.name;
    card += "\nFN: ";
    card += contact.name;
    card += "\nTEL;TYPE=WORK,MSG:";
    card += contact.mobileNumber;
    card += "\nEND:VCARD\n";
    // A failed card is printed and the next one is still tried.
    if (auto error = writeString(*stream, card)) qorPrint(describe(*error));
  }
}

}  // namespace quorvane
