// The one home of the JID forms inside the library: the QorUtils JID operations in forms that
// answer nothing where those throw (roster, row conversions, display names, the XMPP layer), and
// the plain text forms of a JID (before "/", before "@", its shape, a group address).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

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

// QorUtils::getJidWithoutResource: the text before the first "/" of a valid JID; nothing for an
// invalid one.
inline std::optional<std::string> bareJid(const std::string& jid) {
  try {
    return QorUtils::getJidWithoutResource(jid);
  } catch (const QorError&) {
    return std::nullopt;
  }
}

// The text before the first "/" of any text (all of it when it has none), valid JID or not: the
// form that compares a stanza's "from" with a known address.
inline std::string beforeSlash(std::string_view jid) { return std::string(jid.substr(0, jid.find('/'))); }

// The text before the first "@" of any text (all of it when it has none), valid JID or not: the
// user part an IQ names, a group's own id in its address.
inline std::string beforeAt(std::string_view jid) { return std::string(jid.substr(0, jid.find('@'))); }

// user@domain[/resource] in shape alone, whatever the stored domain: a non-empty user part and
// domain, no "/" before the "@", and no white space or control characters.
inline bool looksLikeJid(std::string_view jid) {
  const auto at = jid.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const auto slash = jid.find('/');
  if (slash != std::string_view::npos && slash < at) return false;
  const auto domainEnd = slash == std::string_view::npos ? jid.size() : slash;
  if (domainEnd <= at + 1) return false;
  return std::none_of(jid.begin(), jid.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// True when the text names an address of the group service ("<group>@mix.<domain>"); a user id
// that merely holds the letters "mix" does not make one.
inline bool isGroupAddress(std::string_view jid) { return jid.find("@mix.") != std::string_view::npos; }

// QorUtils::getMyJid: the JID of the stored XMPP user name; nothing when nobody is signed in.
inline std::optional<std::string> myXmppJid() {
  try {
    return QorUtils::getMyJid();
  } catch (const QorError&) {
    return std::nullopt;
  }
}

}  // namespace quorvane::jid_rules
