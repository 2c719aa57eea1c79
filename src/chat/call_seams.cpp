#include "chat/call_seams.h"

#include <mutex>

namespace quorvane::callseams {
namespace {
struct Sides {
  std::mutex mutex;
  CallSide registered;  // guarded by mutex
  CallSide forTesting;  // guarded by mutex
};
Sides& sides() {
  static auto* s = new Sides();  // lives for the process; ready for a registration before main
  return *s;
}

bool isSet(const CallSide& side) {
  return side.isOngoingCall || side.isCallConnected || side.connectCallServers || side.deleteCallLogs ||
         side.clearCalllog || side.clearAllCallLog || side.getCallLogs;
}

// The test's side when a test set one (its missing answers: false, nothing done), else the call
// manager's.
template <class F>
F pick(F CallSide::*which) {
  auto& s = sides();
  std::lock_guard lock(s.mutex);
  return isSet(s.forTesting) ? s.forTesting.*which : s.registered.*which;
}
}  // namespace

bool isOngoingCall() {
  const auto f = pick(&CallSide::isOngoingCall);
  return f ? f() : false;
}

bool isCallConnected() {
  const auto f = pick(&CallSide::isCallConnected);
  return f ? f() : false;
}

void connectCallServers() {
  if (const auto f = pick(&CallSide::connectCallServers)) f();
}

void deleteCallLogs() {
  if (const auto f = pick(&CallSide::deleteCallLogs)) f();
}

void clearCalllog(const std::optional<std::string>& toJid, bool deleteAll, const std::string& lastcalllogId,
                  const std::vector<std::string>& calllogIds) {
  if (const auto f = pick(&CallSide::clearCalllog)) f(toJid, deleteAll, lastcalllogId, calllogIds);
}

void getCallLogs(std::int64_t pageNumber, bool isForegroundSync) {
  if (const auto f = pick(&CallSide::getCallLogs)) f(pageNumber, isForegroundSync);
}

void clearAllCallLog() {
  if (const auto f = pick(&CallSide::clearAllCallLog)) f();
}

void setCallSide(CallSide side) {
  auto& s = sides();
  std::lock_guard lock(s.mutex);
  std::swap(s.registered, side);
}

void setAnswersForTesting(CallSeamAnswers answers) {
  auto& s = sides();
  std::lock_guard lock(s.mutex);
  std::swap(s.forTesting, answers);
}

}  // namespace quorvane::callseams
