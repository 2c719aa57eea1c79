/*
 * Passes each history request either to a sender installed by a test or to the REST controller,
 * choosing anew on every call. The installed sender is shared state behind one mutex.
 */
#include "history/chat_history_request.h"

#include <mutex>
#include <utility>

#include "account/qor_network_controller.h"

namespace quorvane::history {

namespace {

std::mutex& requestMutex() {
  static std::mutex m;
  return m;
}
ChatHistoryRequest& replacement() {  // guarded by requestMutex()
  static auto* r = new ChatHistoryRequest();
  return *r;
}

}  // namespace

void requestChatHistory(const std::string& chatType, const std::string& participant, int size,
                        const std::string& messageId, QorCompletion completion) {
  ChatHistoryRequest request;
  {
    std::lock_guard lock(requestMutex());
    // Copied under the lock and called after its release, so a sender that installs another one
    // does not deadlock on the non-recursive mutex.
    request = replacement();
  }
  if (request) {
    request(chatType, participant, size, messageId, std::move(completion));
    return;
  }
  account::QorNetworkController::shared().getChatHistory(chatType, participant, size, messageId,
                                                         std::move(completion));
}

void setChatHistoryRequestForTesting(ChatHistoryRequest request) {
  std::lock_guard lock(requestMutex());
  replacement() = std::move(request);
}

}  // namespace quorvane::history
