// What the account operations do with a server's answer, reachable on their own so that each
// branch can be driven with a prepared answer. Code: registerAnswered in src/chat/chat_account.cpp,
// logoutAnswered in src/chat/chat_logout.cpp.
#pragma once

#include <optional>

#include "quorvane/error.h"
#include "quorvane/result.h"

namespace quorvane {
class ChatManager;
}

namespace quorvane::accountanswers {

// The register answer, on the thread the REST client answers on (the REST client has stored the
// new account before it answers). A failure is handed on. On success "newLogin" is false, or true
// after the session clear, the profile and translation reset, the database wipe and the removal of
// "QorMedia" when the stored user's JID differs from lastLoginJid; an answer with a "config"
// dictionary connects the call servers; then initialize() with the stored account: its error
// completes (false, error, answer), else (true, nothing, answer). The completion on the main queue.
void registerAnswered(const QorCompletion& completionHandler, bool ok, std::optional<QorError> error,
                      ResultDict answer);

// The REST logout's answer. A failure is handed on and changes nothing. On success, in order:
// suspended, offlineParam, stream stopped, the session clear, the XMPP resource and the stored
// XMPP password emptied; with chat history, the profile and translation reset and the database
// wipe. The completion on the main queue.
void logoutAnswered(ChatManager& chat, const QorCompletion& completionHandler, bool ok,
                    std::optional<QorError> error, ResultDict answer);

}  // namespace quorvane::accountanswers
