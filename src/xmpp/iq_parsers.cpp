// IQManager parsers: the server's answers read into profiles, group models, JID lists and the
// last-activity value. They never fail: what is missing stays empty or is left out.
//
// List entries are the child elements of the list element; text between them (the whitespace of
// pretty-printed XML) and other non-element nodes are skipped, and an entry that lacks what it
// needs is skipped, not taken as the end of the list. Elements are used as parsed: nothing is
// re-read from its text.
//
// Group creation times come out in milliseconds since 1970 on every path.
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/clock.h"
#include "quorvane/error.h"
#include "quorvane/qor_utils_jid.h"
#include "core/jid_rules.h"
#include "core/profile_cipher.h"
#include "xmpp/iq_manager.h"
#include "xmpp/qor_xmpp_controller.h"

namespace quorvane {

namespace {

// Serves as a character mask, not as input to a date library: each letter marks a place for a
// digit, every other character must match itself, and its length fixes the length of the text. The
// offsets in groupDateMilliseconds() follow this layout, so the two must change together.
constexpr char kGroupDateFormat[] = "yyyy-MM-dd HH:mm:ss";


// Merges "no such child" and "no text" into one empty string. Parsers that must tell a missing
// child from an empty one call childText() directly and test the optional.
std::string childTextOrEmpty(const XmlElement& parent, std::string_view name) {
  return parent.childText(name).value_or("");
}

// Non-empty and not "0".
bool adminBlocked(std::string_view text) { return !text.empty() && text != "0"; }

double nowInMilliseconds() { return millisecondsSince1970(platform::Clock::now()); }

using jid_rules::jidOf;
using jid_rules::userIdOf;

// Deciphers a profile field of the user `userId`; without a user id the text stays as received.
std::string decipher(const std::optional<std::string>& userId, const std::string& value) {
  if (!userId) return value;
  // The key depends on the user id, so it must be that of the user the field belongs to; the
  // parsers take it from the JID of the same entry.
  return decryptProfileString(*userId, value, QorDefaults::profileIV());
}

// "yyyy-MM-dd HH:mm:ss" read in GMT, as whole milliseconds since 1970; nothing when the text does
// not have exactly that form or names no real moment.
std::optional<double> groupDateMilliseconds(std::string_view text) {
  // sizeof counts the terminating zero, hence the -1: exactly 19 characters pass. The fixed length
  // also keeps every index used below within the text.
  if (text.size() != sizeof kGroupDateFormat - 1) return std::nullopt;
  static constexpr std::string_view pattern = kGroupDateFormat;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // The separators "-", " " and ":" all sort before 'A' in ASCII, so this range test picks out
    // just the letters of the mask.
    const bool wantDigit = pattern[i] >= 'A' && pattern[i] <= 'z';
    if (wantDigit ? !digit : text[i] != pattern[i]) return std::nullopt;
  }
  // Needs no checks of its own, because the mask loop has already proved that these positions hold
  // digits.
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  // std::tm counts years from 1900 and months from 0, so "2024-03-05" is stored as 124, 2 and 5.
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  // Upper limits for the day are left to the comparison after timegm(), as they depend on month
  // and year. With hour, minute and second in range, only a wrong day can make timegm() shift the
  // date. A leap second written as 60 is refused.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return std::nullopt;
  // timegm() rewrites its argument in place, so the requested date is copied first. For 2023-02-31
  // it leaves 3 March, which differs from the copy and is refused.
  const std::tm asked = tm;
  const time_t seconds = timegm(&tm);
  // timegm normalises 31 February into March: refuse dates that do not exist.
  if (tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;
  // "1970-01-02 00:00:00" gives 86400 seconds and so 86400000.
  return static_cast<double>(seconds) * 1000.0;
}

// The whole text as a finite decimal number.
std::optional<double> decimalNumber(const std::string& text) {
  // strtod() skips leading white space and would accept " 12"; this check makes the whole text
  // count.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // strtod() sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // "12abc" stops strtod() before the end of the text, "1e999" sets ERANGE, and "inf" or "nan"
  // parse fully but are not finite; each gives nothing.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string millisecondsText(double ms) {
  char buffer[32];
  // "%.0f" writes plain digits without exponent or fraction. The four-digit years of
  // groupDateMilliseconds() need at most 15 characters, well within the buffer.
  std::snprintf(buffer, sizeof buffer, "%.0f", ms);
  return buffer;
}

}  // namespace

ProfileDetails IQManager::parseVCard(std::string_view jid, const XmlElement& vCard) const {
  ProfileDetails profile{std::string(jid)};
  const auto userId = userIdOf(std::string(jid));

  std::string name = childTextOrEmpty(vCard, "name");
  std::string nickName = childTextOrEmpty(vCard, "nickName");
  // With contact sync on, the nickname is kept as received, while the name below is deciphered in
  // both cases.
  if (!QorDefaults::enableContactSync()) nickName = decipher(userId, nickName);
  name = decipher(userId, name);
  // The fallbacks run after deciphering, so a copied value is not deciphered twice. With an empty
  // name and nickname "Bo" both become "Bo"; if both are empty they stay so.
  if (!name.empty() && nickName.empty()) nickName = name;
  if (name.empty() && !nickName.empty()) name = nickName;
  profile.name = std::move(name);
  profile.nickName = std::move(nickName);

  profile.image = childTextOrEmpty(vCard, "image");
  profile.thumbImage = childTextOrEmpty(vCard, "thumbImage");
  profile.status = childTextOrEmpty(vCard, "status");
  profile.mobileNumber = decipher(userId, childTextOrEmpty(vCard, "mobileNumber"));
  profile.email = decipher(userId, childTextOrEmpty(vCard, "email"));
  profile.isBlockedByAdmin = adminBlocked(childTextOrEmpty(vCard, "is_admin_blocked"));
  return profile;
}

std::vector<ProfileDetails> IQManager::parseRoster(const XmlElement& iq) const {
  std::vector<ProfileDetails> profiles;
  const XmlElement* query = iq.child("query", kNsRoster);
  if (!query) return profiles;
  for (const XmlElement* item : query->elements()) {
    const XmlElement* profile = item->child("profile");
    const XmlElement* vCard = profile ? profile->child("vCard") : nullptr;
    const auto jid = item->attribute("jid");
    // The JID is needed as well as the card, since parseVCard() derives the deciphering key from
    // it.
    if (!vCard || !jid) continue;
    profiles.push_back(parseVCard(*jid, *vCard));
  }
  return profiles;
}

std::vector<ProfileDetails> IQManager::parseRecentChatProfiles(const XmlElement& iq) const {
  std::vector<ProfileDetails> profiles;
  const XmlElement* query = iq.child("query", kNsUserActivities);
  // The list element is "vcard" in lower case, while the card inside each entry is "vCard"; the
  // spellings are not interchangeable.
  const XmlElement* list = query ? query->child("vcard") : nullptr;
  if (!list) return profiles;
  for (const XmlElement* entry : list->elements()) {
    const auto username = entry->attribute("username");
    if (!username) continue;
    // Entries here carry a user name instead of a JID; one that cannot be turned into a JID is
    // dropped.
    const auto jid = jidOf(*username);
    const XmlElement* vCard = entry->child("vCard");
    if (!jid || !vCard) continue;
    profiles.push_back(parseVCard(*jid, *vCard));
  }
  return profiles;
}

std::vector<std::string> IQManager::parseBlockList(const XmlElement& iq) const {
  std::vector<std::string> jids;
  // The list hangs directly under the IQ, without a "query" around it. An answer without the list
  // and an empty list both give an empty result.
  const XmlElement* list = iq.child("blocklist", kNsBlocking);
  if (!list) return jids;
  for (const XmlElement* item : list->elements()) jids.push_back(item->attributeValue("jid"));
  return jids;
}

std::vector<std::string> IQManager::parseBlockedMe(const XmlElement& iq) const {
  std::vector<std::string> jids;
  const XmlElement* query = iq.child("query", kNsUserActivities);
  if (!query) return jids;
  for (const XmlElement* entry : query->elements()) {
    const auto inner = entry->elements();
    // front() on an empty vector is undefined, so entries without a child element must be left out
    // first.
    if (inner.empty()) continue;
    // The user id is the text of the first child element, whatever that element is called.
    const auto jid = jidOf(inner.front()->text());
    if (jid) jids.push_back(*jid);
  }
  return jids;
}

std::optional<std::string> IQManager::parseLastSeen(const XmlElement& iq) const {
  const XmlElement* query = iq.child("query", kNsLast);
  if (!query || query->attributes().empty()) return std::nullopt;
  // Taken by position, not by name, and returned as unparsed text; converting it is up to the
  // caller.
  return query->attributes().front().second;
}

std::vector<ProfileDetails> IQManager::parseGroups(const XmlElement& iq) const {
  std::vector<ProfileDetails> groups;
  const XmlElement* query = iq.child("query", kNsMixGroupChat);
  const XmlElement* list = query ? query->child("group") : nullptr;
  if (!list) return groups;
  for (const XmlElement* entry : list->elements()) {
    const XmlElement* vCard = entry->child("vCard");
    // A group without a card is still listed, with empty name and image, unlike roster and recent
    // chat entries, which need their card.
    const std::string nickName = vCard ? childTextOrEmpty(*vCard, "nickName") : "";
    ProfileDetails group{QorUtils::getGroupJid(entry->attributeValue("groupid"))};
    group.affiliation = entry->attributeValue("affiliation");
    // Any text not in the date form, a plain number included, falls back to the current time here,
    // whereas parseGroupModel() keeps such text.
    group.groupCreatedTime =
        groupDateMilliseconds(entry->attributeValue("createddate")).value_or(nowInMilliseconds());
    group.itemId = entry->attributeValue("item_id");
    group.nickName = nickName;
    group.name = nickName;
    group.image = vCard ? childTextOrEmpty(*vCard, "image") : "";
    group.isBlockedByAdmin = adminBlocked(entry->attributeValue("is_admin_blocked"));
    groups.push_back(std::move(group));
  }
  return groups;
}

GroupModel IQManager::parseGroupModel(std::string_view groupId, const XmlElement& groupDetails,
                                      const XmlElement& vCard) const {
  GroupModel model{std::string(groupId)};
  const auto id = groupDetails.attribute("groupid");
  const auto created = groupDetails.attribute("createddate");
  const auto name = vCard.childText("nickName");
  // All or nothing: if one of the three is missing, the model carries just the id passed in.
  if (!id || !created || !name) return model;
  model.groupName = *name;
  // From here the id in the server's answer replaces the one the caller gave.
  model.groupId = *id;
  // The server writes the date as "yyyy-MM-dd HH:mm:ss" (GMT); it is kept in milliseconds like
  // every other group time. A number (or anything else) stays as sent.
  const auto ms = groupDateMilliseconds(*created);
  // "1970-01-02 00:00:00" is stored as "86400000".
  model.groupCreatedTime = ms ? millisecondsText(*ms) : *created;
  model.groupImage = childTextOrEmpty(vCard, "image");
  return model;
}

GroupModel IQManager::parseGroupProfileModel(std::string_view groupId, const XmlElement& vCard,
                                             std::string_view itemId) const {
  GroupModel model{std::string(groupId)};
  const auto name = vCard.childText("nickName");
  const auto image = vCard.childText("image");
  const auto thumbImage = vCard.childText("thumbImage");
  // Also all or nothing, but the image and thumbnail are required here, while parseGroupModel()
  // accepts a card without an image.
  if (!name || !image || !thumbImage) return model;
  model.groupName = *name;
  model.groupImage = *image;
  model.groupThumbImage = *thumbImage;
  // The item id comes from the caller, not from the card, and is set only when the card is
  // complete.
  model.groupItemId = std::string(itemId);
  return model;
}

std::vector<ProfileDetails> IQManager::parseParticipants(const XmlElement& participants) const {
  std::vector<ProfileDetails> members;
  for (const XmlElement* entry : participants.elements()) {
    const auto jid = entry->childText("jid");
    if (!jid) continue;
    ProfileDetails member{*jid};
    const auto userId = userIdOf(*jid);

    const XmlElement* userProfile = entry->child("user_profile");
    const XmlElement* vCard = userProfile ? userProfile->child("vCard") : nullptr;
    // A member without a card is kept; its card fields come out empty.
    const auto cardText = [&](std::string_view name) { return vCard ? childTextOrEmpty(*vCard, name) : ""; };

    member.email = decipher(userId, cardText("email"));
    member.mobileNumber = decipher(userId, cardText("mobileNumber"));
    member.image = cardText("image");
    member.status = cardText("status");
    // Deciphered regardless of the contact sync setting, unlike the nickname in parseVCard(), and
    // not copied to the name.
    member.nickName = decipher(userId, cardText("nickName"));
    // Passed on without a fallback, so a missing item id is not turned into empty text.
    member.itemId = entry->childText("itemid");
    member.affiliation = childTextOrEmpty(*entry, "affiliation");
    member.isBlockedByAdmin = adminBlocked(childTextOrEmpty(*entry, "is_admin_blocked"));
    // Members carry their time as a number, not as a date text: "1700000000000" is taken over
    // unscaled, and a missing or malformed value becomes the current time.
    member.groupCreatedTime =
        decimalNumber(childTextOrEmpty(*entry, "created_at")).value_or(nowInMilliseconds());
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace quorvane
