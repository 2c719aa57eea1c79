// CallDatabaseController: the call-log database, a SQLite file of its own ("CallRealm/default.realm"
// under the application-group container when one is configured, else under Documents) holding
// one table, RealmCallLog, at schema version 1 (its migration step does nothing).
//
//   auto db = CallDatabaseController::openInstance();   // per operation, on this thread
//   if (!db) return {};                                 // logged; the operation's empty result
//   db->writeData([&] { db->add(row); });
//
// One controller per process, made on first use (CallSDK::Builder's buildAndInitialize(),
// CallManager::initCallSDK(), any call-log operation), from any thread. Making it creates the
// folder "CallRealm" (0700) and moves a call-log database left in Documents by an earlier version
// into the container once: only while the container holds none (a container file is never
// replaced), copied with its write-ahead log and removed from Documents only after a good copy.
// The app and the host's notification extension may both write the file; SQLite serialises
// their transactions. Code: call_database_controller.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "database/database_configuration.h"
#include "database/database_instance.h"

namespace quorvane {

class CallDatabaseController {
 public:
  static CallDatabaseController& shared();

  // Runs the making steps (folder, move from Documents, configuration). The library uses
  // shared(); tests make their own to watch the steps.
  CallDatabaseController();

  // The configuration of the call-log file, fixed when the controller is made.
  database::DatabaseConfiguration configuration() const;

  // The calling thread's instance of the call-log database, or nullptr when it cannot be opened
  // (logged: the database is unavailable, then that the operation on it failed).
  static std::shared_ptr<DatabaseInstance> openInstance();

  // Points the controller at another file (tests: a fresh file each, or one that cannot open).
  void setFileLocationForTesting(std::optional<std::filesystem::path> file);

 private:
  mutable std::mutex mutex_;  // guards configuration_ (changed only by tests)
  database::DatabaseConfiguration configuration_;
};

}  // namespace quorvane
