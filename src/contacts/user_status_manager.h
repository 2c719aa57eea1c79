// The store of the user's saved profile-status texts (UserStatus rows), handed out as
// ProfileStatus records. Local only: nothing here talks to a server.
//
// Keeps no state: every operation runs on the caller's thread with its own database instance
// (QorDatabaseController::getDatabaseInstance()). When the database cannot be opened it logs and
// answers its empty value: an empty list, no value, or (false, "DB readWriteError"). Status ids
// are the rows' identifiers as 24 lower-case hexadecimal digits, compared exactly (an id in any
// other form finds nothing). A write that does not commit answers (false, "DB readWriteError").
// The database controller makes the single instance (QorDatabaseController::shared().userStatusManager()).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/database_instance.h"
#include "database/stored_rows.h"
#include "quorvane/status_records.h"

namespace quorvane {

class UserStatusManager {
 public:
  UserStatusManager() = default;

  // Every row in store order.
  std::vector<ProfileStatus> getAllStatus();
  std::optional<ProfileStatus> getStatus(const std::string& statusId);
  std::optional<UserStatus> findStatusRow(const std::string& statusId);
  // Checks in this order: database, empty id ("statusId is empty"), empty text ("statusText is
  // empty"), no row ("Status not found to given <id>"). Sets the text and the current flag (absent
  // counts as false) inside the caller's open write transaction, else in one of its own; other
  // rows keep theirs. (true, "Update Success").
  std::pair<bool, std::string> updateStatus(const std::string& statusId, const std::string& statusText,
                                            std::optional<bool> currentStatus);
  // Checks: database, empty id ("Status Id is empty"), no row. (true, "Delete Success").
  std::pair<bool, std::string> deleteStatus(const std::string& statusId);

  // Write steps for callers that run them inside their own writeData: add a new row (a row whose
  // id is already stored is kept and the new one dropped), delete a row.
  static void addStatusRow(DatabaseInstance& db, UserStatus& row);
  static void deleteStatusRow(DatabaseInstance& db, const UserStatus& row);

  static ProfileStatus profileStatus(const UserStatus& row);
};

}  // namespace quorvane
