// Who may recall a stored message: the peer that sent it, in the chat it was sent in. The XMPP
// recall events and the message-deletion push apply the same rule, so neither a stanza nor a push
// can recall another user's messages.
#pragma once

#include <optional>
#include <string>

#include "quorvane/chat_message.h"

namespace quorvane::recall {

// The stored message was sent by `recalledBy` in the chat `chatJid` (both bare JIDs).
inline bool sentBy(const std::optional<ChatMessage>& message, const std::string& recalledBy,
                   const std::string& chatJid) {
  return message && !recalledBy.empty() && message->chatUserJid == chatJid && message->senderUserJid == recalledBy;
}

}  // namespace quorvane::recall
