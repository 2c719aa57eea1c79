// The group-member store.
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() and writes through writeData. The database
// controller makes the single instance (QorDatabaseController::shared().groupMemberManager()).
#pragma once

namespace quorvane {

class GroupMemberManager {
 public:
  GroupMemberManager() = default;
};

}  // namespace quorvane
