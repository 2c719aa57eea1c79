#include "calls/system/call_database_controller.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "calls/system/realm_call_log.h"
#include "database/database_paths.h"
#include "platform/debug_print.h"
#include "platform/locations.h"
#include "quorvane/qor_utils_files.h"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr char kFolder[] = "CallRealm";
constexpr char kFile[] = "default.realm";
constexpr std::uint64_t kCallSchemaVersion = 1;

void callLog(const std::string& text) { database::dbLog("#qor-call", text); }

// The folder "CallRealm" under the library's base folder, made when missing (parents are not).
void createFolderIfNeeded() {
  auto base = QorUtils::getGroupContainerIDPath();
  if (!base) return;
  const fs::path folder = *base / kFolder;
  std::error_code ec;
  if (fs::exists(folder, ec)) return;
  if (::mkdir(folder.c_str(), 0700) == 0) {
    qorPrint("#qor-call created the call-log folder " + folder.string());
  } else {
    callLog(std::string("#qor-call Failed to create file: ") + std::strerror(errno));
  }
}

// A call-log database of an earlier version in Documents moves into the container: copied (its
// write-ahead log included) only while the container holds none, then removed from Documents.
// A container file is live data and is never replaced; a failed removal leaves a Documents file
// that later starts see but never copy over the container's.
void moveDocumentsFileIfNeeded() {
  if (database::trimmedSuiteName().empty()) return;
  auto docs = database::documentsDirectory();
  if (!docs) return;
  const fs::path source = *docs / kFolder / kFile;
  std::error_code ec;
  if (!fs::exists(source, ec)) return;
  auto container = database::appGroupContainer();
  if (!container) return;
  const fs::path destination = *container / kFolder / kFile;
  if (fs::exists(destination, ec)) {
    callLog("a call-log database exists in the container; the one in Documents is kept, not copied");
    return;
  }
  platform::createPrivateDirectories(destination.parent_path());
  std::string error;
  if (!database::copyDatabaseFile(source.string(), destination.string(), &error)) {
    callLog("copying the call-log database into the container failed: " + error);
    return;
  }
  bool removed = true;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = source;
    file += suffix;
    fs::remove(file, ec);
    if (ec) removed = false;
  }
  if (!removed) qorPrint("Unable to remove existing DB");
}

std::optional<fs::path> fileLocation() {
  std::optional<fs::path> base;
  if (!database::trimmedSuiteName().empty()) {
    base = database::appGroupContainer();
  } else {
    base = database::documentsDirectory();
  }
  if (!base) return std::nullopt;
  return *base / kFolder / kFile;
}

}  // namespace

CallDatabaseController& CallDatabaseController::shared() {
  static auto* controller = new CallDatabaseController();  // made once, also when threads ask at the same time
  return *controller;
}

CallDatabaseController::CallDatabaseController() {
  createFolderIfNeeded();
  moveDocumentsFileIfNeeded();
  configuration_.fileURL = fileLocation();
  configuration_.storedTypes = std::vector<database::TableInfo>{database::tableInfo<RealmCallLog>()};
  configuration_.schemaVersion = kCallSchemaVersion;
  configuration_.migrationBlock = [](database::Migration&, std::uint64_t) {};
  callLog("#qor-call  CallDatabaseController init");
}

database::DatabaseConfiguration CallDatabaseController::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

void CallDatabaseController::setFileLocationForTesting(std::optional<fs::path> file) {
  database::moveFileLocation(configuration_, mutex_, std::move(file));
}

std::shared_ptr<DatabaseInstance> CallDatabaseController::openInstance() {
  auto& controller = shared();
  std::string path;
  {
    std::lock_guard lock(controller.mutex_);
    if (controller.configuration_.fileURL) path = controller.configuration_.fileURL->string();
  }
  // The thread's open connection: no copy of the configuration on the common path.
  if (!path.empty()) {
    if (auto instance = database::cachedInstance(path)) return instance;
  }
  std::string error;
  auto instance = database::openDatabase(controller.configuration(), &error);
  if (!instance) {
    callLog("#qor-call call-log database unavailable: " + error);
    callLog("#qor-call read or write operation on the call-log database failed");
  }
  return instance;
}

}  // namespace quorvane
