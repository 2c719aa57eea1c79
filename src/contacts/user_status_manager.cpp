/*
 * Reads, changes and deletes saved profile-status rows and reports each change as a success flag
 * with a message. Changes first find the row outside a transaction, so a missing id is answered
 * without a write, and then act in a transaction whose failed commit becomes the database error.
 * The read calls turn rows into ProfileStatus records through one shared conversion.
 */
#include "contacts/user_status_manager.h"

#include "database/store_support.h"
#include "quorvane/qor_constants.h"

namespace quorvane {

namespace {

namespace Err = QorConstants::ErrorMessage;
namespace Ok = QorConstants::SuccessMessage;

std::pair<bool, std::string> dbFailure() { return {false, Err::dbReadWriteError}; }

}  // namespace

// The record's constructor takes only text and flag, so the id is set separately, in the text form
// that the lookups here accept.
ProfileStatus UserStatusManager::profileStatus(const UserStatus& row) {
  ProfileStatus s(row.satusText, row.isActive);
  s.id = row.statusId.stringValue();
  return s;
}

std::vector<ProfileStatus> UserStatusManager::getAllStatus() {
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<ProfileStatus> out;
  for (const auto& row : db->objects<UserStatus>()) out.push_back(profileStatus(row));
  return out;
}

std::optional<UserStatus> UserStatusManager::findStatusRow(const std::string& statusId) {
  auto db = stores::openInstance();
  if (!db) return std::nullopt;
  // The key column holds the identifier's text form; "=" on it compares exactly.
  return db->object<UserStatus>(statusId);
}

// An unopened database and an unknown id both arrive here as no row, so the caller cannot tell
// them apart.
std::optional<ProfileStatus> UserStatusManager::getStatus(const std::string& statusId) {
  auto row = findStatusRow(statusId);
  if (!row) return std::nullopt;
  return profileStatus(*row);
}

std::pair<bool, std::string> UserStatusManager::updateStatus(const std::string& statusId,
                                                             const std::string& statusText,
                                                             std::optional<bool> currentStatus) {
  auto db = stores::openInstance();
  if (!db) return dbFailure();
  if (statusId.empty()) return {false, Err::statusIdIsEmpty};
  if (statusText.empty()) return {false, Err::statusTextIsEmpty};
  auto row = db->object<UserStatus>(statusId);
  // The id is appended to the message, so the text differs per call and cannot be compared with
  // the constant alone.
  if (!row) return {false, Err::statusNotFound + statusId};
  if (!stores::commitWrite(*db, [&] {
        // The row above was read before the transaction began, so it is read again here; writing
        // the older copy back could undo another thread's change or restore a deleted row.
        auto current = db->reread(*row);
        // This leaves only the lambda: the transaction still commits and the caller is told the
        // update succeeded.
        if (!current) return;  // deleted meanwhile: nothing to change
        current->satusText = statusText;
        // A caller that changes only the text of the current status must pass true, or the row
        // stops being current.
        current->isActive = currentStatus.value_or(false);
        db->add(*current);
      }))
    return dbFailure();
  return {true, Ok::updateSuccess};
}

std::pair<bool, std::string> UserStatusManager::deleteStatus(const std::string& statusId) {
  auto db = stores::openInstance();
  if (!db) return dbFailure();
  if (statusId.empty()) return {false, Err::statusIdEmpty};
  auto row = db->object<UserStatus>(statusId);
  if (!row) return {false, Err::statusNotFound + statusId};
  if (!stores::commitWrite(*db, [&] { deleteStatusRow(*db, *row); })) return dbFailure();
  return {true, Ok::deleteSuccess};
}

void UserStatusManager::addStatusRow(DatabaseInstance& db, UserStatus& row) { db.add(row); }

void UserStatusManager::deleteStatusRow(DatabaseInstance& db, const UserStatus& row) {
  db.remove(row);
}

}  // namespace quorvane
