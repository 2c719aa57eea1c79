// Display names and mention texts (QorUtils, quorvane/qor_utils_names.h).
#include <algorithm>

#include "core/own_profile.h"
#include "core/unicode_text.h"
#include "database/database_utils.h"
#include "quorvane/error.h"
#include "quorvane/qor_defaults.h"
#include "core/jid_rules.h"
#include "quorvane/qor_utils_names.h"
#include "quorvane/qor_utils_phone.h"

namespace quorvane {

namespace {

// Returns a reference to one of its arguments, so callers must copy it before a temporary argument
// dies. When both are empty the result is empty.
const std::string& firstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// The user part of a JID in international form; "" when the JID has no user part.
std::string phoneForm(const std::optional<std::string>& jid) {
  if (!jid) return "";
  const auto id = jid_rules::userIdOf(*jid);
  return id ? QorUtils::getFormattedMobileNumber(*id) : std::string();
}

}  // namespace

namespace QorUtils {

// With contact sync on, nickName wins and name is the fallback; with it off, the order is
// reversed. For name "Ann Lee" and nickName "Ann", that gives "Ann" or "Ann Lee".
std::string getUserName(const std::string& name, const std::string& nickName) {
  return QorDefaults::enableContactSync() ? firstNonEmpty(nickName, name) : firstNonEmpty(name, nickName);
}

std::string convertUserName(const std::string& name, const std::string& nickName, const std::string& phone) {
  std::string first = getUserName(name, nickName);
  return first.empty() ? phone : first;
}

std::string getUserName(const std::string& jid, const std::string& name, const std::string& nickName,
                        ContactType contactType) {
  if (jid.empty()) return "";
  // With sync off contactType is never consulted, so a deleted contact still shows its name or
  // nickName.
  if (!QorDefaults::enableContactSync()) return firstNonEmpty(name, nickName);
  // Tested before contactType, so a matching JID gets name as it stands, even when empty.
  if (jid.find("mix") != std::string::npos) return name;
  switch (contactType) {
    case ContactType::deleted: return "Deleted User";
    case ContactType::unknown:
    // Both names are ignored for these types; the text comes from the JID alone.
    case ContactType::local: return phoneForm(jid);
    case ContactType::live: return firstNonEmpty(nickName, name);
  }
  return name;
}

std::string getGroupUserName(const ProfileDetails& profile) {
  // The phone form (a number parse and format) only when the name falls back to it.
  if (!QorDefaults::enableContactSync()) {
    std::string first = firstNonEmpty(profile.name, profile.nickName);
    return first.empty() ? phoneForm(profile.jid) : first;
  }
  if (profile.contactType == ContactType::unknown) return phoneForm(profile.jid);
  return profile.nickName;
}

std::string getMentionedText(const std::string& text, const std::vector<std::string>& mentionedUsersIds) {
  std::string out(trimmingWhitespaceAndNewlines(text));
  if (mentionedUsersIds.empty()) return out;
  const std::string domain = QorDefaults::xmppDomain();
  const std::string myJid = QorDefaults::myJid();
  // Each resolved id fills the first placeholder still left, so the ids must follow the order of
  // the placeholders: "Hi @[?], @[?]" with profiles named Ann and Bob becomes "Hi @Ann, @Bob".
  for (const auto& id : mentionedUsersIds) {
    const std::string jid = id + "@" + domain;
    std::optional<ProfileDetails> profile;
    if (jid == myJid) {
      profile = ownProfileDetails();
    } else {
      profile = DatabaseUtils::getStoredProfile(jid);
    }
    if (!profile) continue;
    const std::string replacement = "@`" + getGroupUserName(*profile) + "`";
    // 4 is the length of "@[?]"; once no placeholder remains, further ids insert nothing.
    if (auto pos = out.find("@[?]"); pos != std::string::npos) out.replace(pos, 4, replacement);
    // Drops the backticks just put round the name, along with any others in the text.
    std::erase(out, '`');
  }
  return out;
}

}  // namespace QorUtils

}  // namespace quorvane
