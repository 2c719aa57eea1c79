// What the core controller asks of the push processing, which sits in the push layer above the
// chat facade. The push layer registers its processing when the program starts (setPushProcessing,
// src/push/push_payload_processor.cpp); asked before that, processPushPayload logs it and hands
// the record's notify-or-complete step a result without a message, so a push batch still
// completes exactly once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "quorvane/any_value.h"
#include "quorvane/chat_message.h"

namespace quorvane::pushseams {

// What the push processing hands back for one record of a batch: a first text, a second text
// (kept as the batch's shared text), the stored message when there is one, and whether its local
// notification is suppressed. The core controller passes them through unchanged.
struct PushRecordResult {
  std::string firstText;
  std::string secondText;
  std::optional<ChatMessage> message;
  bool suppress = false;
};

// The core controller's notify-or-complete step for one record (bound to its batch and position).
using NotifyOrComplete = std::function<void(PushRecordResult)>;

// Deciphers, checks for duplicates and stores the pushed message of `push` (the keys
// "message_id", "message_content", "from_user", "to_user", "group_id", "is_group_chat",
// "message_time", "is_carbon" and, when the record has one, "profile_details"), then runs `done`
// exactly once.
void processPushPayload(const AnyDict& push, bool isGroup, NotifyOrComplete done);

using PushPayloadHandler = std::function<void(const AnyDict& push, bool isGroup, NotifyOrComplete done)>;
// The push layer's processing (registered once at start; nullptr removes it).
void setPushProcessing(PushPayloadHandler handler);

// Test hook: when set, processPushPayload hands its arguments to it instead of the push layer, so
// tests can answer records with stored messages (nullptr to remove).
void setProcessPushPayloadForTesting(PushPayloadHandler handler);

}  // namespace quorvane::pushseams
