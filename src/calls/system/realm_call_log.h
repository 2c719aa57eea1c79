// RealmCallLog: one stored call-log row of the call-log database (CallDatabaseController), one row
// per call, keyed by the call's room id. Times are doubles of microseconds since 1970
// (QorCallUtils::generateTimestamp()), in rows built here and in rows from the server alike.
//
//   auto row = RealmCallLog::makeCallLog(roomId, from, to, now, 0, 0, "ios", "audio",
//                                        "OutgoingCall", "onetoone", users, std::nullopt);
//   CallLogManager::saveCallLog(row);           // quorvane/call_log_manager.h
//
// A row from fetch() belongs to the calling thread's database instance; a row from makeCallLog()
// is unsaved and may be handed to another thread. Code: realm_call_log.cpp.
#pragma once

#include <optional>
#include <string>

#include "database/object_schema.h"

namespace quorvane {

class RealmCallLog : public StoredObject {
 public:
  // The caller device of every row built on this device (peers and the server's call history read
  // it as the kind of client that wrote the row).
  static constexpr const char* kCallerDevice = "ios";

  // The stored fields, in the table's column order, with a new row's values.
  std::optional<std::string> callId;        // primary key: the call's room id
  std::optional<std::string> fromUser;      // who placed the call
  std::optional<std::string> toUser;        // who was called (several JIDs joined with ",")
  std::optional<std::string> callerDevice;  // "ios" for every row built on this device
  std::optional<std::string> callType;      // "audio" / "video"
  double callTime = 0;                      // placed or came in
  double startTime = 0;                     // answered (0: never connected)
  double endTime = 0;                       // ended (0: not ended)
  std::optional<std::string> callState;     // "IncomingCall" / "OutgoingCall" / "MissedCall"
  std::optional<std::string> callMode;      // "onetoone" / "onetomany" / "manytomany"
  std::optional<std::string> userList;      // the participants' JIDs joined with ","
  std::optional<std::string> sessionStatus;  // stored, never read or written by the library
  std::optional<std::string> groupId;       // the group of a call made in a group
  std::string customData;                   // stored, never read or written by the library
  bool isLogSync = false;                   // came from the server or was uploaded to it

  // The stored row whose callId equals the id (an absent id looks for the row whose id is "",
  // never for one without an id), or nothing (also when the database cannot be opened).
  static std::optional<RealmCallLog> fetch(const std::optional<std::string>& callId);
  static std::optional<RealmCallLog> fetch(const std::string& callId) {
    return fetch(std::optional<std::string>(callId));
  }
  static std::optional<RealmCallLog> fetch(const char* callId) { return fetch(std::string(callId)); }

  // An unsaved row ready for CallLogManager::saveCallLog. For a stored call: a copy of the stored
  // row with the new type, state, start and end times, mode, user list and group id (cleared when
  // absent); its id, users, caller device, call time, session status, custom data and sync mark
  // stay. Otherwise a new row of the arguments (no session status, "" custom data, not synced).
  static RealmCallLog makeCallLog(const std::optional<std::string>& callId, const std::string& fromUser,
                                  const std::optional<std::string>& toUser, double callTime, double startTime,
                                  double endTime, const std::string& callerDevice, const std::string& callType,
                                  const std::string& callState, const std::string& callMode,
                                  const std::string& userList, const std::optional<std::string>& groupId);

  // The row's fields without its stored identity (a copy that saving would insert, not update).
  RealmCallLog unsavedCopy() const;
};

namespace database {
template <>
struct RowSchema<RealmCallLog> {
  using R = RealmCallLog;
  static constexpr const char* name = "RealmCallLog";
  static constexpr auto columns = std::make_tuple(
      primaryKey("callId", &R::callId), field("fromUser", &R::fromUser), field("toUser", &R::toUser),
      field("callerDevice", &R::callerDevice), field("callType", &R::callType), field("callTime", &R::callTime),
      field("startTime", &R::startTime), field("endTime", &R::endTime), field("callState", &R::callState),
      field("callMode", &R::callMode), field("userList", &R::userList), field("sessionStatus", &R::sessionStatus),
      field("groupId", &R::groupId), field("customData", &R::customData), field("isLogSync", &R::isLogSync));
};
}  // namespace database

}  // namespace quorvane
