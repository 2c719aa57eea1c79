// The recent-chat store.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().recentManager()).
#pragma once

namespace quorvane {

class RecentManager {
 public:
  RecentManager() = default;
};

}  // namespace quorvane
