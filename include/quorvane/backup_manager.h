// Backup and restore of the chat store: every stored message (with its parts and a receipt) and
// every recent chat as one text file of JSON lines (quorvane/backup_records.h), and the way back
// into the store. Code: src/backup/.
//
// Files: the working copy "Backup_<user>.txt" in the folder "Backup" of the base folder
// (QorUtils::getGroupContainerIDPath() as it was when the manager was made), and, after each
// completed backup, the local copy of the same name in "LocalBackup" of Documents; both
// owner-only. A backup writes a temporary file beside the working copy and renames it over the
// working copy only after its last record: a failed or cancelled backup leaves the previous file
// as it was.
//
// Threads: the backup's walk and file writes and the restore's reading run on the serial queue
// "backupBackgroundQueue", one run after the other in the order started. The delegates are
// called on the queues the operations name (the main queue, "backupBackgroundQueue" or the
// caller's thread); a host must accept calls on each of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvane {

class BackupEventDelegate {
 public:
  virtual ~BackupEventDelegate() = default;
  // The share of records written, as "%.0f" of the percentage (main queue; sent when the text
  // changes, so at most 101 times a run); completedSize is always "".
  virtual void backupProgressDidReceive(const std::string& completedCount, const std::string& completedSize) = 0;
  // The backup completed: the working copy's absolute "file://" URL text (main queue).
  virtual void backupDidFinish(const std::string& fileUrl) = 0;
  // "Please check your internet connection to initiate backup" (main queue), "No messages
  // available" ("backupBackgroundQueue"), "Unable to write data to file" (the file could not be
  // written or put in place; main queue), "Invalid backup file" (the user name is not one plain
  // file name; main queue).
  virtual void backupDidFailed(const std::string& errorMessage) = 0;
};

class RestoreEventDelegate {
 public:
  virtual ~RestoreEventDelegate() = default;
  // After a restored record (main queue; sent when the percentage text changes): completedCount
  // is records restored ÷ records the file announces, completedPercentage its "%.0f" percentage,
  // completedSize always "".
  virtual void restoreProgressDidReceive(double completedCount, const std::string& completedPercentage,
                                         const std::string& completedSize) = 0;
  // The file's end marker was reached and the contacts marked for a profile fetch were asked for
  // (main queue).
  virtual void restoreDidFinish() = 0;
  // "File not available" (no such file; the caller's thread, before restoreMessages returns),
  // "Invalid backup file" (another name than the user's backup file: main queue, 0.5 s later; a
  // first line other than "QuorvaneSDK": "backupBackgroundQueue"), "Restore failed invaild or broken
  // file" (a record line that does not read as its record, or a line that is not UTF-8 or too long:
  // main queue; the restore ends there, the records before it stay).
  virtual void restoreDidFailed(const std::string& errorMessage) = 0;
};

class BackupManager {
 public:
  static BackupManager& shared();
  // The library uses shared(); separate instances are for tests. Takes the base folder now.
  BackupManager();
  ~BackupManager();
  BackupManager(const BackupManager&) = delete;
  BackupManager& operator=(const BackupManager&) = delete;

  // Held strongly; any thread.
  std::shared_ptr<BackupEventDelegate> backupDelegate() const;
  void setBackupDelegate(std::shared_ptr<BackupEventDelegate> delegate);
  std::shared_ptr<RestoreEventDelegate> restoreDelegate() const;
  void setRestoreDelegate(std::shared_ptr<RestoreEventDelegate> delegate);

  // Starts a backup 0.8 s later on the main queue and returns: it needs the network
  // (NetStatus::shared()), then walks the store on "backupBackgroundQueue". Clears an earlier
  // cancel. The setting "isBackupInProgress" is true from the first record handled until the run
  // ends (completed, failed or cancelled).
  void startBackup();
  // Deletes every message with its parts, every receipt and every recent chat, on this thread.
  void removeAllMessages();
  // Restores the backup file at `url` (a path): its name must be the current user's backup file
  // name; records already stored are skipped. Returns at once.
  void restoreMessages(const std::filesystem::path& url);
  // Stops the backup under way: it writes nothing more, keeps the previous file and reports
  // nothing.
  void cancelBackup();

  // value ÷ percentageVal × 100: 0 of 0 gives 100; a positive value of 0 gives infinity.
  static double calculatePercentage(std::int64_t value, std::int64_t percentageVal);
  // value ÷ percentageVal.
  static double calculateProgress(std::int64_t value, std::int64_t percentageVal);

  // The working copy's path (its folder created when missing), whether or not a backup was made;
  // no value without a base folder, when the folder cannot be made, or when the user name is not
  // one plain file name.
  std::optional<std::filesystem::path> getBackupFilePath();
  // Whether a message is stored that is not deleted and not in the not-acknowledged state.
  bool checkIfMessageAvailable();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane
