// The privacy store.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().userPrivacyManager()).
#pragma once

namespace quorvane {

class UserPrivacyManager {
 public:
  UserPrivacyManager() = default;
};

}  // namespace quorvane
