/*
 * Hands the token refresh to the account request manager, completion handler included.
 */
#include "account/request_manager.h"
#include "quorvane/chat_manager.h"

namespace quorvane {

void ChatManager::refreshToken(QorCompletion completionHandler) {
  account::RequestManager::shared().refreshToken(std::move(completionHandler));
}

}  // namespace quorvane
