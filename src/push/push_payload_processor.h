// PushPayloadProcessor: what the library does with one message of a chat push batch, in whatever
// process receives the push (in practice the host's notification extension), without a stream.
// The core controller hands each record of the delivered-status answer to
// pushseams::processPushPayload as a dictionary; this layer registers process() there when the
// program starts.
//
// The dictionary's keys: "message_id", "message_content", "from_user", "to_user", "message_time"
// (texts), "group_id" (the group's JID, "" outside groups), "is_group_chat" and "is_carbon"
// (Booleans; absent or another type counts as false) and "profile_details" (the sender's profile,
// when the server sent one).
//
// Runs on the caller's thread (the queue of the REST answer), one record after the other; nothing
// is kept between records. The payload is never logged.
#pragma once

#include <string>

#include "chat/push_seams.h"
#include "quorvane/any_value.h"

namespace quorvane::push {

class PushPayloadProcessor {
 public:
  // The chat of a pushed message: for a carbon the group ("group_id") of a group message, else
  // the receiver ("to_user"); otherwise the sender ("from_user"). "" when that key is missing.
  static std::string chatJid(const AnyDict& push);

  // Stores the message through ChatManager::processAndSaveDataFromPush, then calls `done` exactly
  // once with (notification text, chat JID, the stored message, suppress = it was stored before).
  // A missing text key stores nothing and gives ("", chat JID, none, true); so does a message the
  // receive path did not store (a body that does not decipher). A new one-to-one message from a
  // valid JID other than the user's own first gets the busy-status reply (once per stored
  // message: a redelivered push does not send it again).
  static void process(const AnyDict& push, bool isGroup, const pushseams::NotifyOrComplete& done);
};

}  // namespace quorvane::push
