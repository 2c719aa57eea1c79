// The store of roster contacts with their vCards and privacy rows.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().rosterManager()).
#pragma once

namespace quorvane {

class RosterManager {
 public:
  RosterManager() = default;
};

}  // namespace quorvane
