/*
 * Fills the registration record from the call's arguments and the stored settings, and turns it
 * into JSON and back. make() applies the defaults, toJson() writes the result and fromJson() reads
 * it, but reading is stricter than writing. A record made without a user type or metadata is
 * written with nulls there, and fromJson() refuses such an object, so not every record survives
 * the round trip.
 */
#include "account/register_detail.h"

#include <nlohmann/json.hpp>

#include "platform/os_version.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::account {

// The limit counts entries, not distinct keys: for keys a, b, a, c the loop stops after the second
// a, giving two pairs with a holding its later value, and c is never reached.
std::map<std::string, std::string> firstThreeMetaData(const std::vector<MetaData>& metaData) {
  std::map<std::string, std::string> map;
  for (std::size_t i = 0; i < metaData.size() && i < 3; ++i) map[metaData[i].key] = metaData[i].value;
  return map;
}

RegisterDetail RegisterDetail::make(const std::string& userIdentifier, const std::string& deviceToken,
                                    const std::string& voipDeviceToken, bool isExport, bool isForceRegister,
                                    const std::optional<std::string>& userType,
                                    const std::optional<std::vector<MetaData>>& metaData,
                                    std::optional<PushServerType> pushServerType) {
  RegisterDetail d;
  if (QorDefaults::isMobileNumberLogin()) d.mobileNumber = userIdentifier;
  d.deviceToken = deviceToken;
  d.deviceType = QorDefaults::deviceType();
  d.deviceOsVersion = platform::operatingSystemVersion();
  d.mode = isExport ? 0 : 1;
  d.userIdentifier = userIdentifier;
  d.voipDeviceToken = voipDeviceToken;
  d.deviceId = QorUtils::getDeviceID();
  d.forceRegister = isForceRegister;
  // An empty user type counts as absent and is written as null.
  if (userType && !userType->empty()) d.userType = *userType;
  d.pushServerType = toRaw(pushServerType.value_or(PushServerType::applePushService));
  // No metadata stays null in the JSON, while an empty list gives an empty object.
  if (metaData) d.metaData = firstThreeMetaData(*metaData);
  return d;
}

nlohmann::ordered_json RegisterDetail::toJson() const {
  const auto optional = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json meta = nullptr;
  if (metaData) {
    meta = nlohmann::ordered_json::object();
    for (const auto& [k, v] : *metaData) meta[k] = v;
  }
  // nlohmann reads this nested list as an object only because each inner list is a pair starting
  // with a string; one entry of another shape would turn the whole value into an array.
  return {{"mobileNumber", mobileNumber},   {"deviceToken", optional(deviceToken)},
          {"deviceType", deviceType},       {"deviceOsVersion", deviceOsVersion},
          {"mode", mode},                   {"userIdentifier", userIdentifier},
          {"voipDeviceToken", voipDeviceToken}, {"deviceId", deviceId},
          {"forceRegister", forceRegister}, {"userType", optional(userType)},
          {"pushServerType", pushServerType}, {"metaData", meta}};
}

std::optional<RegisterDetail> RegisterDetail::fromJson(const model::Json& json) {
  if (!json.is_object()) return std::nullopt;
  // Missing and null keys look the same to the checks below.
  const auto get = [&](const char* key) -> const model::Json* {
    const auto it = json.find(key);
    return it == json.end() || it->is_null() ? nullptr : &*it;
  };
  const auto text = [&](const char* key, std::string& out) {
    const auto* v = get(key);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  RegisterDetail d;
  std::string token, userType;
  const auto* mode = get("mode");
  const auto* force = get("forceRegister");
  const auto* meta = get("metaData");
  // A number such as 1.0 fails the integer test for mode, while an empty text passes.
  if (!text("mobileNumber", d.mobileNumber) || !text("deviceToken", token) || !text("deviceType", d.deviceType) ||
      !text("deviceOsVersion", d.deviceOsVersion) || !mode || !mode->is_number_integer() ||
      !text("userIdentifier", d.userIdentifier) || !text("voipDeviceToken", d.voipDeviceToken) ||
      !text("deviceId", d.deviceId) || !force || !force->is_boolean() || !text("userType", userType) ||
      !text("pushServerType", d.pushServerType) || !meta || !meta->is_object())
    return std::nullopt;
  d.deviceToken = token;
  d.userType = userType;
  d.mode = mode->get<std::int64_t>();
  d.forceRegister = force->get<bool>();
  std::map<std::string, std::string> map;
  for (const auto& [k, v] : meta->items()) {
    // One value that is not text rejects the whole record, not just its pair.
    if (!v.is_string()) return std::nullopt;
    map[k] = v.get<std::string>();
  }
  d.metaData = std::move(map);
  return d;
}

}  // namespace quorvane::account
