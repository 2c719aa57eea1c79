/*
 * Looks up a call's stored row by id and builds the row that a later save writes. makeCallLog()
 * asks fetch() first: a hit is detached with unsavedCopy() and given the new values, a miss fills
 * a fresh row, so the caller gets an unsaved row either way. Nothing here writes to the database.
 */
#include "calls/system/realm_call_log.h"

#include "calls/system/call_database_controller.h"
#include "quorvane/qor_log.h"

namespace quorvane {

std::optional<RealmCallLog> RealmCallLog::fetch(const std::optional<std::string>& callId) {
  auto db = CallDatabaseController::openInstance();
  if (!db) return std::nullopt;
  auto rows = db->objects<RealmCallLog>(database::Query("\"callId\" = ?1", {callId.value_or("")}).limit(1));
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

RealmCallLog RealmCallLog::unsavedCopy() const {
  RealmCallLog copy = *this;
  // The cast limits the assignment to the base part, so the fields declared in RealmCallLog keep
  // their copied values.
  static_cast<StoredObject&>(copy) = StoredObject();  // forgets the stored row
  return copy;
}

RealmCallLog RealmCallLog::makeCallLog(const std::optional<std::string>& callId, const std::string& fromUser,
                                       const std::optional<std::string>& toUser, double callTime, double startTime,
                                       double endTime, const std::string& callerDevice, const std::string& callType,
                                       const std::string& callState, const std::string& callMode,
                                       const std::string& userList, const std::optional<std::string>& groupId) {
  // The group id is a JID: the system log says only whether there is one.
  const char* group = groupId ? "group" : "nil";
  // The new values win even when they are 0 or empty: a row stored with startTime 500 and rebuilt
  // with startTime 0 loses the 500. A differing callTime or fromUser argument is ignored here.
  if (auto stored = fetch(callId)) {
    RealmCallLog row = stored->unsavedCopy();
    row.callType = callType;
    row.callState = callState;
    row.startTime = startTime;
    row.endTime = endTime;
    row.callMode = callMode;
    row.userList = userList;
    row.groupId = groupId;
    QorLog::DLog(std::string("#VOIP Step13 media call isVoip: ") + group);
    return row;
  }
  RealmCallLog row;
  row.callId = callId;
  row.fromUser = fromUser;
  row.toUser = toUser;
  row.callerDevice = callerDevice;
  row.callTime = callTime;
  row.callState = callState;
  row.startTime = startTime;
  row.endTime = endTime;
  row.callType = callType;
  row.callMode = callMode;
  row.userList = userList;
  row.groupId = groupId;
  QorLog::DLog("#VOIP Step12 media call isVoip: nil");
  return row;
}

}  // namespace quorvane
