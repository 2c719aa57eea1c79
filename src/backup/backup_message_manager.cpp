/*
 * Walks the stored messages and recent chats for a backup, and puts a backup's records back for a
 * restore. The walk reports through one handler: the counts first, then the messages, then the
 * recent chats, with the message text of each report telling the receiver what data it carries. A
 * restore hands in one record at a time, messages before recent chats, because a recent chat looks
 * up its last message in the store. A store that cannot be opened is logged and ends the call.
 */
#include "backup/backup_message_manager.h"

#include <utility>
#include <vector>

#include "backup/backup_file.h"
#include "contacts/roster_manager.h"
#include "database/database_utils_backup.h"
#include "database/qor_database_controller.h"
#include "database/store_support.h"
#include "database/stored_rows.h"
#include "quorvane/message_enums.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

using database::Query;
using database::SqlValue;

// The rows a backup can carry: an id, a chat, a known kind and chat kind, a stored status.
// "+msgStatus" keeps SQLite off the status index: the walk's pages go in rowid order, and through
// that index each page would sort every row after it (in temporary files, once large).
#define QOR_BACKUP_WELL_FORMED                                                                            \
  "\"messageID\" IS NOT NULL AND \"messageID\" != '' AND \"chatUserJid\" IS NOT NULL AND "              \
  "\"chatUserJid\" != '' AND +\"msgStatus\" BETWEEN 0 AND 5 AND \"msgType\" IN ('text', 'image', 'video', " \
  "'audio', 'audioRecorded', 'location', 'file', 'contact', 'notification') AND \"type\" IN "            \
  "('singlechat', 'groupchat', 'broadcast')"
// The messages a backup carries.
#define QOR_BACKUP_MESSAGE_FILTER \
  "\"isDeleted\" = 0 AND +\"msgStatus\" != 0 AND \"textContent\" != 'Group created' AND " QOR_BACKUP_WELL_FORMED
// The same before the checks of a well-formed row: the difference is what is left out and logged.
#define QOR_BACKUP_MESSAGE_SELECTION \
  "\"isDeleted\" = 0 AND \"msgStatus\" != 0 AND \"textContent\" IS NOT 'Group created'"
// The recent chats a backup carries (a last message that is gone counts as none).
#define QOR_BACKUP_RECENT_FILTER                                                                           \
  "\"jid\" IS NOT NULL AND \"jid\" != '' AND NOT EXISTS (SELECT 1 FROM \"Message\" AS m WHERE "           \
  "m.\"messageID\" = \"Recent\".\"lastMessage\" AND m.\"textContent\" = 'Group created')"

constexpr std::int64_t kMessagePage = 1000;

void log(const std::string& line) { QorLog::DLog("#backup", line); }

// The restore's counterpart to the kind and status conditions of the backup filter. "chat" is
// accepted beside the raw ChatType values, and a status of 6 or -1 is refused.
bool knownKinds(const BackupMessage& m) {
  return fromRaw<MessageType>(m.messageType).has_value() &&
         (m.chatType == "chat" || fromRaw<ChatType>(m.chatType).has_value()) && m.messageStatus >= 0 &&
         m.messageStatus <= 5;
}

}  // namespace

BackupMessageManager& BackupMessageManager::shared() {
  // Never destroyed, so the reference that BackupManager's state keeps stays valid until the
  // process ends.
  static auto* manager = new BackupMessageManager();
  return *manager;
}

