/*
 * Copies the known keys of a push payload into optional texts through textAt(), which turns a
 * missing or non-text value into nothing, so one bad key does not affect the others.
 */
#include "calls/state/media_call_model.h"

#include "account/json_members.h"

namespace quorvane {
namespace {

// The text under `key`, or nothing when the key is missing or holds another kind of value.
std::optional<std::string> textAt(const nlohmann::json& payload, const char* key) {
  const auto* text = account::textMember(payload, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

MediaCallModel::MediaCallModel(const nlohmann::json& payload) {
  roomID = textAt(payload, "room_id");
  callStatus = textAt(payload, "call_status");
  callType = textAt(payload, "call_type");
  callTime = textAt(payload, "call_time");
  endTime = textAt(payload, "end_time");
  callMode = textAt(payload, "call_mode");
  groupId = textAt(payload, "group_id");
  // The text is not split: "a,b" becomes one element, not two.
  if (auto text = textAt(payload, "users")) users = std::vector<std::string>{std::move(*text)};
  inviteUsers = textAt(payload, "inviteusers");
  callerJID = textAt(payload, "caller_id");
}

std::string MediaCallModel::callerName(const nlohmann::json& payload) {
  const auto* aps = account::member(payload, "aps");
  const auto alert = aps ? textAt(*aps, "alert") : std::nullopt;
  // Without a colon find() gives npos and substr() keeps the whole text: "Ann: video" gives "Ann",
  // "Ann" stays "Ann", and ":x" gives "".
  return alert ? alert->substr(0, alert->find(':')) : std::string();
}

}  // namespace quorvane
