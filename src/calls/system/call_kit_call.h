// CallKitCall: the record of the call on the call screen. Its stored form, kept under
// "kCallKitCall" in the application-group store while a call is on the screen (the empty text
// once it is not), is the JSON object {"UUID": text or null, "isOutgoingCall": bool,
// "isCallConnected": bool}; the host's notification extension reads it to tell that a call is
// shown. Code: call_kit_call.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

struct CallKitCall {
  std::optional<std::string> UUID1;
  bool isOutgoingCall = false;
  bool isCallConnected = false;

  std::string encoded() const;
  // Never fails: "UUID" is taken only when it is a UUID text, a missing or mistyped flag is false,
  // and text that is not a JSON object gives a new record.
  static CallKitCall decoded(std::string_view text);
};

}  // namespace quorvane
