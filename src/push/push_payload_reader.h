// PushPayloadReader: what the notification-extension entries read from a push's dictionary
// (PushContext::userInfo(), any JSON object), besides the call models of calls/control. No state
// and no I/O: a payload of any shape gives an answer.
#pragma once

#include <string>

#include "model/json_fields.h"

namespace quorvane::push {

class PushPayloadReader {
 public:
  // What a message push asks for, by its text keys "type", "message_id" and "group_id": with a
  // type, a group event without a message id, else a recall for type "recall", else a chat
  // message; without a type, nothing outside groups, else a chat message with a message id and a
  // group event without one.
  enum class MessageKind { unchanged, chat, recall, group };
  static MessageKind messageKind(const model::Json& userInfo);

  // A call push is a voice call unless its "call_type" is a text other than "audio".
  static bool isAudioCall(const model::Json& userInfo);

  // The body of the call check: the push as "payload" with its "aps" object told the content is
  // available and without "mutable-content" (an "aps" that is not an object is left out), the
  // push's "call_time" (0 without one) and "room_id" ("" without one) as they came, the device.
  static model::Json callCheckBody(const model::Json& userInfo, const std::string& deviceId);
};

}  // namespace quorvane::push
