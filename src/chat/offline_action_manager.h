// The queue of actions taken while offline.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().offlineManager()).
#pragma once

namespace quorvane {

class OfflineActionManager {
 public:
  OfflineActionManager() = default;
};

}  // namespace quorvane
