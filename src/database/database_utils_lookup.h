// Row look-ups of the conversions, memoised for one call. A single-row conversion reads each row
// by primary key when first asked; a conversion of many rows first reads every row it will need
// (prefetch*), so that the per-row rules below read from memory and give the same result as the
// row-by-row reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database/database_instance.h"
#include "database/stored_rows.h"
#include "database/database_utils.h"

namespace quorvane {
namespace DatabaseUtils {
namespace detail {

// What the conversion reads of a reply parent: a projection of the Message table (not a stored
// type of its own: no table, no schema upgrade), so a page reads a dozen columns of each parent
// instead of materialising whole rows.
struct ReplyParentRow : StoredObject {
  std::optional<std::string> messageID;
  std::optional<std::string> chatUserJid;
  std::string senderJid;
  double messageTime = 0;
  std::string textContent;
  std::optional<std::string> contactMessage;
  std::optional<std::string> locationMessage;
  std::optional<std::string> mediaMessage;
  bool isFavorite = false;
  bool isDeleted = false;
  bool isRecalled = false;
  std::string msgType;
};

}  // namespace detail
}  // namespace DatabaseUtils

namespace database {
template <>
struct RowSchema<DatabaseUtils::detail::ReplyParentRow> {
  using R = DatabaseUtils::detail::ReplyParentRow;
  static constexpr const char* name = "Message";
  static constexpr auto columns = std::make_tuple(
      primaryKey("messageID", &R::messageID), field("chatUserJid", &R::chatUserJid), field("senderJid", &R::senderJid),
      field("messageTime", &R::messageTime), field("textContent", &R::textContent),
      field("contactMessage", &R::contactMessage), field("locationMessage", &R::locationMessage),
      field("mediaMessage", &R::mediaMessage), field("isFavorite", &R::isFavorite), field("isDeleted", &R::isDeleted),
      field("isRecalled", &R::isRecalled), field("msgType", &R::msgType));
};
}  // namespace database

namespace DatabaseUtils {
namespace detail {

// The settings a conversion reads, taken once per call.
struct Me {
  std::string myJid;
  std::string myName;
  std::string xmppDomain;

  static Me current();
  // QorUtils::isValidJid with this snapshot's domain.
  bool isValidJid(const std::optional<std::string>& jid) const;
};

template <class T>
class RowCache {
 public:
  // The row with this primary key; read (and remembered) on first use.
  const std::optional<T>& get(DatabaseInstance& db, const std::string& key) {
    auto it = rows_.find(key);
    if (it == rows_.end()) it = rows_.emplace(key, db.object<T>(key)).first;
    return it->second;
  }
  // Keeps a row the caller already holds under its key (a row known already stays).
  void remember(const std::string& key, T row) { rows_.try_emplace(key, std::move(row)); }
  // Reads every row of these keys not yet known with one query; keys without a row are
  // remembered as absent.
  void prefetch(DatabaseInstance& db, std::vector<std::string> keys);
  // The same with one point read per key on the layer's cached statement. A message page reads
  // this way: its "IN (list)" queries made SQLite build a temporary b-tree for the list (and one to
  // sort by rowid), each with a page cache allocated at the start of the statement and freed at
  // its end, and the allocator handed that memory back to the system and took it again for every
  // table of every page. For the recent list the single query stays cheaper.
  void readEach(DatabaseInstance& db, std::vector<std::string> keys);

 private:
  std::map<std::string, std::optional<T>> rows_;
};

class Lookup {
 public:
  explicit Lookup(DatabaseInstance& db) : db_(db), me_(Me::current()) {}

  DatabaseInstance& db() { return db_; }
  const Me& me() const { return me_; }

  const std::optional<Message>& message(const std::string& key) { return messages_.get(db_, key); }
  const std::optional<ReplyParentRow>& replyParent(const std::string& key) { return parents_.get(db_, key); }
  const std::optional<MediaMessage>* media(const std::optional<std::string>& key) {
    return key ? &media_.get(db_, *key) : nullptr;
  }
  const std::optional<ContactMessage>* contactPart(const std::optional<std::string>& key) {
    return key ? &contactParts_.get(db_, *key) : nullptr;
  }
  const std::optional<LocationMessage>* location(const std::optional<std::string>& key) {
    return key ? &locations_.get(db_, *key) : nullptr;
  }
  const std::optional<Contact>& contact(const std::string& jid) { return contacts_.get(db_, jid); }
  const std::optional<Vcard>& vcard(const std::string& jid) { return vcards_.get(db_, jid); }
  const std::optional<UserPrivacy>& privacy(const std::string& jid) { return privacy_.get(db_, jid); }
  // The card a contact row links to.
  const Vcard* cardOf(const Contact& contact);

  // Reads, for a page of messages, the contact rows of their chats and of the senders the page
  // shows (with replies: group senders other than the user; without: every sender) with their
  // cards, their parts, and (withReplies) their reply parents with the parents' parts and chat cards.
  // A parent that is one of the page's own rows is taken from that row, not read again: the page's
  // rows read from the store, and a reply mostly answers a message shortly before it.
  void prefetchPage(const std::vector<Message>& messages, bool withReplies = true);
  // Reads the contacts (with cards) and last messages of a page of recent rows.
  void prefetchRecents(const std::vector<Recent>& recents);
  // Reads the cards of these contact rows and the cards' privacy rows.
  void prefetchProfiles(const std::vector<Contact>& contacts);
  // Reads the contact rows of these JIDs with their cards and privacy rows.
  void prefetchContacts(const std::vector<std::string>& jids);

 private:
  DatabaseInstance& db_;
  Me me_;
  RowCache<Message> messages_;
  RowCache<ReplyParentRow> parents_;
  RowCache<MediaMessage> media_;
  RowCache<ContactMessage> contactParts_;
  RowCache<LocationMessage> locations_;
  RowCache<Contact> contacts_;
  RowCache<Vcard> vcards_;
  RowCache<UserPrivacy> privacy_;
};

// The conversions of getChatMessage / getChatMessages on a look-up the caller already holds, so that
// an operation that checked contact rows first reads the settings and those rows only once.
ChatMessageConversion chatMessageConversion(Lookup& lookup, const Message& message,
                                            const std::optional<Contact>& contact);
std::vector<ChatMessage> chatMessages(Lookup& lookup, const std::vector<Message>& messages);
// getMessageReceipt on a look-up the caller already holds (a list prefetches its recipients).
MessageReceipt messageReceipt(Lookup& lookup, const Receipt& receipt, MessageStatus status);

}  // namespace detail
}  // namespace DatabaseUtils
}  // namespace quorvane
