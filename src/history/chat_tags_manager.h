// The store of chat tags.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().chatTagsManager()).
#pragma once

namespace quorvane {

class ChatTagsManager {
 public:
  ChatTagsManager() = default;
};

}  // namespace quorvane
