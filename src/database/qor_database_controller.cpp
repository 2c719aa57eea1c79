/*
 * Settles where the chat database file lives, moves an old file there once, and hands out database
 * instances and stores. The constructor does the move first and builds the configuration
 * afterwards; openInstance() then works from that configuration on each call. One mutex guards the
 * delegate and the configuration, another the map of feature stores, and neither may be locked
 * twice by the same thread.
 */
#include "database/qor_database_controller.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/debug_print.h"
#include "database/database_paths.h"
#include "database/message_manager.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "database/schema_migration.h"
#include "platform/settings_suite.h"
#include "quorvane/database.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> databaseFileIn(const std::optional<fs::path>& base) {
  if (!base) return std::nullopt;
  return *base / QorConstants::dbPathExtension();
}

}  // namespace

// Nothing the constructor runs may call shared() on the same thread: re-entering the
// initialisation of a function-local static is undefined behaviour.
QorDatabaseController& QorDatabaseController::shared() {
  // Never destroyed: queue work still storing while the process exits goes on using it.
  static auto* controller = new QorDatabaseController();
  return *controller;
}

QorDatabaseController::QorDatabaseController() {
  // This has to precede any opening of the database: a file already present at the destination
  // makes the copy step refuse, and the old data would stay behind in Documents.
  moveDatabaseToAppGroupIfNeeded();
  configuration_.fileURL = databaseFileIn(database::baseDirectory());
  configuration_.schemaVersion = database::kSchemaVersion;
  configuration_.migrationBlock = database::migrateSchema;
  configuration_.shouldCompactOnLaunch = database::shouldCompactDatabase;
  messageManager_ = std::make_unique<MessageManager>();
  recentManager_ = std::make_unique<RecentManager>();
  receiptsManager_ = std::make_unique<ReceiptsManager>();
}

// Defined here because the header only forward-declares the managers, and destroying a unique_ptr
// needs the complete type.
QorDatabaseController::~QorDatabaseController() = default;

// The lock is held while make() runs, so threads asking together get one object; a store's
// constructor must therefore not ask this controller for another store. The pointer stays valid as
// the map grows, since the object lives outside the map, and shared_ptr<void> still destroys it as
// its real type.
void* QorDatabaseController::storeSlot(std::type_index type, std::shared_ptr<void> (*make)()) const {
  std::lock_guard lock(storesMutex_);
  auto& slot = stores_[type];
  if (!slot) slot = make();
  return slot.get();
}

// Answers an owning copy, so the delegate outlives the caller's use of it even if it is replaced
// meanwhile.
std::shared_ptr<QorDatabaseControllerDelegate> QorDatabaseController::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void QorDatabaseController::setDelegate(std::shared_ptr<QorDatabaseControllerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

database::DatabaseConfiguration QorDatabaseController::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

void QorDatabaseController::setFileLocationForTesting(std::optional<fs::path> file) {
  database::moveFileLocation(configuration_, mutex_, std::move(file));
}

// Tries the cached instance for the path first and goes through the full opening only when there
// is none. Without a file location the path stays empty and the cache is skipped.
std::shared_ptr<DatabaseInstance> QorDatabaseController::openInstance() const {
  std::string path;
  {
    // The lock ends with this block because configuration() below takes the same mutex, and
    // holding it until then would deadlock.
    std::lock_guard lock(mutex_);
    if (configuration_.fileURL) path = configuration_.fileURL->string();
  }
  if (!path.empty()) {
    if (auto instance = database::cachedInstance(path)) return instance;
  }
  std::string error;
  auto instance = database::openDatabase(configuration(), &error);
  if (!instance) database::dbLog("#qor-chat", "Failed to get database instance: " + error);
  return instance;
}

std::shared_ptr<DatabaseInstance> QorDatabaseController::getDatabaseInstance() { return shared().openInstance(); }

void QorDatabaseController::printDatabasePath() {
  // Asking for the path opens the database, with all that a first opening entails.
  auto db = getDatabaseInstance();
  std::printf("Quorvane chat database path: %s\n", db ? db->path().c_str() : "(none)");
  std::fflush(stdout);
}

// ---- the move into the application-group container ----

void QorDatabaseController::createDatabaseDirectoryIfNeeded() {
  auto base = database::baseDirectory();
  if (!base) return;
  fs::path dir = *base / database::databaseDirectoryName();
  std::error_code ec;
  if (fs::exists(dir, ec)) return;
  // Only the last folder of the path is made, for its owner alone; a missing parent makes mkdir
  // fail, which is logged and does not stop the caller.
  if (::mkdir(dir.c_str(), 0700) == 0) {
    qorPrint("#qor-chat created the database directory " + dir.string());
  } else {
    qorPrint("#qor-chat Failed to create file: " + std::string(std::strerror(errno)));
  }
}

bool QorDatabaseController::oldDatabaseExistsInDocuments() {
  auto docs = database::documentsDirectory();
  std::error_code ec;
  return docs && fs::exists(*docs / QorConstants::dbPathExtension(), ec);
}

// True only when the copy was completed. The caller deletes the old folder on that answer, so
// every other outcome has to be false.
bool QorDatabaseController::copyOldDatabaseToAppGroup() {
  auto docs = database::documentsDirectory();
  auto container = database::appGroupContainer();
  if (!docs || !container) return false;
  fs::path source = *docs / QorConstants::dbPathExtension();
  fs::path destination = *container / QorConstants::dbPathExtension();
  std::error_code ec;
  if (!fs::exists(source, ec)) return false;
  // A database already in the container is live data: it is never replaced, and the old file
  // stays where it is.
  if (fs::exists(destination, ec)) {
    database::dbLog("#qor-chat", "a database exists in the container; the one in Documents is kept, not copied");
    return false;
  }
  std::string error;
  if (!database::copyDatabaseFile(source.string(), destination.string(), &error)) {
    database::dbLog("#qor-chat", "copying the database into the container failed: " + error);
    return false;
  }
  return true;
}

void QorDatabaseController::removeOldDatabaseDirectory() {
  auto docs = database::documentsDirectory();
  if (!docs) return;
  fs::path dir = *docs / database::databaseDirectoryName();
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  // Takes the folder with everything in it, so it may run only after a successful copy.
  fs::remove_all(dir, ec);
  if (ec) qorPrint("Unable to remove existing DB");
}

// Without a suite name, or after a copy, the flag becomes false; when Documents holds no old file
// it becomes true. So a run that moves the file records false, and a later run that finds none
// there records true.
void QorDatabaseController::moveDatabaseToAppGroupIfNeeded() {
  createDatabaseDirectoryIfNeeded();
  auto suite = platform::SettingsSuite::forAppGroup(QorConstants::suiteName());
  auto setFlag = [&](bool value) {
    if (suite) suite->setBool(QorConstants::didMigrateToAppGroups, value);
  };
  if (database::trimmedSuiteName().empty()) {
    setFlag(false);
    return;
  }
  if (!oldDatabaseExistsInDocuments()) {
    setFlag(true);
    return;
  }
  // A failed or refused copy ends here with the flag and the old files as they were, so the next
  // controller made tries again.
  if (!copyOldDatabaseToAppGroup()) return;
  setFlag(false);
  removeOldDatabaseDirectory();
  QorDefaults::migrateQorDefaults();
}

void hardDeleteAllTable() {
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) {
    qorPrint(QorConstants::ErrorMessage::databaseError);
    return;
  }
  db->writeData([&] { db->deleteAll(); });
}

}  // namespace quorvane
