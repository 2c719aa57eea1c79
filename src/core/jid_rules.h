// The QorUtils JID operations in forms that answer nothing where those throw, for the roster, the
// row conversions and the display names.
#pragma once

#include <optional>
#include <string>

#include "quorvane/error.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::jid_rules {

// QorUtils::isValidJid: non-empty, holding "@" and the stored XMPP domain.
inline bool isValidJid(const std::optional<std::string>& jid) { return QorUtils::isValidJid(jid); }

// QorUtils::getJid: <userId>@<domain>; nothing for an empty user id or when no domain is stored.
inline std::optional<std::string> jidOf(const std::string& userId) {
  try {
    return QorUtils::getJid(userId);
  } catch (const QorError&) {
    return std::nullopt;
  }
}

// QorUtils::getIdFromJid: the user part of a valid JID; nothing for an invalid JID or an empty
// user part.
inline std::optional<std::string> userIdOf(const std::string& jid) {
  try {
    return QorUtils::getIdFromJid(jid);
  } catch (const QorError&) {
    return std::nullopt;
  }
}

// QorUtils::getMyJid: the JID of the stored XMPP user name; nothing when nobody is signed in.
inline std::optional<std::string> myXmppJid() {
  try {
    return QorUtils::getMyJid();
  } catch (const QorError&) {
    return std::nullopt;
  }
}

}  // namespace quorvane::jid_rules
