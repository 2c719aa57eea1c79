/*
 * Stands in for operations that have no implementation: it logs each name once, tells an optional
 * hook about each call, and can answer a completion with an error. The log and hook share one
 * mutex-guarded record.
 */
#include "core/not_built.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/debug_print.h"
#include "quorvane/qor_helpers.h"

namespace quorvane::seams {
namespace {
struct SeamLog {
  std::mutex mutex;
  std::set<std::string, std::less<>> logged;                // guarded by mutex
  std::function<void(std::string_view)> hook;               // guarded by mutex
};
SeamLog& seamLog() {
  static auto* log = new SeamLog();  // lives for the process
  return *log;
}
}  // namespace

void notBuiltYet(std::string_view name) {
  auto& log = seamLog();
  std::function<void(std::string_view)> hook;
  bool first = false;
  {
    std::lock_guard lock(log.mutex);
    // The insertion succeeds only for a new name, which marks the first call even when threads
    // race.
    first = log.logged.emplace(name).second;
    // Copied so the hook runs unlocked and may itself call notBuiltYet or replace the hook.
    hook = log.hook;
  }
  if (first) qorPrint(std::string(name) + " not built yet");
  if (hook) hook(name);
}

void completeNotAvailable(QorCompletion completionHandler) {
  if (!completionHandler) return;
  executeOnMainThread([completionHandler = std::move(completionHandler)] {
    completionHandler(false, QorError::unexpected("Not available", ErrorCode::UNEXPECTED), ResultDict());
  });
}

void setNotBuiltHookForTesting(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(seamLog().mutex);
  seamLog().hook = std::move(hook);
}

}  // namespace quorvane::seams
