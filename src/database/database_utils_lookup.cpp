/*
 * Reads the stored rows that the conversions need and keeps them in one cache per row type for the
 * life of a Lookup. The prefetch methods gather keys from the rows in hand, load those rows, and
 * then follow the links found in them, so contacts come before cards and cards before privacy
 * rows. A key without a row is remembered as absent and is not asked for again. Prefetching only
 * decides when rows are read: a getter called without it reads the row itself.
 */
#include "database/database_utils_lookup.h"

#include <algorithm>

#include "quorvane/message_enums.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {
namespace DatabaseUtils {
namespace detail {

namespace {

// The filter "primary key in the bound list" of each stored type read here.
template <class T>
database::Query keyInList(const std::vector<std::string>& keys) {
  // The whole key list is bound as one JSON argument and unpacked by json_each, so the statement
  // text is the same for any number of keys.
  std::vector<database::SqlValue> args{database::sqlList(keys)};
  if constexpr (std::is_same_v<T, Message> || std::is_same_v<T, ReplyParentRow> || std::is_same_v<T, MediaMessage> ||
                std::is_same_v<T, ContactMessage> || std::is_same_v<T, LocationMessage>) {
    return database::Query("\"messageID\" IN (SELECT value FROM json_each(?))", std::move(args));
  } else {
    // A new row type fails to compile here until its key column has been chosen. keyOf needs the
    // same choice.
    static_assert(std::is_same_v<T, Contact> || std::is_same_v<T, Vcard> || std::is_same_v<T, UserPrivacy>);
    return database::Query("\"jid\" IN (SELECT value FROM json_each(?))", std::move(args));
  }
}

// Must return the column that keyInList filters on. With another column, prefetch would file the
// row under a wrong key and mark the requested key as absent.
template <class T>
std::string keyOf(const T& row) {
  if constexpr (std::is_same_v<T, Contact> || std::is_same_v<T, Vcard> || std::is_same_v<T, UserPrivacy>) {
    return row.jid.value_or("");
  } else {
    return row.messageID.value_or("");
  }
}

// The columns a reply parent is read with, from a whole row.
ReplyParentRow replyParentRowOf(const Message& m) {
  // Copies every field of the projection. A column added to ReplyParentRow has to be added here
  // too, or a parent taken from the page would differ from the same parent read from the store.
  ReplyParentRow p;
  p.messageID = m.messageID;
  p.chatUserJid = m.chatUserJid;
  p.senderJid = m.senderJid;
  p.messageTime = m.messageTime;
  p.textContent = m.textContent;
  p.contactMessage = m.contactMessage;
  p.locationMessage = m.locationMessage;
  p.mediaMessage = m.mediaMessage;
  p.isFavorite = m.isFavorite;
  p.isDeleted = m.isDeleted;
  p.isRecalled = m.isRecalled;
  p.msgType = m.msgType;
  return p;
}

}  // namespace

Me Me::current() {
  Me me;
  me.myJid = QorDefaults::myJid();
  me.myName = QorDefaults::myName();
  me.xmppDomain = QorDefaults::xmppDomain();
  return me;
}

bool Me::isValidJid(const std::optional<std::string>& jid) const {
  return jid && !jid->empty() && jid->find('@') != std::string::npos && jid->find(xmppDomain) != std::string::npos;
}

template <class T>
void RowCache<T>::prefetch(DatabaseInstance& db, std::vector<std::string> keys) {
  // Sorting brings equal keys together, which std::unique needs to drop all duplicates.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::erase_if(keys, [this](const std::string& k) { return rows_.count(k) > 0; });
  if (keys.empty()) return;
  for (auto& row : db.objects<T>(keyInList<T>(keys))) {
    // The key is taken out before the row is moved into the map.
    std::string key = keyOf(row);
    rows_.emplace(std::move(key), std::move(row));
  }
  // emplace leaves existing entries alone, so only the keys for which the query brought no row are
  // marked absent.
  for (const auto& k : keys) rows_.emplace(k, std::nullopt);
}

template <class T>
void RowCache<T>::readEach(DatabaseInstance& db, std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // get skips keys already known and remembers missing rows, so this leaves the cache in the same
  // state as prefetch.
  for (const auto& key : keys) get(db, key);
}

// The pointer leads into the cache. It stays valid while the Lookup lives, because map nodes do
// not move and RowCache never erases an entry.
const Vcard* Lookup::cardOf(const Contact& contact) {
  if (!contact.vcard) return nullptr;
  const auto& card = vcard(*contact.vcard);
  return card ? &*card : nullptr;
}

void Lookup::prefetchPage(const std::vector<Message>& page, bool withReplies) {
  if (page.empty()) return;
  std::vector<std::string> parentIds;
  for (const auto& m : page) {
    if (withReplies && !m.replyForMessageID.empty()) parentIds.push_back(m.replyForMessageID);
  }
  // The ids are sorted for the binary search. Only stored rows serve as parents, and they are
  // remembered before readEach, which then skips them.
  if (!parentIds.empty()) {
    std::sort(parentIds.begin(), parentIds.end());
    for (const auto& m : page) {
      if (m.isStored() && m.messageID && std::binary_search(parentIds.begin(), parentIds.end(), *m.messageID))
        parents_.remember(*m.messageID, replyParentRowOf(m));
    }
  }
  parents_.readEach(db_, parentIds);

  std::vector<std::string> mediaKeys, contactKeys, locationKeys, contactJids, cardJids;
  // Generic because it takes both a Message and a ReplyParentRow, which name their part links
  // alike.
  auto addParts = [&](const auto& m) {
    if (m.mediaMessage) mediaKeys.push_back(*m.mediaMessage);
    if (m.contactMessage) contactKeys.push_back(*m.contactMessage);
    if (m.locationMessage) locationKeys.push_back(*m.locationMessage);
  };
  for (const auto& m : page) {
    addParts(m);
    if (m.chatUserJid) contactJids.push_back(*m.chatUserJid);
    // The record conversion reads a sender's row only for a group message of someone else; the
    // export (the page without replies) names every sender.
    if (!withReplies || (fromRaw<ChatType>(m.type) == ChatType::groupChat && m.senderJid != me_.myJid)) {
      contactJids.push_back(m.senderJid);
    }
    if (withReplies && !m.replyForMessageID.empty()) {
      if (const auto& parent = parents_.get(db_, m.replyForMessageID)) {
        addParts(*parent);
        // A parent needs only the card of its chat, which is looked up by the chat JID itself, so
        // no contact row is requested for it.
        if (parent->chatUserJid) cardJids.push_back(*parent->chatUserJid);
      }
    }
  }
  media_.readEach(db_, mediaKeys);
  contactParts_.readEach(db_, contactKeys);
  locations_.readEach(db_, locationKeys);
  contacts_.readEach(db_, contactJids);
  // The card keys stand in the contact rows, so this can run only after those are loaded. The get
  // calls here are answered from memory.
  for (const auto& jid : contactJids) {
    if (const auto& c = contacts_.get(db_, jid); c && c->vcard) cardJids.push_back(*c->vcard);
  }
  vcards_.readEach(db_, cardJids);
}

void Lookup::prefetchRecents(const std::vector<Recent>& recents) {
  std::vector<std::string> contacts, messages, cards;
  for (const auto& r : recents) {
    if (r.contact) contacts.push_back(*r.contact);
    if (r.lastMessage) messages.push_back(*r.lastMessage);
  }
  // prefetch takes its keys by value, so `contacts` is still whole for the loop below.
  contacts_.prefetch(db_, contacts);
  messages_.prefetch(db_, messages);
  for (const auto& jid : contacts)
    if (const auto& c = contacts_.get(db_, jid); c && c->vcard) cards.push_back(*c->vcard);
  vcards_.prefetch(db_, cards);
}

void Lookup::prefetchProfiles(const std::vector<Contact>& contacts) {
  std::vector<std::string> cards;
  for (const auto& c : contacts)
    if (c.vcard) cards.push_back(*c.vcard);
  vcards_.prefetch(db_, cards);
  std::vector<std::string> privacy;
  // The privacy key stands in the card row, which is why the cards are loaded first.
  for (const auto& key : cards)
    if (const auto& card = vcards_.get(db_, key); card && card->privacy) privacy.push_back(*card->privacy);
  privacy_.prefetch(db_, privacy);
}

void Lookup::prefetchContacts(const std::vector<std::string>& jids) {
  contacts_.prefetch(db_, jids);
  // JIDs without a contact row are skipped, so their cards are not loaded.
  std::vector<Contact> rows;
  for (const auto& jid : jids)
    if (const auto& c = contacts_.get(db_, jid)) rows.push_back(*c);
  prefetchProfiles(rows);
}

// prefetch and readEach are defined in this source file, so each row type has to be instantiated
// here for other source files to link against them.
template class RowCache<Message>;
template class RowCache<ReplyParentRow>;
template class RowCache<UserPrivacy>;
template class RowCache<MediaMessage>;
template class RowCache<ContactMessage>;
template class RowCache<LocationMessage>;
template class RowCache<Contact>;
template class RowCache<Vcard>;

}  // namespace detail
}  // namespace DatabaseUtils
}  // namespace quorvane
