// Logging: QorLog (one line to the system log), QorLogWriter (the host-visible log file and the
// contacts vCard export).
//
// The system log of this platform is the process's standard error: QorLog::DLog writes one line
// there, always (unlike the library's debug print, which is off unless QUORVANE_DEBUG=1).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvane/contact_info.h"

namespace quorvane {

class QorLog {
 public:
  QorLog() = delete;

  // Writes "QorLog  param1 : <param1 or No Param> , Param2 : <param2 or No Param2>" to the system
  // log as it is (never as a format). A text param2 is written unchanged, a Bool as true/false,
  // anything else that can be streamed with operator<< as it streams.
  static void DLog(std::optional<std::string_view> param1 = std::nullopt,
                   std::optional<std::string_view> param2 = std::nullopt) {
    emit(line(param1, param2));
  }
  template <class T>
    requires(!std::is_convertible_v<const T&, std::optional<std::string_view>>)
  static void DLog(std::optional<std::string_view> param1, const T& param2) {
    emit(line(param1, describe(param2)));
  }

  // The line DLog writes.
  static std::string line(std::optional<std::string_view> param1, std::optional<std::string_view> param2);

  // Where the lines go: standard error by default. A host (or a test) may send them elsewhere;
  // nullptr restores standard error. The sink is called from the logging thread.
  static void setSink(std::function<void(std::string_view line)> sink);

 private:
  static void emit(const std::string& line);
  template <class T>
  static std::optional<std::string> describe(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      return std::string(value ? "true" : "false");
    } else if constexpr (requires(const T& v) { v.has_value(); *v; }) {
      if (!value.has_value()) return std::nullopt;
      return describe(*value);
    } else {
      std::ostringstream out;
      out << value;
      return out.str();
    }
  }
  static std::string line(std::optional<std::string_view> param1, const std::optional<std::string>& param2) {
    return line(param1, param2 ? std::optional<std::string_view>(*param2) : std::nullopt);
  }
};

// Appends time-stamped lines to its log file and exports contacts as a vCard 3.0 file, both in
// the documents directory, created owner-only. Writes from several threads (and processes) are
// serialised. Nothing here reports a failure: failures are written to the debug print.
class QorLogWriter {
 public:
  QorLogWriter();
  virtual ~QorLogWriter();

  // The shared writer, made on first access; a host may replace it.
  static std::shared_ptr<QorLogWriter> sharedInstance();
  static void setSharedInstance(std::shared_ptr<QorLogWriter> writer);

  // File names inside the documents directory ("tarvik_logs.txt", "contacts.vcf").
  std::string logFileName() const;
  void setLogFileName(std::string name);
  std::string vcfFileName() const;
  void setVcfFileName(std::string name);

  // Appends "<long date and time>   <text>\n" to the log file.
  virtual void writeText(std::string_view text);
  // The documents directory with the file name appended; the file need not exist.
  virtual std::filesystem::path getLogFileURL();
  virtual std::filesystem::path getVCFFileURL();
  // Removes the log file, then the vCard file; a failed removal stops there.
  virtual void deleteLogFiles();
  // Appends one vCard per contact, in order, name and number written as they are.
  virtual void generateVCFFileFrom(const std::vector<ContactInfo>& contactInfoArray);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvane
