// The call history on the device: CallLogManager lists, counts, marks and deletes the stored call
// logs, and CallLogDelegate is how the host hears that logs were cleared or deleted.
//
//   auto manager = std::make_shared<CallLogManager>();
//   for (const CallLog& log : CallLogManager::getAllCallLogs()) show(log);   // newest first
//   CallManager::setCallLogDelegate(myDelegate);                            // quorvane/call_manager.h
//   manager->clearCalllog(std::nullopt, true, lastShownId, {});
//
// Every operation on the device runs on the caller's thread (any thread) and returns when done;
// each opens the call-log database on that thread. When the database cannot be opened the
// operation logs it and ends with its empty result (no record, 0, nothing changed). Times are
// microseconds since 1970.
//
// The server operations (getCallLogs, syncCallLogs, deleteCallLog) start on the caller's thread
// and return; their completion runs once, on the main queue, with (success, error, {"message",
// "data"}). Offline it is (false, xmpp_connection_not_available "Internet Not Available" 800); a
// failed request (false, unexpected <the failure's description> 1000). An expired token is renewed
// and the whole operation runs again (at most 3 renewals). Make the manager with
// std::make_shared: the server operations hold it weakly, and a manager released before the
// answer (or not made by make_shared) leaves the device's call logs as they are.
// Code: src/calls/system/call_log_manager*.cpp, the server operations call_log_sync.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/any_value.h"
#include "quorvane/call_records.h"
#include "quorvane/result.h"

namespace quorvane {

class RealmCallLog;  // the stored row (library-internal)

// Posted on the main queue when a call log fetched from the server is a missed call the device
// did not know; the notification's object is the new unread missed-call count (std::int64_t).
inline constexpr char kUpdateUnReadMissedCallCount[] = "updateUnReadMissedCallCount";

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

class CallLogManager : public std::enable_shared_from_this<CallLogManager> {
 public:
  CallLogManager() = default;
  virtual ~CallLogManager() = default;

  // ---- the server's call history ----

  // One page (from 1) of the server's call logs, 50 a page with isForegroundSync, else 20 (also
  // when an expired token made it ask again). The page is merged into the device's call logs in
  // one transaction: a new call is stored whole and synced, a stored one takes the server's call
  // time, its missing start and end times and its state. Each peer, participant and group the
  // device does not know gets its profile fetched (once a page). A missed call the device did not
  // know, newer than its newest synced call, adds 1 to the unread missed-call count and to the
  // badge, posts kUpdateUnReadMissedCallCount and, with local notifications on, calls the
  // MissedCallNotificationDelegate (CallManager) on the main queue; none of that while
  // QorDefaults::isNewLoggedIn(), which the first page clears. A call log without a room id, a
  // caller, a call mode or a user list is skipped. Completion: (true, none, {"message": "CallLogs
  // fetched successfully", "data": AnyDict{"totalPages", "totalRecords" (std::int64_t, when the
  // server sent them), "callList": std::vector<CallLog> (every stored call log)}}); an answer
  // without a call-log list (true, none, {}); a body that is not JSON (false, none, {}).
  virtual void getCallLogs(std::int64_t pageNumber, bool isForegroundSync, QorCompletion completionHandler);
  // Uploads the call logs not synced yet (a row without a call type is deleted instead, one
  // without a call id left as it is). Only the rows still as they were sent are marked synced
  // after the server's success: a call log saved during the upload goes with the next one.
  // Completion: (true, none, {"message": "CallLogs synced successfully", "data":
  // std::vector<CallLog> (every stored call log)}), without "data" when there was nothing to send
  // (no request).
  virtual void syncCallLogs(QorCompletion completionHandler);
  // Deletes the call log of this id on the server and then on the device ({"message": "CallLog
  // deleted successfully"} when a stored one was deleted, else {}); without an id every call log
  // ({"message": "CallLogs deleted successfully"}). An empty id: (false, arguments_empty_or_nil
  // "Call log id is empty" 803) at once, nothing sent.
  virtual void deleteCallLog(const std::optional<std::string>& callLogId, QorCompletion completionHandler);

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
  // absent), except that a row with a start time keeps its three times and state against a row
  // without one. The look-up and the write are one transaction, so two saves of a new id at once
  // (two threads, or the app and the notification extension) leave one merged row.
  static void saveCallLog(const RealmCallLog& row);
  // Merges the server's rows in one transaction: a stored row takes exactly callTime, startTime,
  // endTime and callState (its sync mark stays); a new row is inserted whole.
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
