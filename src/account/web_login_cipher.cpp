/*
 * Reads the web client's QR text and builds the reply that carries the sealed credentials.
 * decodeQrCode undoes Base64, cipher and percent-encoding in that order before parsing the JSON;
 * sealCredentials applies the same layers the other way round. A failed step ends either path with
 * no value. qrLoginText then wraps the sealed text together with the QR code's token.
 */
#include "account/web_login_cipher.h"

#include <nlohmann/json.hpp>

#include "account/server_config_answer.h"
#include "core/base64.h"
#include "model/web_login_records_json.h"
#include "platform/debug_print.h"
#include "quorvane/json_coding.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"

namespace quorvane::account {

namespace {

std::optional<QorEncryption> webLoginCipher() {
  const auto key = loginMaterialKey();
  if (!key) return std::nullopt;
  return QorEncryption::make(*key, QorDefaults::IV());
}

}  // namespace

std::optional<QrCodeInfo> WebLoginCipher::qrCodeInfoFromJson(std::string_view json) {
  // This preset reason is what gets logged when parseJson throws, since fromJsonValue then never
  // runs to fill in its own.
  JsonDecodeError error{"", "invalid JSON"};
  std::optional<QrCodeInfo> info;
  try {
    info = model::fromJsonValue<QrCodeInfo>(model::parseJson(json), &error);
  } catch (const std::exception&) {
  }
  // The key and the reason only: never the text itself.
  if (!info) qorPrint("#flow WebLoginsManager JSON decode failed: " + error.description());
  return info;
}

std::string WebLoginCipher::qrCodeRequestJson(const QrCodeRequest& request) {
  const auto j = model::toJsonValue(request);
  // Strict: a text that is not UTF-8 throws rather than being sent altered.
  return j ? j->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) : std::string();
}

std::optional<QrCodeInfo> WebLoginCipher::decodeQrCode(std::string_view qrText) {
  const auto cipher = webLoginCipher();
  if (!cipher) return std::nullopt;
  const auto bytes = b64::decode(qrText);
  if (!bytes) return std::nullopt;
  const auto plain = cipher->decrypt(*bytes);  // none unless it deciphers to UTF-8
  if (!plain) return std::nullopt;
  // The flag false decodes and true encodes: here %7B%22 turns back into {" before parsing.
  const auto json = QorEncryption::htmlEncoding(*plain, false);
  if (!json) return std::nullopt;
  return qrCodeInfoFromJson(*json);
}

std::optional<std::string> WebLoginCipher::sealCredentials(const QrCodeRequest& request) {
  std::string json;
  try {
    json = qrCodeRequestJson(request);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
  const auto encoded = QorEncryption::htmlEncoding(json, true);
  // Also stops the empty text that qrCodeRequestJson returns when the record has no JSON form.
  if (!encoded || encoded->empty()) return std::nullopt;
  const auto cipher = webLoginCipher();
  if (!cipher) return std::nullopt;
  const auto sealed = cipher->encrypt(*encoded);
  if (!sealed) return std::nullopt;
  return b64::encode(*sealed);
}

std::string WebLoginCipher::qrLoginText(const std::string& sealedCredentials, const std::string& publicKey) {
  nlohmann::ordered_json j;
  j["id"] = sealedCredentials;
  j["public_key"] = publicKey;
  try {
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    // WebLoginsManager::handleQrCodeData takes the empty text as a failure and answers its handler
    // with an error.
    return {};  // a token that is not UTF-8: nothing is sent
  }
}

}  // namespace quorvane::account
