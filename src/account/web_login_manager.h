// The store of web-login sessions.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().webLoginManager()).
#pragma once

namespace quorvane {

class WebLoginManager {
 public:
  WebLoginManager() = default;
};

}  // namespace quorvane
