// CallModel: the call of an older VoIP call message: the caller's JID from the payload's
// "callId"; the other fields stay empty. Code: call_model.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvane {

struct CallModel {
  std::string callerJID;
  std::string socketID;
  std::string callID;
  std::string callStatus;
  std::string callType;
  std::string callerDevice;

  // No record unless the payload is an object with a text under "callId".
  static std::optional<CallModel> make(const nlohmann::json& payload);
};

}  // namespace quorvane
