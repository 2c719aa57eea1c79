// The chat database's controller: where the file lives (the application-group container, else
// Documents), its configuration (schema version 10, migration ladder, compaction rule), the
// one-time move of an old file from Documents into the container, and the per-feature stores.
//
//   auto db = QorDatabaseController::getDatabaseInstance();   // per operation, on this thread
//   if (!db) { qorPrint(QorConstants::ErrorMessage::databaseError); return {}; }
//   db->writeData([&] { db->add(row); });
//
// Creating the controller opens no database: the first getDatabaseInstance() in the process
// checks, compacts and migrates the file.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "database/database_configuration.h"
#include "database/database_instance.h"

namespace quorvane {

class UserStatusManager;
class UserBusyStatusManager;
class RosterManager;
class UserPrivacyManager;
class MessageManager;
class RecentManager;
class ReceiptsManager;
class GroupMemberManager;
class OfflineActionManager;
class WebLoginManager;
class ChatTagsManager;

class QorDatabaseControllerDelegate {
 public:
  virtual ~QorDatabaseControllerDelegate() = default;
  // A user mentioned in a message that is being stored.
  virtual void mentionUsersaveContact(const std::string& userID) = 0;
};

class QorDatabaseController {
 public:
  // Made on first use, once, even when several threads ask at the same time.
  static QorDatabaseController& shared();

  // Runs the creation steps: the move into the container when needed, the configuration, the
  // stores. Tests make their own controllers; the library uses shared().
  QorDatabaseController();
  ~QorDatabaseController();
  QorDatabaseController(const QorDatabaseController&) = delete;
  QorDatabaseController& operator=(const QorDatabaseController&) = delete;

  std::shared_ptr<QorDatabaseControllerDelegate> delegate() const;
  void setDelegate(std::shared_ptr<QorDatabaseControllerDelegate> delegate);

  // The stores; made with the controller, never replaced.
  UserStatusManager& userStatusManager() const { return *userStatusManager_; }
  UserBusyStatusManager& userBusyStatusManager() const { return *userBusyStatusManager_; }
  RosterManager& rosterManager() const { return *rosterManager_; }
  UserPrivacyManager& userPrivacyManager() const { return *userPrivacyManager_; }
  MessageManager& messageManager() const { return *messageManager_; }
  RecentManager& recentManager() const { return *recentManager_; }
  ReceiptsManager& receiptsManager() const { return *receiptsManager_; }
  GroupMemberManager& groupMemberManager() const { return *groupMemberManager_; }
  OfflineActionManager& offlineManager() const { return *offlineManager_; }
  WebLoginManager& webLoginManager() const { return *webLoginManager_; }
  ChatTagsManager& chatTagsManager() const { return *chatTagsManager_; }

  database::DatabaseConfiguration configuration() const;

  // An instance of the shared controller's database on the calling thread, or nullptr (logged)
  // when the file cannot be opened: not a database, damaged, of a newer schema, no folder.
  static std::shared_ptr<DatabaseInstance> getDatabaseInstance();
  // The same with this controller's configuration.
  std::shared_ptr<DatabaseInstance> openInstance() const;
  // Prints the database path to standard output.
  static void printDatabasePath();

  // Points this controller at another file (tests of the stores use a fresh file each).
  void setFileLocationForTesting(std::optional<std::filesystem::path> file);

 private:
  void moveDatabaseToAppGroupIfNeeded();
  void createDatabaseDirectoryIfNeeded();
  bool oldDatabaseExistsInDocuments();
  bool copyOldDatabaseToAppGroup();
  void removeOldDatabaseDirectory();

  mutable std::mutex mutex_;  // guards delegate_ and configuration_
  std::shared_ptr<QorDatabaseControllerDelegate> delegate_;
  std::unique_ptr<UserStatusManager> userStatusManager_;
  std::unique_ptr<UserBusyStatusManager> userBusyStatusManager_;
  std::unique_ptr<RosterManager> rosterManager_;
  std::unique_ptr<UserPrivacyManager> userPrivacyManager_;
  std::unique_ptr<MessageManager> messageManager_;
  std::unique_ptr<RecentManager> recentManager_;
  std::unique_ptr<ReceiptsManager> receiptsManager_;
  std::unique_ptr<GroupMemberManager> groupMemberManager_;
  std::unique_ptr<OfflineActionManager> offlineManager_;
  database::DatabaseConfiguration configuration_;
  std::unique_ptr<WebLoginManager> webLoginManager_;
  std::unique_ptr<ChatTagsManager> chatTagsManager_;
};

}  // namespace quorvane
