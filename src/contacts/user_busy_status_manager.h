// The store of busy-status texts.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().userBusyStatusManager()).
#pragma once

namespace quorvane {

class UserBusyStatusManager {
 public:
  UserBusyStatusManager() = default;
};

}  // namespace quorvane
