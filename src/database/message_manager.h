// The message store.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().messageManager()).
#pragma once

namespace quorvane {

class MessageManager {
 public:
  MessageManager() = default;
};

}  // namespace quorvane
