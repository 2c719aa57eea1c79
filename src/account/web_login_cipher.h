// The web-login cipher: how the web client's QR text is read and how the credentials sent for it
// are sealed. AES-CBC under sha256(login key material written three times) and the IV setting
// (QorDefaults::IV()), over percent-encoded JSON, carried as strict standard Base64. The key is
// made anew for every use and kept nowhere; nothing here logs a text it reads or writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane/web_login_records.h"

namespace quorvane::account {

class WebLoginCipher {
 public:
  // The QR code's record, or none when any step fails: key or IV unusable, not strict Base64
  // (line breaks included), not deciphering, not UTF-8, a malformed percent escape, or JSON that
  // is not an object with the three texts "browser", "platform" and "token".
  static std::optional<QrCodeInfo> decodeQrCode(std::string_view qrText);

  // Base64 of the AES encipherment of the percent-encoded compact JSON
  // {"username", "password", "socketId"}; none when the key, the IV or a step fails.
  static std::optional<std::string> sealCredentials(const QrCodeRequest& request);

  // The one text argument of "qrlogin": a pretty-printed JSON object with exactly "id" (the
  // sealed credentials) and "public_key" (the QR code's token).
  static std::string qrLoginText(const std::string& sealedCredentials, const std::string& publicKey);

  // The JSON forms of the records (reading needs every key with a text value; other keys are
  // ignored).
  static std::optional<QrCodeInfo> qrCodeInfoFromJson(std::string_view json);
  static std::string qrCodeRequestJson(const QrCodeRequest& request);
};

}  // namespace quorvane::account