void BackupMessageManager::getBackupMessages(const ReportHandler& completionHandler) {
  auto db = stores::openInstance();
  if (!db) {
    log(QorConstants::ErrorMessage::databaseError);
    completionHandler(false, QorError::unexpected(QorConstants::ErrorMessage::databaseError, 0), ResultDict());
    return;
  }
  ResultDict dict;
  // Counting and walking share one read block because the receiving run completes exactly when the
  // records it has got equal the counted total.
  db->readData([&] {
    const std::int64_t messages = db->count<Message>(Query(QOR_BACKUP_MESSAGE_FILTER));
    const std::int64_t recents = db->count<Recent>(Query(QOR_BACKUP_RECENT_FILTER));
    // With 120 rows selected and 117 well formed, 3 are logged as left out. A NULL text falls
    // among them: IS NOT lets it into the selection, while != drops it from the filter.
    const std::int64_t leftOut = db->count<Message>(Query(QOR_BACKUP_MESSAGE_SELECTION)) - messages;
    if (leftOut > 0) log(std::to_string(leftOut) + " stored messages are not well formed and are left out");

    // The walk goes on after this failure report and may still report recent chats, so a handler
    // must ignore what follows a false, as BackupRun does once it has ended.
    if (messages == 0) {
      dict.setMessage(QorConstants::ErrorMessage::dataNotAvailable);
      completionHandler(false, std::nullopt, dict);
    } else {
      dict.setMessage(QorConstants::SuccessMessage::backup_count_success);
      dict.setData(BackupFile::countLine(messages, recents));
      completionHandler(true, std::nullopt, dict);
    }

    // Messages page by page in store order, so the walk never holds the whole store.
    std::optional<std::string> after;
    // 2500 messages come as pages of 1000, 1000 and 500, and a fourth, empty page ends the loop.
    // Each page starts after the rowid of the last message sent, so no row is skipped or repeated
    // at a page border.
    for (;;) {
      auto page = after ? db->objects<Message>(Query("rowid > (SELECT rowid FROM \"Message\" WHERE \"messageID\" = ?) "
                                                     "AND " QOR_BACKUP_MESSAGE_FILTER,
                                                     {SqlValue(*after)})
                                                   .limit(kMessagePage))
                        : db->objects<Message>(Query(QOR_BACKUP_MESSAGE_FILTER).limit(kMessagePage));
      if (page.empty()) break;
      for (const auto& m : page) {
        // The filter demands a messageID, so it has a value here. A message without a receipt row
        // is sent with a default Receipt.
        auto receipts = db->objects<Receipt>(Query("\"messageId\" = ?", {SqlValue(*m.messageID)}).limit(1));
        const Receipt receipt = receipts.empty() ? Receipt() : std::move(receipts.front());
        dict.setData(BackupMessageModel(DatabaseUtils::getBackupMessage(*db, m, receipt)));
        dict.setMessage(QorConstants::SuccessMessage::backup_message_success);
        completionHandler(true, std::nullopt, dict);
      }
      after = page.back().messageID;
    }
    for (const auto& r : db->objects<Recent>(Query(QOR_BACKUP_RECENT_FILTER).orderBy("\"time\" DESC"))) {
      dict.setData(BackupRecentModel(DatabaseUtils::getBackupRecentChat(*db, r)));
      dict.setMessage(QorConstants::SuccessMessage::backup_recent_success);
      completionHandler(true, std::nullopt, dict);
    }
  });
}

// False makes the restore roll back the whole file, so it is kept for broken records and a store
// that cannot be opened. A record that is merely skipped answers true. When both models are given,
// the message is taken.
bool BackupMessageManager::restoreBackupRecord(const std::optional<BackupMessageModel>& messageModel,
                                               const std::optional<BackupRecentModel>& recentModel) {
  if (messageModel) return restoreMessage(messageModel->message);
  if (recentModel) return restoreRecent(recentModel->recentMessages);
  return true;
}

bool BackupMessageManager::restoreMessage(const BackupMessage& record) {
  // A message of no chat is a broken record, as the walk treats such a row.
  if (record.chatUserJid.empty()) {
    log("a message record without a chat JID");
    return false;
  }
  if (record.messageId.empty() || record.messageId == "null") return true;
  if (!knownKinds(record)) {
    log("a message record of an unknown kind, chat kind or status is skipped");
    return true;
  }
  auto db = stores::openInstance();
  if (!db) {
    log(QorConstants::ErrorMessage::databaseError);
    return false;
  }
  auto rows = DatabaseUtils::getMessage(record);
  // A list without an id would make every later such message look restored already.
  if (rows.receipt.receiptId.empty()) rows.receipt.receiptId = Receipt().receiptId;
  db->writeData([&] {
    // Both checks come before the first add, so a message already stored, or one whose receipt id
    // is taken, leaves no stray contact, media or location row. Restoring the same file again adds
    // no second copy.
    if (db->object<Message>(SqlValue(record.messageId))) return;
    if (db->object<Receipt>(SqlValue(rows.receipt.receiptId))) return;
    if (rows.contactMessage) db->add(*rows.contactMessage);
    if (rows.mediaMessage) db->add(*rows.mediaMessage);
    if (rows.locationMessage) db->add(*rows.locationMessage);
    db->add(rows.message);
    db->add(rows.receipt);
  });
  return true;
}

