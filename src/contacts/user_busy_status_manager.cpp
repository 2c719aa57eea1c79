/*
 * Keeps the list of busy texts and the mark of the current one in UserBusyStatus rows. Adding and
 * activating both look a text up before creating a row, so a known text is reused instead of
 * doubled. Adding opens its own transaction, while activating works inside one the caller has
 * already opened on the instance it passes.
 */
#include "contacts/user_busy_status_manager.h"

#include "database/store_support.h"
#include "database/stored_rows.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

std::optional<UserBusyStatus> firstWithText(DatabaseInstance& db, const std::string& text) {
  auto rows = db.objects<UserBusyStatus>(database::Query("\"busyStatusText\" = ?", {text}).limit(1));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<UserBusyStatus> firstActive(DatabaseInstance& db) {
  auto rows = db.objects<UserBusyStatus>(database::Query("\"isActive\" = 1").limit(1));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

UserBusyStatus newRow(const std::string& text, bool active) {
  UserBusyStatus row;
  row.busyStatusText = text;
  row.savedTime = QorUtils::getTimeInMillis();
  row.isActive = active;
  return row;
}

}  // namespace

bool UserBusyStatusManager::saveBusyStatus(const BusyStatus& status) {
  if (!status.status) return false;  // every stored row has a text
  auto db = stores::openInstance();
  if (!db) return false;
  bool added = false;
  const bool committed = stores::commitWrite(*db, [&] {
    if (firstWithText(*db, *status.status)) return;
    auto row = newRow(*status.status, status.isCurrentStatus);
    db->add(row);
    added = true;
  });
  // Both flags are needed: added stays true when the commit fails afterwards, and a commit with a
  // duplicate text adds nothing.
  return committed && added;
}

void UserBusyStatusManager::addDefaultBusyStatuses(const std::vector<BusyStatus>& defaults) {
  auto db = stores::openInstance();
  if (!db) return;
  if (db->count<UserBusyStatus>() > 0) return;
  // Each default is a separate write through the duplicate check, so a text listed twice is stored
  // once and a record without text is skipped.
  for (const auto& status : defaults) saveBusyStatus(status);
}

std::vector<BusyStatus> UserBusyStatusManager::getBusyStatusList(const std::vector<BusyStatus>& defaults) {
  // Runs before the read below, so a first call on an empty table already returns the defaults.
  addDefaultBusyStatuses(defaults);
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<BusyStatus> out;
  for (const auto& row : db->objects<UserBusyStatus>()) {
    BusyStatus s;
    s.id = row.statusId.stringValue();
    s.status = row.busyStatusText;
    s.isCurrentStatus = row.isActive;
    out.push_back(std::move(s));
  }
  return out;
}

BusyStatus UserBusyStatusManager::getMyBusyStatus() {
  auto db = stores::openInstance();
  if (!db) return BusyStatus("", false);
  auto active = firstActive(*db);
  return BusyStatus(active ? active->busyStatusText.value_or("") : "", false);
}

void UserBusyStatusManager::deleteBusyStatus(const std::string& statusId) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] { db->removeAll<UserBusyStatus>(database::Query("\"statusId\" = ?", {statusId})); });
}

void UserBusyStatusManager::setMyBusyStatus(DatabaseInstance& db, const std::string& text) {
  // Clearing comes before setting. If "Busy" is active and is chosen again, it is cleared here and
  // set again below; in the reverse order this lookup could find the newly activated row and
  // switch it off.
  if (auto active = firstActive(db)) {
    active->isActive = false;
    db.add(*active);
  }
  if (auto row = firstWithText(db, text)) {
    row->isActive = true;
    db.add(*row);
    return;
  }
  // Reached only when no row has the text; the new row starts active, so no second write is
  // needed.
  auto row = newRow(text, true);
  db.add(row);
}

}  // namespace quorvane
