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
//
// The stores of this layer (messages, recent chats, receipts) are made with the controller. The
// stores of the feature layers above (contacts, groups, chat, account, history, ...) are made on
// first use through store<T>(), so this layer never includes their headers: their accessors below
// are templates whose type is completed by the caller, which includes the store's own header.
// A feature that adds a store adds one accessor line here.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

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

  // The stores of this layer; made with the controller, never replaced.
  MessageManager& messageManager() const { return *messageManager_; }
  RecentManager& recentManager() const { return *recentManager_; }
  ReceiptsManager& receiptsManager() const { return *receiptsManager_; }

  // The feature stores: each made once, on first use (also when several threads ask at the same
  // time), and never replaced. T must be default-constructible.
  template <class T>
  T& store() const {
    return *static_cast<T*>(storeSlot(std::type_index(typeid(T)), [] {
      return std::shared_ptr<void>(std::make_shared<T>());
    }));
  }
  template <class T = UserStatusManager> T& userStatusManager() const { return store<T>(); }
  template <class T = UserBusyStatusManager> T& userBusyStatusManager() const { return store<T>(); }
  template <class T = RosterManager> T& rosterManager() const { return store<T>(); }
  template <class T = UserPrivacyManager> T& userPrivacyManager() const { return store<T>(); }
  template <class T = GroupMemberManager> T& groupMemberManager() const { return store<T>(); }
  template <class T = OfflineActionManager> T& offlineManager() const { return store<T>(); }
  template <class T = WebLoginManager> T& webLoginManager() const { return store<T>(); }
  template <class T = ChatTagsManager> T& chatTagsManager() const { return store<T>(); }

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
  void* storeSlot(std::type_index type, std::shared_ptr<void> (*make)()) const;

  mutable std::mutex mutex_;  // guards delegate_ and configuration_
  std::shared_ptr<QorDatabaseControllerDelegate> delegate_;
  std::unique_ptr<MessageManager> messageManager_;
  std::unique_ptr<RecentManager> recentManager_;
  std::unique_ptr<ReceiptsManager> receiptsManager_;
  database::DatabaseConfiguration configuration_;
  mutable std::mutex storesMutex_;  // guards stores_
  mutable std::unordered_map<std::type_index, std::shared_ptr<void>> stores_;
};

}  // namespace quorvane
