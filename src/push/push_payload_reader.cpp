/*
 * Sorts a push into the kind of work it asks for and builds the request body of the call check,
 * reading the JSON through the account member helpers so that absent keys come back as null
 * pointers.
 */
#include "push/push_payload_reader.h"

#include "account/json_members.h"

namespace quorvane::push {

PushPayloadReader::MessageKind PushPayloadReader::messageKind(const model::Json& userInfo) {
  const std::string* type = account::textMember(userInfo, "type");
  const bool hasMessageId = account::textMember(userInfo, "message_id") != nullptr;
  if (type) {
    // Comes before the recall test, so a push of type "recall" without a message_id is a group
    // event, not a recall.
    if (!hasMessageId) return MessageKind::group;
    return *type == "recall" ? MessageKind::recall : MessageKind::chat;
  }
  if (!account::textMember(userInfo, "group_id")) return MessageKind::unchanged;
  return hasMessageId ? MessageKind::chat : MessageKind::group;
}

bool PushPayloadReader::isAudioCall(const model::Json& userInfo) {
  const auto* type = account::member(userInfo, "call_type");
  return !type || !type->is_string() || *type == "audio";
}

model::Json PushPayloadReader::callCheckBody(const model::Json& userInfo, const std::string& deviceId) {
  // Works on a copy, so the edits to "aps" below leave the caller's push as it was. A push that is
  // not an object becomes an empty one.
  model::Json payload = userInfo.is_object() ? userInfo : model::Json::object();
  if (const auto aps = payload.find("aps"); aps != payload.end()) {
    if (aps->is_object()) {
      aps->erase("mutable-content");
      (*aps)["content-available"] = "1";
    } else {
      payload.erase(aps);
    }
  }
  const auto* callTime = account::member(userInfo, "call_time");
  const auto* roomId = account::member(userInfo, "room_id");
  return model::Json{{"payload", payload},
                     {"callingTime", callTime ? *callTime : model::Json(0)},
                     {"deviceType", "ios"},
                     {"roomId", roomId ? *roomId : model::Json("")},
                     {"deviceId", deviceId}};
}

}  // namespace quorvane::push
