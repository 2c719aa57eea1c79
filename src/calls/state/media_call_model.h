// MediaCallModel: the call part of a VoIP push or a notification-extension payload, read key by
// key. A key whose value is not a text leaves its field absent; "users" is kept only when it is a
// text, whole, as a list of one; sessionStatus is never read from a payload. The texts are kept
// as they came (wire texts of call_enums.h, the call time as a text). Code: media_call_model.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct MediaCallModel {
  std::optional<std::string> roomID;         // "room_id"
  std::optional<std::string> callStatus;     // "call_status"
  std::optional<std::string> sessionStatus;  // never filled
  std::optional<std::string> callType;       // "call_type"
  std::optional<std::string> callTime;       // "call_time"
  std::optional<std::string> endTime;        // "end_time"
  std::optional<std::string> callMode;       // "call_mode"
  std::optional<std::string> groupId;        // "group_id"
  std::optional<std::vector<std::string>> users;  // "users"
  std::optional<std::string> inviteUsers;    // "inviteusers"
  std::optional<std::string> callerJID;      // "caller_id"

  MediaCallModel() = default;
  // Never fails: a payload that is not an object gives an empty record.
  explicit MediaCallModel(const nlohmann::json& payload);

  // The caller's name a call push shows: its "aps"."alert" text up to the first ":"; "" without one.
  static std::string callerName(const nlohmann::json& payload);
};

}  // namespace quorvane
