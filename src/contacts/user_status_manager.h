// The store of the user's saved profile-status texts.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().userStatusManager()).
#pragma once

namespace quorvane {

class UserStatusManager {
 public:
  UserStatusManager() = default;
};

}  // namespace quorvane
