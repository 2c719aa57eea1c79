// SessionDescriptionJSON: a session description in the form the media server carries it in "jsep":
// {"type": "offer" | "answer", "sdp": text}.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "rtc/rtc_engine.h"

namespace quorvane {

class SessionDescriptionJSON {
 public:
  SessionDescriptionJSON() = delete;
  // The description of a "jsep" object; none without a text "sdp" or a "type" of "offer" or
  // "answer".
  static std::optional<RtcSessionDescription> descriptionFromJSONDictionary(const nlohmann::json& dictionary);
  // {"type", "sdp"}.
  static nlohmann::json dictionary(const RtcSessionDescription& description);
  // The dictionary as compact JSON text; none when it cannot be written (SDP that is not UTF-8).
  static std::optional<std::string> JSONData(const RtcSessionDescription& description);
  // "offer" or "answer".
  static const char* typeName(RtcSdpType type);
};

}  // namespace quorvane
