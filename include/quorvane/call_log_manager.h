// The call history on the device: CallLogManager lists, counts, marks and deletes the stored call
// logs, and CallLogDelegate is how the host hears that logs were cleared or deleted.
//
//   auto manager = std::make_shared<CallLogManager>();
//   for (const CallLog& log : CallLogManager::getAllCallLogs()) show(log);   // newest first
//   CallManager::setCallLogDelegate(myDelegate);                            // quorvane/call_manager.h
//   manager->clearCalllog(std::nullopt, true, lastShownId, {});
//
// Every operation runs on the caller's thread (any thread) and returns when done; each opens the
// call-log database on that thread. When the database cannot be opened the operation logs it and
// ends with its empty result (no record, 0, nothing changed). Times are microseconds since 1970.
// Make the manager with std::make_shared: the server operations hold it weakly.
// Code: src/calls/system/call_log_manager*.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/any_value.h"
#include "quorvane/call_records.h"

namespace quorvane {

class RealmCallLog;  // the stored row (library-internal)

// What the host hears about its call history. The library calls the first two on the thread of
// the operation that cleared or deleted (not moved to the main queue).
class CallLogDelegate {
 public:
  virtual ~CallLogDelegate() = default;
  // Call logs were cleared (clearCalllog with deleteAll, or a clear from another device).
  virtual void clearAllCallLog() = 0;
  // The call log of this id was deleted.
  virtual void deleteCallLogs(const std::string& callLogId) = 0;
  // Part of the protocol; the library never calls it.
  virtual void callLogUpdate(const std::string& calllogId) = 0;
};

class CallLogManager {
 public:
  CallLogManager() = default;
  virtual ~CallLogManager() = default;

  // ---- the host's operations ----

  // Every stored call log, newest call time first (rows without a call id or a called user are
  // deleted first; rows without a call id or a caller give no record).
  static std::vector<CallLog> getAllCallLogs();
  // Deletes every stored call log; tells no delegate.
  virtual void deleteCallLogs();
  // Marks every stored call log synced; the argument is not read.
  virtual void updatecallLog(const AnyList& callLogs);
  // The missed calls ("MissedCall") whose call time is at or after the time stored under
  // "LastMissedCallTime" (QorCallUtils' application-group store; every missed call when it holds
  // no number).
  static std::int64_t getMissedCallCount();
  // deleteAll: deletes the call logs up to and including lastcalllogId in call-time order (equal
  // times keep their stored order), then calls the delegate's clearAllCallLog() (also when
  // nothing was deleted). An id that is not stored, or "", deletes every call log. Otherwise
  // deletes each listed id that is stored, each followed by the delegate's deleteCallLogs(id).
  // toJid is not read.
  virtual void clearCalllog(const std::optional<std::string>& toJid, bool deleteAll,
                            const std::string& lastcalllogId, const std::vector<std::string>& calllogIds);
  // The settings store's unread missed-call counter ("unreadMissedCallCount").
  static std::int64_t getUnreadMissedCallCount();
  // Sets the counter to 0; posts nothing and leaves the badge as it is.
  static void resetUnreadMissedCallCount();

  // ---- library-internal (the rows are not visible to a host) ----

  // Merges a row: the first save of a call id inserts it whole; a later save changes exactly the
  // stored startTime, endTime, callState, callMode, userList and callType (absent copied as
  // absent). The look-up and the write are one transaction, so two saves of a new id at once
  // (two threads, or the app and the notification extension) leave one merged row.
  static void saveCallLog(const RealmCallLog& row);
  // Merges the server's rows, each in its own transaction: a stored row takes exactly callTime,
  // startTime, endTime and callState (its sync mark stays); a new row is inserted whole.
  static void saveServerCallLogs(const std::vector<RealmCallLog>& rows);
  // The rows whose callState is exactly "MissedCall", newest call time first.
  static std::vector<RealmCallLog> getMissedCallLogs();
  // Writes "#CL profile fetching true|false" to the debug log.
  static void logProfileFetching(bool fetched);
  // Deletes every row without a call id or without a called user (one delete; a failure is
  // logged and the caller goes on).
  static void removeInvalidCallLogs();
  // The rows (after removeInvalidCallLogs) whose sync mark equals the argument, newest first.
  static std::vector<RealmCallLog> getCallLogsBySyncStatus(bool isLogSync);
  // Deletes the stored row of this row's call id.
  static void removeCallLog(const RealmCallLog& row);
  // The deletion behind clearCalllog with deleteAll.
  static void clearAllCallLogs(const std::string& lastcalllogId);
  // The host's record of a row; none for a row without a call id or a caller.
  static std::optional<CallLog> convertToCallLog(const RealmCallLog& row);
  // Each row converted in order; rows without a record are skipped.
  static std::vector<CallLog> convertToCallLogs(const std::vector<RealmCallLog>& rows);
};

}  // namespace quorvane
