/*
 * Maps push server kinds to the texts "fcm" and "apns" and back, where unknown text gives none,
 * and rounds milliseconds to the nearest whole number.
 */
#include "quorvane/account_records.h"

#include <cmath>

namespace quorvane {

std::string toRaw(PushServerType value) { return value == PushServerType::firebase ? "fcm" : "apns"; }

template <>
std::optional<PushServerType> fromRaw<PushServerType>(std::string_view raw) {
  if (raw == "fcm") return PushServerType::firebase;
  if (raw == "apns") return PushServerType::applePushService;
  return std::nullopt;
}

double roundedMilliseconds(double milliseconds) { return std::round(milliseconds); }

}  // namespace quorvane
