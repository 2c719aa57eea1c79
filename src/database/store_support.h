// Shared pieces of the message, recent-chat and receipt stores: opening the operation's database
// instance, a write that tells whether it committed, and the contact rows that decide which stored
// messages can be shown as records.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/database_instance.h"
#include "database/database_utils_lookup.h"
#include "database/stored_rows.h"

namespace quorvane::stores {

// The calling thread's instance of the chat database; nullptr (with the debug line
// "Error read/write operation in SQLite") when it cannot be opened.
std::shared_ptr<DatabaseInstance> openInstance();

// Runs the block in its own write transaction (or inside the one already open) and answers
// whether it committed. A failure is logged like writeData logs it.
bool commitWrite(DatabaseInstance& db, const std::function<void()>& block);

using DatabaseUtils::detail::Lookup;

// Contact rows of chats and senders, read once per operation through the operation's look-up (which
// the conversion then reuses). A JID that is not a valid user or group JID of the configured domain
// has no contact row.
class ContactRows {
 public:
  explicit ContactRows(Lookup& lookup) : lookup_(lookup) {}

  const std::optional<Contact>& forJid(const std::optional<std::string>& jid);
  // The signed-in user's JID (never an empty one).
  bool isMe(const std::optional<std::string>& jid) const;
  // The contact a row is shown with: the sender's for a group message, else the chat's (a Message
  // or a read of its "type", "senderJid" and "chatUserJid" columns).
  template <class Row>
  const std::optional<Contact>& forSender(const Row& row) {
    return row.type == "groupchat" ? forJid(row.senderJid) : forJid(row.chatUserJid);
  }
  // The contact of the row's chat.
  const std::optional<Contact>& forChat(const Message& row) { return forJid(row.chatUserJid); }
  // The sender rule: a row can be shown when the contact it is shown with is stored. The user's own
  // group messages need none: the user is a known sender without a contact row of their own.
  template <class Row>
  bool hasKnownSender(const Row& row) {
    if (row.type == "groupchat" && isMe(row.senderJid)) return true;
    return forSender(row).has_value();
  }

 private:
  Lookup& lookup_;
  std::optional<Contact> none_;
};

// Which rows of a list can be shown. Sender rule: rows whose sender (group) or chat contact is
// missing are left out (the user's own group messages stay). Skip rule: rows whose chat contact is missing are left out. Stop rule: the
// list ends at the first row whose chat contact is missing.
enum class ContactRule { sender, skip, stop };
std::vector<Message> withContacts(Lookup& lookup, std::vector<Message> rows, ContactRule rule);

// True when the chat's contact row exists (the chat rule: without it a chat list is empty).
bool chatHasContact(Lookup& lookup, const std::string& jid);

// A text or, when absent, NULL, as a query value (compare with "IS ?" to match an absent value too).
inline database::SqlValue optionalText(const std::optional<std::string>& text) {
  return text ? database::SqlValue(*text) : database::SqlValue{};
}

// Debug line of the stores.
void storeLog(const std::string& line);

}  // namespace quorvane::stores
