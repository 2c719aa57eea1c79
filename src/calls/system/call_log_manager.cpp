// CallLogManager: recording, counters, queries and deletion over the call-log database. The
// conversion into the host's records is in call_log_manager_entries.cpp; the server operations
// are CallLogSync's (call_log_sync.cpp).
#include "quorvane/call_log_manager.h"

#include <algorithm>

#include "calls/system/call_database_controller.h"
#include "calls/system/call_log_sync.h"
#include "calls/system/realm_call_log.h"
#include "database/database_utils_values.h"
#include "platform/debug_print.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

constexpr char kMissedCall[] = "MissedCall";
constexpr char kLastMissedCallTime[] = "LastMissedCallTime";

database::SqlValue keyOf(const RealmCallLog& row) { return database::primaryKeyValue(row); }

// Rows newest call time first; equal times keep the database's order.
void sortNewestFirst(std::vector<RealmCallLog>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RealmCallLog& a, const RealmCallLog& b) { return a.callTime > b.callTime; });
}

// Merges `incoming` into the stored row of its call id inside the open write transaction: the
// stored row takes the fields `copy` copies, a new id is inserted whole.
template <class Copy>
void mergeRow(DatabaseInstance& db, const RealmCallLog& incoming, Copy copy) {
  auto stored = db.object<RealmCallLog>(keyOf(incoming));
  RealmCallLog target = stored ? std::move(*stored) : incoming.unsavedCopy();
  copy(target, incoming);
  db.add(target);
}

}  // namespace

// ---- recording ----

void CallLogManager::saveCallLog(const RealmCallLog& row) {
  auto db = CallDatabaseController::openInstance();
  if (!db) return;
  db->writeData([&] {
    // The device's only record of the call until it is uploaded: it survives a power loss.
    db->requireFlush();
    mergeRow(*db, row, [](RealmCallLog& target, const RealmCallLog& r) {
      // A call that started keeps its times and state: a late or forged calling payload for its
      // room (a row built with no start) never sets it back to a call that never connected.
      if (target.startTime == 0 || r.startTime != 0) {
        target.startTime = r.startTime;
        target.endTime = r.endTime;
        target.callState = r.callState;
      }
      target.callMode = r.callMode;
      target.userList = r.userList;
      target.callType = r.callType;
    });
  });
}

void CallLogManager::saveServerCallLogs(const std::vector<RealmCallLog>& rows) {
  if (rows.empty()) return;
  auto db = CallDatabaseController::openInstance();
  if (!db) return;
  db->writeData([&] {
    for (const auto& row : rows) {
      mergeRow(*db, row, [](RealmCallLog& target, const RealmCallLog& r) {
        target.callTime = r.callTime;
        target.startTime = r.startTime;
        target.endTime = r.endTime;
        target.callState = r.callState;
      });
    }
  });
}

std::vector<RealmCallLog> CallLogManager::getMissedCallLogs() {
  auto db = CallDatabaseController::openInstance();
  if (!db) return {};
  auto rows = db->objects<RealmCallLog>(database::Query("\"callState\" = ?1", {std::string(kMissedCall)})
                                            .orderBy("\"callTime\" DESC"));
  return rows;
}

std::int64_t CallLogManager::getMissedCallCount() {
  double threshold = 0;
  if (auto text = QorCallUtils::sharedInstance()->getConfigUserDefault(kLastMissedCallTime)) {
    threshold = DatabaseUtils::timeValue(*text).value_or(0);
  }
  const auto rows = getMissedCallLogs();
  return std::count_if(rows.begin(), rows.end(), [&](const RealmCallLog& r) { return !(r.callTime < threshold); });
}

std::int64_t CallLogManager::getUnreadMissedCallCount() { return QorDefaults::unreadMissedCallCount(); }

void CallLogManager::resetUnreadMissedCallCount() { QorDefaults::setUnreadMissedCallCount(0); }

