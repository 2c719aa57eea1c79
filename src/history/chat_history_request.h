// The "chat/history" request as the chat history code sends it: through
// QorNetworkController::shared().getChatHistory (completion on the main queue), unless a test has
// put its own sender in place (its completion may come on any thread).
#pragma once

#include <functional>
#include <string>

#include "quorvane/result.h"

namespace quorvane::history {

using ChatHistoryRequest = std::function<void(const std::string& chatType, const std::string& participant, int size,
                                              const std::string& messageId, QorCompletion completion)>;

void requestChatHistory(const std::string& chatType, const std::string& participant, int size,
                        const std::string& messageId, QorCompletion completion);
// An empty function restores the REST request.
void setChatHistoryRequestForTesting(ChatHistoryRequest request);

}  // namespace quorvane::history
