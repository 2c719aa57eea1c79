// The receipt store: per-recipient receipts of sent messages and the receipts still owed for received ones.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().receiptsManager()).
#pragma once

namespace quorvane {

class ReceiptsManager {
 public:
  ReceiptsManager() = default;
};

}  // namespace quorvane
