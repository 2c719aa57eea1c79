// JID rules of the roster, the row conversions and the display names, in forms that answer
// nothing instead of throwing.
// TODO(conversions): become thin calls of QorUtils::isValidJid / getJid / getIdFromJid /
// getMyJid (quorvane/qor_utils_jid.h, same rules) once those are on main.
#pragma once

#include <optional>
#include <string>

#include "quorvane/qor_defaults.h"

namespace quorvane::jid_rules {

// Non-empty, holding "@" and the stored XMPP domain (anywhere in the text).
inline bool isValidJid(const std::optional<std::string>& jid) {
  if (!jid || jid->empty() || jid->find('@') == std::string::npos) return false;
  const std::string domain = QorDefaults::xmppDomain();
  return !domain.empty() && jid->find(domain) != std::string::npos;
}

// <userId>@<domain>; nothing for an empty user id or when no domain is stored.
inline std::optional<std::string> jidOf(const std::string& userId) {
  const std::string domain = QorDefaults::xmppDomain();
  if (userId.empty() || domain.empty()) return std::nullopt;
  return userId + "@" + domain;
}

// The text before the first "@" of a valid JID; nothing for an invalid JID or an empty user part.
inline std::optional<std::string> userIdOf(const std::string& jid) {
  if (!isValidJid(jid)) return std::nullopt;
  std::string id = jid.substr(0, jid.find('@'));
  if (id.empty()) return std::nullopt;
  return id;
}

// The JID of the stored XMPP user name; nothing when nobody is signed in.
inline std::optional<std::string> myXmppJid() {
  const std::string user = QorDefaults::myXmppUsername();
  if (user.empty()) return std::nullopt;
  return jidOf(user);
}

}  // namespace quorvane::jid_rules
