// Enciphered answers of the REST server and the registration answer they carry: the account's
// XMPP credentials, a fresh token and the server configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/json_fields.h"
#include "quorvane/account_records.h"

namespace quorvane::account {

// The built-in IV the server enciphers its answers with (never the configurable IV setting).
inline constexpr char kAnswerIv[] = "7be3a94d01f8c62e";

// The AES key of the login key material: sha256(material written three times); none when the
// material is not ASCII.
std::optional<std::string> loginMaterialKey();

// The plain text of an enciphered "data" text: Base64 (characters outside the alphabet skipped)
// of AES under loginMaterialKey() and kAnswerIv, as UTF-8. None when any step fails.
std::optional<std::string> decryptResponseData(const std::optional<std::string>& data);

// Checks a deciphered registration answer whole, then stores what it carries: password, token,
// user name (and the mobile number under mobile-number login), XMPP domain and port, the two IVs,
// the call media server, the signalling URL, the ICE servers (turns, then stuns) and the push-server
// kind. Nothing is stored, and false returned, when "password", "token" or "username" is not a
// text, or "config" is an object without the texts "xmppDomain", "ivProfile", "iv" (each IV of
// exactly 16 characters) and the integer "xmppPort".
bool applyRegistrationAnswer(const model::Json& answer, std::optional<PushServerType> pushServerType);

}  // namespace quorvane::account
