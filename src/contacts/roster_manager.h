// The store of roster contacts: one Contact row per JID (users and groups alike), linked to its
// Vcard (the profile card), which links to the peer's UserPrivacy row.
//
// Keeps no state: every operation opens its own database instance on the calling thread through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. When the database
// cannot be opened it logs and answers its empty value (absent, false, 0, an empty list). A JID
// is valid when it is non-empty and holds "@" and the XMPP domain; invalid JIDs answer absent or are skipped.
// The database controller makes the single instance (QorDatabaseController::shared().rosterManager()).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/stored_rows.h"
#include "quorvane/message_enums.h"
#include "quorvane/message_records.h"
#include "quorvane/profile_details.h"

namespace quorvane {

class RosterManager {
 public:
  RosterManager() = default;

  // ---- writes and single-JID reads ----

  // Inserts or updates the rows of each profile, one transaction per profile in which the stored
  // rows are read, so a save racing another thread's save or flag change loses neither. It writes
  // only the fields a profile carries (card fields, sync mark, contact type, colour code,
  // administrator's block): an existing row keeps its mute, block and privacy flags and its
  // draft, and never takes "deleted" (stored as "unknown"); a card left behind for the JID (and
  // its draft) is taken up again. An existing row keeps its chat type, except that a group's
  // address ("@mix.") saved as groupChat becomes a group (a message may have stored it as a
  // one-to-one chat first). A profile without a JID is skipped. A group's card takes the
  // profile's creation time (a stored group keeps its time when the profile carries none).
  void saveContact(const std::vector<ProfileDetails>& profiles, ChatType chatType, bool isSyncNeeded,
                   ContactType contactType);
  // Saves the profile as saveContact does only when no row exists for its JID, deciding inside
  // the write; answers whether it added the row. For rows made from an event's partial details,
  // which must not overwrite a fuller row another thread stored meanwhile.
  bool addContactIfAbsent(const ProfileDetails& profile, ChatType chatType, bool isSyncNeeded,
                          ContactType contactType);
  // The full profile of a valid JID's row.
  std::optional<ProfileDetails> getContact(const std::string& jid);
  // The card-fields profile of a valid JID's row, with isGroupAdmin set to the flag.
  std::optional<ProfileDetails> getContactDetails(const std::string& jid, bool isGroupAdmin);
  // getContactDetails of many JIDs, each with its flag, in their order, read with one query per
  // table (the contact rows, then their cards) instead of two reads per JID.
  std::vector<std::optional<ProfileDetails>> getContactDetailsList(
      const std::vector<std::pair<std::string, bool>>& jidsAndGroupAdmin);
  // Whether a row has exactly this key (not validated).
  bool contactExists(const std::string& jid);
  // The row's contact type (not validated).
  std::optional<ContactType> getContactType(const std::string& jid);
  // The stored rows of a valid JID.
  std::optional<Contact> getContactRow(const std::string& jid);
  std::optional<Vcard> getVcard(const std::string& jid);
  // Deletes the rows with this JID and chat type; their cards stay.
  void removeContact(const std::string& jid, ChatType chatType);
  // The peer deleted the account: "Deleted User" names, cleared card fields (the thumbnail
  // stays), type deleted, no sync needed. The profile as it now stands.
  std::optional<ProfileDetails> deletedContactUpdate(const std::string& jid);
  void updateSyncNeeded(const std::string& jid, bool isSyncNeeded);
  std::vector<std::string> getSyncNeededJids();
  // Marks each listed row with the type and as needing a sync; with contact sync on and type
  // unknown, the card's nick name becomes the JID's user part.
  void updateContactType(const std::vector<std::string>& jids, ContactType contactType);
  // Every row of type `from` becomes `to`, with no sync needed.
  void updateContactTypes(ContactType from, ContactType to);
  // Deletes every row of the type with its card and privacy row.
  void deleteContacts(ContactType contactType);

  // ---- list queries and flags ----

  // Rows of the chat and contact type, ordered by card name (case-sensitive).
  std::vector<ProfileDetails> getRegisteredContacts(ChatType chatType, ContactType contactType);
  // Rows of the chat type not blocked by the administrator, by card name.
  std::vector<ProfileDetails> getGroups(ChatType chatType);
  // Live and unknown rows not blocked by the administrator, any chat type, by card name.
  std::vector<ProfileDetails> getAllUsers();
  // Rows of the chat type, blocked ones included.
  std::int64_t getGroupCount(ChatType chatType);
  // Rows that blocked me (true) or that I blocked (false), in store order.
  std::vector<ProfileDetails> getBlockedContacts(bool isBlockedMe);
  // Profiles of the listed JIDs that have rows, ordered by lower-cased name; repeats kept.
  std::vector<ProfileDetails> getContacts(const std::vector<std::string>& jids);
  // Sets (never clears) isBlockedMe (true) or isBlocked (false) on each listed row.
  void updateBlockedFlags(const std::vector<std::string>& jids, bool isBlockedMe);
  // Sets isBlockedMe (true) or isBlocked (false) of one valid JID's row to `value`, in one write;
  // false when there is no such row (or the database cannot be opened).
  bool setBlockedFlag(const std::string& jid, bool isBlockedMe, bool value);
  // Sets isBlockedByAdmin of one valid JID's row to `value`, in one write; false when there is no
  // such row (or the database cannot be opened).
  bool setBlockedByAdmin(const std::string& jid, bool value);
  // Makes the flag match a server's list in one transaction: cleared on every row, then set on
  // the listed rows (JIDs without a row are skipped).
  void replaceBlockedFlags(const std::vector<std::string>& jids, bool isBlockedMe);
  // Appends "1" when the number's JID has a row of the chat and contact type or is the user's
  // own, else "0"; nothing when the database cannot be opened.
  void appendActiveStatus(const std::string& phoneNumber, std::vector<std::string>& to, ChatType chatType,
                          ContactType contactType);

  // ---- unsent drafts ----
  // The draft of a chat lives on the card of its row, so only a chat with a row and a card keeps
  // one. The JID is the row's key as given (not validated). The profile saves above never touch
  // the draft fields.

  // Replaces the draft in one write: the text, and each list as its compact JSON array ("[]" when
  // empty; a list the writer refuses, such as text that is not UTF-8, leaves its field absent).
  // Nothing is stored without a row or card.
  void saveUnsentMessage(const std::string& id, const std::string& message,
                         const std::vector<std::string>& mentionedUsers, const std::vector<std::string>& mentionSearch,
                         const std::vector<std::int64_t>& mentionLocation,
                         const std::vector<std::int64_t>& mentionLength);
  // The stored draft; the empty record without a row or card. Each list is read on its own: data
  // that is absent or not an array of texts (of whole numbers for the positions and lengths)
  // reads as an empty list, and the text and the other lists are still read.
  UnsentMessage getUnsentMessage(const std::string& id);

 private:
  // saveContact's writes; with onlyIfAbsent a profile whose JID has a row is left alone. Answers
  // how many rows were added.
  int saveProfiles(const std::vector<ProfileDetails>& profiles, ChatType chatType, bool isSyncNeeded,
                   ContactType contactType, bool onlyIfAbsent);
};

}  // namespace quorvane
