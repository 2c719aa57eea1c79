// The store of busy texts (UserBusyStatus rows): the texts the user can choose for the automatic
// busy reply and which one is current. Handed out as BusyStatus records.
//
// Keeps no state: every operation runs on the caller's thread with its own database instance
// (QorDatabaseController::getDatabaseInstance()); when the database cannot be opened it logs and
// answers its empty value (an empty list, the empty text, false, nothing done). Texts are compared
// exactly. Each change is one write transaction; a duplicate check runs inside the write that
// adds, so two threads cannot add the same text.
// The database controller makes the single instance (QorDatabaseController::shared().userBusyStatusManager()).
#pragma once

#include <string>
#include <vector>

#include "database/database_instance.h"
#include "quorvane/status_records.h"

namespace quorvane {

class UserBusyStatusManager {
 public:
  UserBusyStatusManager() = default;

  // Adds a row with the record's text and current flag (its id is not used). False when the text
  // is absent, already stored, or the write does not commit.
  bool saveBusyStatus(const BusyStatus& status);
  // Stores each record in order, only when the table holds no row at all.
  void addDefaultBusyStatuses(const std::vector<BusyStatus>& defaults);
  // The defaults stored first when the table is empty; then every row in store order.
  std::vector<BusyStatus> getBusyStatusList(const std::vector<BusyStatus>& defaults);
  // The first active row's text, as a record with no id and isCurrentStatus false (the reply
  // needs only the text); the empty text when no row is active.
  BusyStatus getMyBusyStatus();
  // Deletes the row with this id (24 hexadecimal digits, exact); deleting the active row leaves
  // none active.
  void deleteBusyStatus(const std::string& statusId);
  // Inside the caller's open write on `db`: the active row (if any) is made inactive, then the row
  // with exactly this text becomes active, or a new active row with the text is added.
  void setMyBusyStatus(DatabaseInstance& db, const std::string& text);
};

}  // namespace quorvane
