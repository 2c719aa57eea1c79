// RegisterDetail: the plain body of the register request, enciphered before it is sent. Every key
// is written, absent optionals as JSON null; reading requires every key with a non-null value of
// its type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/json_fields.h"
#include "quorvane/account_records.h"

namespace quorvane::account {

struct RegisterDetail {
  std::string mobileNumber;
  std::optional<std::string> deviceToken = std::string();
  std::string deviceType;
  std::string deviceOsVersion;
  std::int64_t mode = 0;
  std::string userIdentifier;
  std::string voipDeviceToken;
  std::string deviceId;
  bool forceRegister = false;
  std::optional<std::string> userType;
  std::string pushServerType;
  std::optional<std::map<std::string, std::string>> metaData;

  // The record `register` sends, from its arguments and the settings.
  static RegisterDetail make(const std::string& userIdentifier, const std::string& deviceToken,
                             const std::string& voipDeviceToken, bool isExport, bool isForceRegister,
                             const std::optional<std::string>& userType,
                             const std::optional<std::vector<MetaData>>& metaData,
                             std::optional<PushServerType> pushServerType);

  // The twelve keys in declaration order (compact when dumped).
  nlohmann::ordered_json toJson() const;
  // None unless every key is present with a non-null value of its type.
  static std::optional<RegisterDetail> fromJson(const model::Json& json);
};

// The first three metadata entries as a map, a later key replacing an earlier one.
std::map<std::string, std::string> firstThreeMetaData(const std::vector<MetaData>& metaData);

}  // namespace quorvane::account
