// QorForwardManager: forwarding media messages without uploading them again. For every target
// and every message it makes a forwarded copy (new lower-case hex id, the target as chat), asks
// the server in one POST "media/forward" to copy each stored file under a new token, and writes
// the returned tokens into the copies' media parts.
#pragma once

#include <string>
#include <vector>

#include "model/json_fields.h"
#include "quorvane/chat_message.h"
#include "quorvane/result.h"

namespace quorvane::account {

class QorForwardManager {
 public:
  static QorForwardManager& shared();

  // On success {"data": std::vector<ChatMessage>} (the copies, grouped by target, messages in the
  // order given). With no messages or no targets: (true, none, {"data": []}) and nothing is sent.
  // A target without a user id: (false, invalid_jid "Invalid Jid" 799) and nothing is sent.
  // Main queue.
  void postForwardMessage(const std::vector<ChatMessage>& messages, const std::vector<std::string>& jids,
                          QorCompletion completion);

  // POST {"medias": entries} to "media/forward"; the client's outcome on the main queue.
  void postForwardRequest(const model::Json& entries, QorCompletion completion);

  // The forwarded copy of `message` for `targetJid` (a new id, fresh host-side fields).
  static ChatMessage forwardedCopy(const ChatMessage& message, const std::string& targetJid);
};

}  // namespace quorvane::account
