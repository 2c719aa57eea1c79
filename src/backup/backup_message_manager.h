// The store side of backup and restore: which stored messages and recent chats go into a backup,
// as backup records one after the other, and the rows a restored record becomes. Every operation
// runs on the calling thread with that thread's database instance (BackupManager calls the walk
// and the restore on "backupBackgroundQueue").
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "quorvane/backup_records.h"
#include "quorvane/error.h"
#include "quorvane/profile_details.h"
#include "quorvane/result.h"

namespace quorvane {

class BackupMessageManager {
 public:
  // One report of the walk: (success, error, dictionary). The dictionary is one object for the
  // whole walk, changed in place: "message" says what the report is, "data" holds the count line
  // (a text) or a BackupMessageModel / BackupRecentModel.
  using ReportHandler = std::function<void(bool, std::optional<QorError>, const ResultDict&)>;

  static BackupMessageManager& shared();
  BackupMessageManager() = default;
  virtual ~BackupMessageManager() = default;

  // The walk, on one snapshot of the store (one read transaction), so the counts match the records
  // whatever other threads or processes write meanwhile. Reports, in order:
  // - the count: (true, none, "Backup Fetch Count Success" with the count line
  //   "message-<M>|recent-<R>\n"), or (false, none, "Data not available") when no message
  //   qualifies, or, when the store cannot be opened, (false, unexpected "Database read or write
  //   operation failed" code 0, empty dictionary) and nothing more;
  // - each message that qualifies, in store order: (true, none, "Found Message Backup", record);
  // - each recent chat that qualifies, newest first: (true, none, "Found Recent Backup", record).
  // A message qualifies when it is not deleted, its status is 1 to 5 and its text is not exactly
  // "Group created"; a recent chat when it has no last message or its last message's text is not
  // that notice. Rows without an id or chat JID, of an unknown kind or chat kind, or with a status
  // outside 0 to 5 are left out (and logged with their number).
  void getBackupMessages(const ReportHandler& completionHandler);

  // Writes one record of a backup file into the store; the message model wins when both are given.
  // False for a record the store must not take (a message without a chat JID) or when the store
  // cannot be opened: the restore treats it as a broken line. A message is skipped when its id is empty or "null", a message of that id or a receipt of its
  // receipt id is stored, or its kind, chat kind or status is not one the store knows (logged);
  // otherwise the message, its parts and its receipt are one write. A recent chat needs its
  // contact (made by getProfileForRestore for a user of the configured domain); it is inserted, or,
  // when stored with an older last message, takes the record's last message and time (nothing else
  // changes). Reports nothing.
  bool restoreBackupRecord(const std::optional<BackupMessageModel>& messageModel,
                           const std::optional<BackupRecentModel>& recentModel);

  // Deletes every message with its parts, every receipt and every recent chat in one write;
  // contacts and cards stay.
  void deleteAllMessages();
  // True when a message is stored that is not deleted and not in the not-acknowledged state.
  bool isMessageAvailable();

  // The profile a restored recent chat of `jid` is shown with: none for a group or a JID of
  // another domain; the stored one; else a new roster contact named `name` (the user id when
  // empty), saved as needing a profile fetch.
  virtual std::optional<ProfileDetails> getProfileForRestore(const std::string& jid, const std::string& name);

 private:
  bool restoreMessage(const BackupMessage& message);
  bool restoreRecent(const BackupRecentChat& recent);
};

}  // namespace quorvane