void CallLogManager::logProfileFetching(bool fetched) {
  qorPrint(std::string("#CL profile fetching ") + (fetched ? "true" : "false"));
}

// ---- the server's call history ----

void CallLogManager::getCallLogs(std::int64_t pageNumber, bool isForegroundSync, QorCompletion completionHandler) {
  calls::CallLogSync::list(weak_from_this(), pageNumber, isForegroundSync, std::move(completionHandler), 0);
}

void CallLogManager::syncCallLogs(QorCompletion completionHandler) {
  calls::CallLogSync::upload(weak_from_this(), std::move(completionHandler), 0);
}

void CallLogManager::deleteCallLog(const std::optional<std::string>& callLogId, QorCompletion completionHandler) {
  calls::CallLogSync::remove(weak_from_this(), callLogId, std::move(completionHandler), 0);
}

// ---- queries and deletion ----

void CallLogManager::removeInvalidCallLogs() {
  auto db = CallDatabaseController::openInstance();
  if (!db) return;
  db->writeData([&] { db->removeAll<RealmCallLog>(database::Query("\"callId\" IS NULL OR \"toUser\" IS NULL")); });
}

std::vector<CallLog> CallLogManager::getAllCallLogs() {
  auto db = CallDatabaseController::openInstance();
  if (!db) return {};
  removeInvalidCallLogs();
  auto rows = db->objects<RealmCallLog>();
  sortNewestFirst(rows);
  return convertToCallLogs(rows);
}

std::vector<RealmCallLog> CallLogManager::getCallLogsBySyncStatus(bool isLogSync) {
  auto db = CallDatabaseController::openInstance();
  if (!db) return {};
  removeInvalidCallLogs();
  return db->objects<RealmCallLog>(
      database::Query("\"isLogSync\" = ?1", {database::sqlBool(isLogSync)}).orderBy("\"callTime\" DESC"));
}

void CallLogManager::updatecallLog(const AnyList&) {
  auto db = CallDatabaseController::openInstance();
  if (!db) return;
  // Each stored row in a write of its own; a failed one is logged and the others go on.
  for (auto& row : db->objects<RealmCallLog>()) {
    db->writeData([&] {
      auto target = db->reread(row);
      if (!target) return;
      target->isLogSync = true;
      db->add(*target);
    });
  }
}

void CallLogManager::deleteCallLogs() {
  auto db = CallDatabaseController::openInstance();
  if (!db) return;
  db->writeData([&] { db->removeAll<RealmCallLog>(); });
}

void CallLogManager::removeCallLog(const RealmCallLog& row) {
  auto db = CallDatabaseController::openInstance();
  if (!db) return;
  db->writeData([&] { db->remove(row); });
}

void CallLogManager::clearAllCallLogs(const std::string& lastcalllogId) {
  auto db = CallDatabaseController::openInstance();
  if (!db) return;
  db->writeData([&] {
    auto rows = db->objects<RealmCallLog>();  // database order
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RealmCallLog& a, const RealmCallLog& b) { return a.callTime < b.callTime; });
    auto match = std::find_if(rows.begin(), rows.end(),
                              [&](const RealmCallLog& r) { return r.callId && *r.callId == lastcalllogId; });
    const auto end = match == rows.end() ? rows.end() : match + 1;
    for (auto it = rows.begin(); it != end; ++it) db->remove(*it);
  });
}

void CallLogManager::clearCalllog(const std::optional<std::string>&, bool deleteAll, const std::string& lastcalllogId,
                                  const std::vector<std::string>& calllogIds) {
  if (deleteAll) {
    clearAllCallLogs(lastcalllogId);
    if (auto delegate = CallManagerState::callLogDelegate()) delegate->clearAllCallLog();
    return;
  }
  for (const auto& id : calllogIds) {
    auto stored = RealmCallLog::fetch(id);
    if (!stored) continue;
    removeCallLog(*stored);
    if (auto delegate = CallManagerState::callLogDelegate()) delegate->deleteCallLogs(id);
  }
}

}  // namespace quorvane
