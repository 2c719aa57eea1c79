/*
 * Gathers the folders, user details and log line the database layer needs from settings and
 * platform code. The folder functions answer with no value when a place is unavailable, leaving
 * the fallback to the caller. Log lines go to QorLog first and then to an optional observer, which
 * is shared by all threads under one mutex.
 */
#include "database/database_paths.h"

#include <mutex>

#include "platform/debug_print.h"
#include "core/unicode_text.h"
#include "platform/locations.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_files.h"

namespace quorvane::database {

namespace fs = std::filesystem;

std::string trimmedSuiteName() { return std::string(trimmingWhitespaceAndNewlines(QorConstants::suiteName())); }

std::optional<fs::path> documentsDirectory() {
  fs::path dir = platform::Locations::documentsDirectory(true);
  // With an error code is_directory does not throw; a folder that cannot be examined counts as
  // absent.
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::optional<fs::path> appGroupContainer() {
  std::string id = QorConstants::suiteName();
  // The trimmed form only decides whether a group is configured; the lookup uses the id as it
  // stands.
  if (trimmedSuiteName().empty()) return std::nullopt;
  return platform::Locations::appGroupContainer(id, true);
}

std::optional<fs::path> baseDirectory() { return QorUtils::getGroupContainerIDPath(); }

std::string databaseDirectoryName() {
  std::string ext = QorConstants::dbPathExtension();
  // Without a "/" find gives npos and the whole text is returned: "a/b" gives "a", and "a" stays
  // "a".
  return ext.substr(0, ext.find('/'));
}

std::string currentUserJid() { return QorDefaults::myJid(); }
std::string currentUserName() { return QorDefaults::myName(); }

namespace {
std::mutex& observerMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(std::string_view, std::string_view)>& observer() {
  static std::function<void(std::string_view, std::string_view)> fn;
  return fn;
}
}  // namespace

void dbLog(std::string_view param1, std::string_view param2) {
  QorLog::DLog(param1, param2);
  // The observer runs with the mutex held, so it must not call dbLog or replace itself: the mutex
  // is not recursive.
  std::lock_guard lock(observerMutex());
  if (observer()) observer()(param1, param2);
}

void setDbLogObserverForTesting(std::function<void(std::string_view, std::string_view)> fn) {
  // Waits for a running observer call, so the old observer is no longer in use once this returns.
  std::lock_guard lock(observerMutex());
  observer() = std::move(fn);
}

}  // namespace quorvane::database
