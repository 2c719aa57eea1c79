/*
 * Deciphers the "data" text of REST answers and stores what a registration answer carries.
 * decryptResponseData filters, decodes and decrypts the text; its caller parses the result and,
 * for a registration, passes it to applyRegistrationAnswer. That function checks every required
 * member before its first write to QorDefaults, so a refused answer changes no setting.
 */
#include "account/server_config_answer.h"

#include "account/rest_token.h"

#include <nlohmann/json.hpp>

#include "account/json_members.h"
#include "core/base64.h"
#include "core/login_key.h"
#include "core/unicode_text.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"

namespace quorvane::account {

namespace {

const std::string* text(const model::Json& object, const char* key) { return textMember(object, key); }

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// The ICE list of "turns" then "stuns", as the call side reads it back; none when either list is
// missing or of another type.
std::optional<std::string> iceServers(const model::Json& config) {
  const auto* turns = member(config, "turns");
  const auto* stuns = member(config, "stuns");
  if (!turns || !stuns || !turns->is_array() || !stuns->is_array()) return std::nullopt;
  // A wrong type anywhere discards both lists, whereas a turn that merely lacks a text, or has an
  // empty "turn", is skipped further down.
  for (const auto& t : *turns)
    if (!t.is_object()) return std::nullopt;
  for (const auto& s : *stuns)
    if (!s.is_string()) return std::nullopt;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& t : *turns) {
    const auto* user = text(t, "username");
    const auto* password = text(t, "password");
    const auto* turn = text(t, "turn");
    if (!user || !password || !turn || turn->empty()) continue;
    list.push_back({{"domain", *turn}, {"username", *user}, {"password", *password}});
  }
  for (const auto& s : *stuns) {
    const auto& domain = s.get_ref<const std::string&>();
    // Written in the same shape as a turn, with empty credentials, so both kinds of entry have the
    // same three members.
    if (!domain.empty()) list.push_back({{"domain", domain}, {"username", ""}, {"password", ""}});
  }
  try {
    // dump() throws on a text that is not valid UTF-8. Caught here, it cannot escape from
    // applyRegistrationAnswer after the password and token are already stored.
    return list.dump();
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace

std::optional<std::string> loginMaterialKey() {
  const std::string material = loginKeyMaterial();
  return QorEncryption::sha256(material + material + material);
}

std::optional<std::string> decryptResponseData(const std::optional<std::string>& data) {
  if (!data) return std::nullopt;
  std::string filtered;
  filtered.reserve(data->size());
  // Lets a wrapped text decode: "YWJj", a line break and "ZGVm" become "YWJjZGVm".
  for (const char c : *data)
    if (isBase64Character(c)) filtered.push_back(c);
  const auto bytes = b64::decode(filtered);
  if (!bytes || bytes->empty()) return std::nullopt;
  const auto key = loginMaterialKey();
  if (!key) return std::nullopt;
  const auto cipher = QorEncryption::make(*key, kAnswerIv);
  if (!cipher) return std::nullopt;
  return cipher->decrypt(*bytes);
}

bool applyRegistrationAnswer(const model::Json& answer, std::optional<PushServerType> pushServerType) {
  const auto* password = text(answer, "password");
  const auto* token = text(answer, "token");
  const auto* username = text(answer, "username");
  if (!password || !token || !username) return false;
  const auto* config = member(answer, "config");
  // An absent "config", or one that is no object, is accepted: the credentials are stored and the
  // server settings stay as they were.
  const bool hasConfig = config && config->is_object();
  // These stay null without a config and are dereferenced only under hasConfig.
  const std::string* domain = nullptr;
  const std::string* ivProfile = nullptr;
  const std::string* iv = nullptr;
  std::int64_t port = 0;
  if (hasConfig) {
    domain = text(*config, "xmppDomain");
    ivProfile = text(*config, "ivProfile");
    iv = text(*config, "iv");
    const auto p = integerMember(*config, "xmppPort");
    if (!domain || !ivProfile || !iv || !p) return false;
    if (characterCount(*ivProfile) != 16 || characterCount(*iv) != 16) return false;
    port = *p;
  }

  // Writing starts here; no refusal may be added below this line, or a rejected answer would leave
  // half its settings behind.
  QorDefaults::setMyXmppPassword(*password);
  // Goes through storeRestToken rather than the QorDefaults setter so that the listener receives
  // the token too.
  storeRestToken(*token);
  QorDefaults::setMyXmppUsername(*username);
  if (QorDefaults::isMobileNumberLogin()) QorDefaults::setMyMobileNumber(*username);
  if (hasConfig) {
    // The media server, signalling URL and ICE list are optional: a missing one keeps its earlier
    // value.
    if (const auto* media = text(*config, "callRoutingServer")) QorDefaults::setCallMediaServer(*media);
    if (const auto* signal = text(*config, "signalServerDomain")) QorDefaults::setSignalServerUrl(*signal);
    if (const auto ice = iceServers(*config)) QorDefaults::setCallIceServers(*ice);
    QorDefaults::setXmppDomain(*domain);
    QorDefaults::setXmppPort(port);
    QorDefaults::setProfileIV(*ivProfile);
    QorDefaults::setIV(*iv);
  }
  // Stored with or without a config; a request sent without a type counts as applePushService.
  QorDefaults::setPushServerType(toRaw(pushServerType.value_or(PushServerType::applePushService)));
  return true;
}

}  // namespace quorvane::account
