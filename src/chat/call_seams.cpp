#include "chat/call_seams.h"

#include <mutex>

#include "core/not_built.h"

namespace quorvane::callseams {
namespace {
std::mutex answersMutex;
CallSeamAnswers answers;  // guarded by answersMutex

bool answer(std::function<bool()> CallSeamAnswers::*which) {
  std::function<bool()> f;
  {
    std::lock_guard lock(answersMutex);
    f = answers.*which;
  }
  return f ? f() : false;
}
}  // namespace

bool isOngoingCall() {
  seams::notBuiltYet("CallManager.isOngoingCall");
  return answer(&CallSeamAnswers::isOngoingCall);
}

bool isCallConnected() {
  seams::notBuiltYet("WebRtcCallService.mIsCallConnected");
  return answer(&CallSeamAnswers::isCallConnected);
}

void connectCallServers() { seams::notBuiltYet("CallManager.connectCallServers"); }
void deleteCallLogs() { seams::notBuiltYet("CallLogManager.deleteCallLogs"); }
void clearCalllog(const std::optional<std::string>&, bool, const std::string&, const std::vector<std::string>&) {
  seams::notBuiltYet("CallLogManager.clearCalllog");
}
void getCallLogs(std::int64_t, bool) { seams::notBuiltYet("CallLogManager.getCallLogs"); }
void clearAllCallLog() { seams::notBuiltYet("CallLogDelegate.clearAllCallLog"); }

void setAnswersForTesting(CallSeamAnswers a) {
  std::lock_guard lock(answersMutex);
  answers = std::move(a);
}

}  // namespace quorvane::callseams
