/*
 * Enciphers and deciphers single profile fields under a key derived from a user name. Enciphering
 * stops at the first step that fails, so no partial result gets out.
 */
#include "core/profile_cipher.h"

#include "core/base64.h"
#include "quorvane/qor_encryption.h"

namespace quorvane {

std::optional<std::string> encryptProfileString(std::string_view keySource, std::string_view value,
                                                 std::string_view iv) {
  const auto key = QorEncryption::sha256(keySource);
  if (!key) return std::nullopt;
  const auto cipher = QorEncryption::make(*key, iv);
  if (!cipher) return std::nullopt;
  const auto escaped = QorEncryption::htmlEncoding(value, true);
  if (!escaped) return std::nullopt;
  const auto sealed = cipher->encrypt(*escaped);
  if (!sealed) return std::nullopt;
  return b64::encode(*sealed);
}

// Needs the same user name and IV the field was enciphered with; the key is derived from the name
// inside the call.
std::string decryptProfileString(std::string_view key, std::string_view value, std::string_view iv) {
  return QorEncryption::encryptDecryptData(key, value, false, iv);
}

}  // namespace quorvane