bool BackupMessageManager::restoreRecent(const BackupRecentChat& record) {
  if (record.jid.empty()) return true;
  auto db = stores::openInstance();
  if (!db) {
    log(QorConstants::ErrorMessage::databaseError);
    return false;
  }
  auto contact = db->object<Contact>(SqlValue(record.jid));
  // A recent chat needs a Contact row. A missing one is created through getProfileForRestore, then
  // read back from the store, since that call gives a ProfileDetails and not the row. If there is
  // still none, the chat is skipped without failing the restore.
  if (!contact) {
    const auto profile = getProfileForRestore(record.jid, "");
    if (!profile || !profile->jid) return true;
    contact = db->object<Contact>(SqlValue(*profile->jid));
    if (!contact) return true;
  }
  std::optional<Message> last;
  // Finds the message only if it is stored by now, which is why the file lists messages ahead of
  // recent chats.
  if (!record.messageId.empty()) {
    auto found = db->objects<Message>(Query("\"messageID\" = ?", {SqlValue(record.messageId)}).limit(1));
    if (!found.empty()) last = std::move(found.front());
  }
  const Message message = last ? *last : Message();
  Recent row = DatabaseUtils::getRecent(record, message, *contact);
  // A chat without a last message counts as time 0, so it cannot displace a stored chat whose last
  // message has a later time.
  const double newTime = row.lastMessage ? message.messageTime : 0;

  db->writeData([&] {
    auto stored = db->object<Recent>(SqlValue(record.jid));
    if (!stored) {
      db->add(row);
      return;
    }
    double storedTime = 0;
    if (stored->lastMessage) {
      if (auto m = db->object<Message>(SqlValue(*stored->lastMessage))) storedTime = m->messageTime;
    }
    // With a stored last message at time 200, a record at 150 or 200 changes nothing, while one at
    // 250 replaces the time and last message and leaves the row's other fields as they were.
    if (newTime <= storedTime) return;
    stored->time = row.time;
    stored->lastMessage = row.lastMessage;
    db->add(*stored);
  });
  return true;
}

// Recent chats, receipts and attachment rows go in the same write block as the messages they
// belong to; contacts stay.
void BackupMessageManager::deleteAllMessages() {
  auto db = stores::openInstance();
  if (!db) {
    log(QorConstants::ErrorMessage::databaseError);
    return;
  }
  db->writeData([&] {
    db->removeAll<Message>();
    db->removeAll<Recent>();
    db->removeAll<MediaMessage>();
    db->removeAll<LocationMessage>();
    db->removeAll<ContactMessage>();
    db->removeAll<Receipt>();
  });
}

bool BackupMessageManager::isMessageAvailable() {
  auto db = stores::openInstance();
  if (!db) {
    log(QorConstants::ErrorMessage::databaseError);
    return false;
  }
  // Tests deletion and status alone, without the text and well-formedness conditions of the walk.
  return db->count<Message>(Query("\"isDeleted\" = 0 AND \"msgStatus\" != 0")) > 0;
}

std::optional<ProfileDetails> BackupMessageManager::getProfileForRestore(const std::string& jid,
                                                                         const std::string& name) {
  // The domain and "mix." are looked for anywhere in the JID, not just after the "@". A refused
  // JID gives no value, and restoreRecent then skips the chat.
  if (jid.empty() || jid.find('@') == std::string::npos ||
      jid.find(QorDefaults::xmppDomain()) == std::string::npos || jid.find("mix.") != std::string::npos) {
    return std::nullopt;
  }
  auto& roster = QorDatabaseController::shared().rosterManager();
  // A known contact is returned as stored, so a restore does not overwrite its names.
  if (auto stored = roster.getContact(jid)) return stored;
  ProfileDetails profile(jid);
  const std::string userId = QorUtils::getIdFromJid(jid);
  profile.name = name.empty() ? userId : name;
  profile.nickName = profile.name;
  // With contact sync on, the id also serves as mobile number and replaces the nickname, even when
  // a name was given.
  if (QorDefaults::enableContactSync()) {
    profile.mobileNumber = userId;
    profile.nickName = userId;
  }
  // Saved before returning, because restoreRecent looks for the Contact row right afterwards.
  roster.saveContact({profile}, ChatType::singleChat, true, ContactType::unknown);
  return profile;
}

}  // namespace quorvane
