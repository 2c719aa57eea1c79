/*
 * Turns the call record into JSON text and back: encoding writes all three keys, decoding starts
 * from a default record and fills in only values of the expected type.
 */
#include "calls/system/call_kit_call.h"

#include <nlohmann/json.hpp>

#include "platform/vendor_id.h"

namespace quorvane {

std::string CallKitCall::encoded() const {
  nlohmann::json j = nlohmann::json::object();
  j["UUID"] = UUID1 ? nlohmann::json(*UUID1) : nlohmann::json(nullptr);
  j["isOutgoingCall"] = isOutgoingCall;
  j["isCallConnected"] = isCallConnected;
  return j.dump();
}

CallKitCall CallKitCall::decoded(std::string_view text) {
  CallKitCall call;
  // With exceptions switched off, malformed text parses to a discarded value; that is no object,
  // so the next check returns the default record.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return call;
  const auto flag = [&j](const char* key) {
    const auto found = j.find(key);
    return found != j.end() && found->is_boolean() && found->get<bool>();
  };
  if (const auto found = j.find("UUID");
      found != j.end() && found->is_string() && platform::VendorIdentifier::isUuid(found->get<std::string>()))
    call.UUID1 = found->get<std::string>();
  call.isOutgoingCall = flag("isOutgoingCall");
  call.isCallConnected = flag("isCallConnected");
  return call;
}

}  // namespace quorvane
