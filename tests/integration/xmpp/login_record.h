// Test-side maker of the enciphered login record the server module deciphers (independent of the
// library's own password transformation, so each checks the other).
#pragma once

#include <chrono>
#include <string>

#include "quorvane/qor_encryption.h"
#include "quorvane/qor_helpers.h"

namespace qortest {

inline std::string makeLoginRecord(const std::string& password, const std::string& keyMaterial,
                                   const std::string& iv) {
  using namespace std::chrono;
  const auto stamp = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::string json = "{\"password\":\"" + password + "\",\"currentTimestamp\":" + std::to_string(stamp) + "}";
  auto key = quorvane::QorEncryption::sha256(keyMaterial + keyMaterial + keyMaterial);
  auto cipher = quorvane::QorEncryption::make(*key, iv);
  auto bytes = cipher->encrypt(json);
  return *quorvane::base64Encoded(std::string(bytes->begin(), bytes->end()));
}

}  // namespace qortest
