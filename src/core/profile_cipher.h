// The profile-field cipher: the vCard's nickName, email and mobileNumber travel enciphered under a
// key made from a user name (through QorEncryption::sha256) and the profile IV.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Enciphering side: the value percent-escaped, AES-enciphered under the key made from `keySource`
// (a user name) and the IV, base64. Nothing when no key can be made from the user name, the key or
// IV is refused, or escaping or enciphering fails: the caller then leaves the field out rather
// than sending it in clear.
std::optional<std::string> encryptProfileString(std::string_view keySource, std::string_view value,
                                                 std::string_view iv);

// Reading side: base64 → AES-CBC under the key made from `key` (a user name) and `iv` → UTF-8 →
// percent-decoding. Whatever cannot be deciphered (no key, not base64, bad padding, not UTF-8, a
// malformed escape) comes back unchanged.
std::string decryptProfileString(std::string_view key, std::string_view value, std::string_view iv);

}  // namespace quorvane
