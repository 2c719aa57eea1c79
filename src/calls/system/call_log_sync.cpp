/*
 * Runs the three exchanges of call history with the server: fetching a page, uploading rows not
 * yet synced, and deleting one log or all of them. Each operation first checks reachability, then
 * sends one request whose answer is handed to the sync queue, where its handler changes the call
 * database and completes. A 401 leads back into the operation with a higher round, so a repeat
 * reads the database afresh. Rows carry an isLogSync flag that ties the directions together: a
 * saved page sets it, the upload picks the rows without it, and an accepted upload sets it on rows
 * unchanged since sending.
 */
#include "calls/system/call_log_sync.h"

#include <cmath>
#include <functional>
#include <unordered_set>

#include "account/json_members.h"
#include "calls/system/call_database_controller.h"
#include "calls/system/realm_call_log.h"
#include "contacts/roster_manager.h"
#include "core/no_internet.h"
#include "core/text_split.h"
#include "database/database_utils_values.h"
#include "database/qor_database_controller.h"
#include "platform/application.h"
#include "platform/debug_print.h"
#include "platform/notification_center.h"
#include "quorvane/call_enums.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/contact_manager.h"
#include "quorvane/group_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::calls {

namespace {

using account::integerMember;
using account::member;
using account::textMember;

constexpr std::int64_t kForegroundPageSize = 50;
constexpr std::int64_t kPageSize = 20;
constexpr char kTag[] = "#callLogs ";

// ---- completions ----

void complete(const QorCompletion& completion, bool success, std::optional<QorError> error, ResultDict data) {
  // Runs may be started without a completion, and then nothing is queued. Error and data are moved
  // into the block because it can run after the caller has returned.
  if (!completion) return;
  executeOnMainThread([completion, success, error = std::move(error), data = std::move(data)] {
    completion(success, error, data);
  });
}

// Offline: (false, 800, {"message"}) on the main queue, and true.
bool answeredOffline(const QorCompletion& completion) {
  ResultDict data;
  return handleNoInternet(sharedIsConnected(), data,
                          [&completion](bool success, std::optional<QorError> error, ResultDict d) {
                            complete(completion, success, std::move(error), std::move(d));
                          });
}

// (false, unexpected <the client's description> 1000, {"message": the description}).
void completeFailure(const QorCompletion& completion, const CallRestAnswer& answer) {
  const std::string text = answer.description();
  ResultDict data;
  data.setMessage(text);
  complete(completion, false, QorError::unexpected(text, ErrorCode::UNEXPECTED), std::move(data));
}

// A 401: the token is renewed and `again` runs on the sync queue; the 401 failure when the
// manager is gone, the renewal failed or the rounds are spent.
void renewOrFail(const CallLogSync::Manager& manager, const CallRestAnswer& answer, int round,
                 const QorCompletion& completion, std::function<void()> again) {
  // With the manager gone a repeat would have no database step to do, so the run ends here with
  // the 401 instead of spending a renewal.
  if (manager.expired()) {
    completeFailure(completion, answer);
    return;
  }
  // The repeat is queued rather than run where the renewal reports, so it starts behind the
  // answers already waiting and sees their rows. The callers build `again` with round + 1, which
  // is how the renewals spent are counted from one attempt to the next.
  CallRestClient::renewAfterRefusal(
      answer, round, [again = std::move(again)] { CallLogSync::queue().async(again); },
      [answer, completion] { completeFailure(completion, answer); });
}

bool is2xx(long status) { return status >= 200 && status <= 299; }

// The handler of a send: the answer goes to the sync queue.
template <class Handler>
std::function<void(CallRestAnswer)> onQueue(Handler handler) {
  // The answer is moved into the queued block, as the client's callback returns before the handler
  // runs. The handler itself is copied, so the returned function keeps its own.
  return [handler = std::move(handler)](CallRestAnswer answer) {
    CallLogSync::queue().async([handler, answer = std::move(answer)] { handler(answer); });
  };
}

// ---- the list ----

// The call time of the newest synced row (0 without one); rows the queries drop (no call id or
// no called user) do not count.
double newestSyncedCallTime() {
  // A database that cannot be opened gives 0, the same as an empty one; every missed call with a
  // positive call time then lies after the threshold.
  auto db = CallDatabaseController::openInstance();
  if (!db) return 0;
  const auto rows = db->objects<RealmCallLog>(
      database::Query("\"isLogSync\" = ?1 AND \"callId\" IS NOT NULL AND \"toUser\" IS NOT NULL",
                      {database::sqlBool(true)})
          .orderBy("\"callTime\" DESC")
          .limit(1));
  return rows.empty() ? 0 : rows.front().callTime;
}

// One call log of a list page, read by the reply's types.
struct DownloadedLog {
  std::string roomId;
  std::string fromUser;  // a JID
  std::optional<std::string> toUser;
  std::optional<std::string> callType;
  std::string callState;
  std::string callMode;
  std::string userList;
  std::string groupId;
  double callTime = 0;  // "callTime", else "startTime"
  double startTime = 0;
  double endTime = 0;
};

// Gives none unless room id, mode, user list and caller are all present as texts, with room id and
// caller not empty. The mode and the user list may be empty, and the remaining members fall back
// to none, "" or 0.
std::optional<DownloadedLog> readLog(const model::Json& item) {
  const auto* roomId = textMember(item, "roomId");
  const auto* mode = textMember(item, "callMode");
  const auto* users = textMember(item, "userList");
  const auto* from = textMember(item, "fromUser");
  if (!roomId || roomId->empty() || !mode || !users || !from || from->empty()) return std::nullopt;
  DownloadedLog log;
  log.roomId = *roomId;
  try {
    // A caller that is not yet a JID is made into one here, because fetchProfiles compares it as
    // text with the user's own JID and would otherwise take an own call for somebody else's.
    log.fromUser = QorUtils::isValidJid(*from) ? *from : QorUtils::getJid(*from);
  } catch (const QorError&) {
    return std::nullopt;  // no XMPP domain to make a JID with
  }
  if (const auto* to = textMember(item, "toUser")) log.toUser = *to;
  if (const auto* type = textMember(item, "callType")) log.callType = *type;
  const auto time = [&](const char* key) { return static_cast<double>(integerMember(item, key).value_or(0)); };
  log.startTime = time("startTime");
  log.endTime = time("endTime");
  const double callTime = time("callTime");
  // An absent call time reads as 0 and is replaced: callTime 0 with startTime 500 gives 500. If
  // both are 0 the log can never lie after the threshold, which is at least 0 when it comes from
  // an empty history.
  log.callTime = callTime != 0 ? callTime : log.startTime;
  const auto state = integerMember(item, "callState");
  // `state` is an optional, so an absent number equals neither 0 nor 1 and falls through to a
  // missed call, as 2 does. uploadRecord writes the same numbers in the other direction.
  log.callState = toRaw(state == 0   ? CallState::IncomingCall
                        : state == 1 ? CallState::OutgoingCall
                                     : CallState::MissedCall);
  log.callMode = *mode;
  log.userList = *users;
  if (const auto* group = textMember(item, "groupId")) log.groupId = *group;
  return log;
}

// The page row of a downloaded log: the stored row brought up to date, or a new row.
RealmCallLog pageRow(const DownloadedLog& log, const std::optional<RealmCallLog>& stored) {
  RealmCallLog row;
  // For a stored row only gaps in the times are filled: a stored startTime of 0 takes the server's
  // 100, while a stored endTime of 160 stays even if the server says 170. State, mode, type and
  // participants stay as the device recorded them.
  if (stored) {
    row = stored->unsavedCopy();
    if (row.startTime == 0) row.startTime = log.startTime;
    if (row.endTime == 0) row.endTime = log.endTime;
  } else {
    row.callId = log.roomId;
    row.fromUser = log.fromUser;
    row.toUser = log.toUser;
    row.callerDevice = RealmCallLog::kCallerDevice;
    row.callType = log.callType;
    row.startTime = log.startTime;
    row.endTime = log.endTime;
    row.callState = log.callState;
    row.callMode = log.callMode;
    row.userList = log.userList;
  }
  // These three are set for old and new rows alike. The sync flag keeps the row out of the next
  // upload, since it came from the server.
  row.callTime = log.callTime;
  row.groupId = log.groupId;
  row.isLogSync = true;
  return row;
}

// The profiles of a page's peers, participants and groups that the roster does not know are
// fetched, each once per page.
class ProfileFetches {
 public:
  explicit ProfileFetches(std::string myJid) : myJid_(std::move(myJid)) {}

  void user(const std::string& jid) {
    // The look is recorded before validity and roster are checked, so a JID that fails either
    // check is not examined again when later logs of the page name it.
    if (!firstLook(jid)) return;
    if (!QorUtils::isValidJid(jid) || roster().contactExists(jid)) return;
    ContactManager::shared().saveTempContact(jid, "");  // stores a placeholder, fetches the profile
  }
  void group(const std::string& jid) {
    if (!firstLook(jid) || roster().contactExists(jid)) return;
    // The exception must end here: leaving this method it would break off savePage after the rows
    // were saved, and the page's new missed calls would go unannounced.
    try {
      GroupManager::shared().getGroupProfile(jid, true, false, [](bool, std::optional<QorError>, ResultDict) {});
    } catch (const QorError&) {
      // not a group JID of this domain: nothing to fetch
    }
  }

 private:
  // The order of the tests matters: empty texts and the own JID are turned away before the insert,
  // whose `second` is true only the first time a JID is seen. Users and groups share the one set.
  bool firstLook(const std::string& jid) { return !jid.empty() && jid != myJid_ && looked_.insert(jid).second; }
  static RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

  std::string myJid_;
  std::unordered_set<std::string> looked_;
};

void fetchProfiles(ProfileFetches& fetches, const DownloadedLog& log, const std::string& myJid) {
  // For an outgoing call the peers are in toUser, which may hold several JIDs separated by commas;
  // for any other call the peer is the caller. Peers that come again in the user list below are
  // dropped by firstLook.
  if (log.fromUser == myJid) {
    for (const auto& jid : splitText(log.toUser.value_or(""), ',')) fetches.user(jid);
  } else {
    fetches.user(log.fromUser);
  }
  for (const auto& jid : splitText(log.userList, ',')) fetches.user(jid);
  if (!log.groupId.empty()) fetches.group(log.groupId);
}

// A missed call the device did not know: the unread count and the badge go up by one, the count
// is posted, and the host's missed-call delegate hears of it when local notifications are on.
void announceMissedCall(const DownloadedLog& log, const std::string& myJid) {
  std::int64_t count = 0;
  // The new count is taken inside the update, so the number posted is the one this call produced.
  // Two missed calls on top of a count of 3 post 4 and then 5.
  QorDefaults::updateUnreadMissedCallCount([&count](std::int64_t& value) { count = ++value; });
  platform::Application::raiseBadgeNumber();
  executeOnMainThread(
      [count] { platform::NotificationCenter::defaultCenter().post(kUpdateUnReadMissedCallCount, count); });
  if (!QorConstants::isLoaclNotificationEnabled()) return;
  std::vector<std::string> others;
  for (auto& jid : splitText(log.userList, ',')) {
    // Splitting can give empty parts, for instance from an empty user list, and the host is to be
    // told of the other participants only, so both those and the own JID are left out.
    if (!jid.empty() && jid != myJid) others.push_back(std::move(jid));
  }
  const bool oneToOne = log.callMode == toRaw(CallMode::ONE_TO_ONE);
  const std::string type = log.callType == toRaw(CallType::Audio) ? "audio call" : "video call";
  std::optional<std::string> group;
  if (!log.groupId.empty()) group = log.groupId;
  // The block holds copies because `log` belongs to savePage's local vector, which may be gone
  // when the main queue gets here. The delegate is looked up at that moment, not when the call was
  // found.
  executeOnMainThread([oneToOne, from = log.fromUser, group, type, others] {
    if (auto delegate = CallManagerState::missedCallNotificationDelegate())
      delegate->onMissedCall(oneToOne, from, group, type, others);
  });
}

// Merges a page into the call database: the rows in one transaction, then the profiles and the
// missed calls that are new (a call time after `threshold`, not stored before). A room id that
// comes twice in one page is taken once.
void savePage(const model::Json& callLogs, double threshold) {
  const std::string myJid = QorDefaults::myJid();
  const bool newLogin = QorDefaults::isNewLoggedIn();
  std::vector<DownloadedLog> logs;
  std::unordered_set<std::string> ids;
  for (const auto& item : callLogs) {
    auto log = readLog(item);
    if (!log) {
      qorPrint(std::string(kTag) + "skipped a call log without a room id, caller, mode or user list");
      continue;
    }
    // The first log of a room id wins. A log that could not be read was skipped before this line,
    // so it does not block a later readable one with the same id.
    if (!ids.insert(log->roomId).second) continue;
    logs.push_back(std::move(*log));
  }
  // `stored` runs parallel to `logs`: entry i is the row the device already had for log i, or
  // none. It has to be filled before saveServerCallLogs, since afterwards every log of the page
  // would be found and no missed call would count as new.
  std::vector<std::optional<RealmCallLog>> stored(logs.size());
  if (auto db = CallDatabaseController::openInstance()) {
    try {
      db->readData([&] {
        for (std::size_t i = 0; i < logs.size(); ++i)
          stored[i] = db->object<RealmCallLog>(database::SqlValue(logs[i].roomId));
      });
    } catch (const std::exception& e) {
      qorPrint(std::string(kTag) + "reading the stored call logs failed: " + e.what());
    }
  }
  std::vector<RealmCallLog> rows;
  std::vector<const DownloadedLog*> newMissed;
  rows.reserve(logs.size());
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const auto& log = logs[i];
    rows.push_back(pageRow(log, stored[i]));
    // The comparison is strict: with a threshold of 1000, a missed call at 1000 is not new and one
    // at 1001 is. The pointers stay valid because `logs` is not changed after this loop.
    if (!stored[i] && log.callState == toRaw(CallState::MissedCall) && log.callTime > threshold)
      newMissed.push_back(&log);
  }
  CallLogManager::saveServerCallLogs(rows);
  ProfileFetches fetches(myJid);
  for (const auto& log : logs) fetchProfiles(fetches, log, myJid);
  // On the first page after a login the missed calls are old history for this device, so they are
  // saved without raising the count. The flag is cleared only after this test, and from the next
  // page on they are announced.
  if (!newLogin) {
    for (const auto* log : newMissed) announceMissedCall(*log, myJid);
  }
  if (newLogin) QorDefaults::setIsNewLoggedIn(false);
}

// ---- the upload ----

// A stored time as it travels: a whole number as a JSON integer, any other value as it is.
model::Json timeValue(double t) {
  // Below 9.0e15 a double holds every whole number exactly and fits the integer type, so the cast
  // loses nothing: 1700000000.0 becomes 1700000000, while 12.5 stays a double. Infinity and NaN
  // fail the first test and are never cast.
  if (std::isfinite(t) && t == std::trunc(t) && std::fabs(t) < 9.0e15) return static_cast<std::int64_t>(t);
  return t;
}

// Marks synced the uploaded rows that are still as they were sent; a row changed (or made)
// while the upload was under way goes with the next one.
void markUploaded(const model::Json& sent) {
  auto db = CallDatabaseController::openInstance();
  if (!db) return;
  // Reading, comparing and flagging share one write, so the row flagged is the row compared. A row
  // deleted in the meantime is not found and is not brought back.
  db->writeData([&] {
    for (const auto& record : sent) {
      const auto* id = textMember(record, "roomId");
      if (!id) continue;
      auto stored = db->object<RealmCallLog>(database::SqlValue(*id));
      if (!stored || stored->isLogSync) continue;
      const auto now = CallLogSync::uploadRecord(*stored);
      // The record is built again from the stored row and compared as a whole. If a row went out
      // with endTime 0 and got 160 before the answer came, the two differ and it stays unsynced.
      if (!now || *now != record) continue;
      stored->isLogSync = true;
      db->add(*stored);
    }
  });
}

}  // namespace

const std::shared_ptr<CallLogManager>& CallLogSync::libraryManager() {
  // The shared pointer is allocated and never freed, so it is not destroyed at exit and weak
  // pointers to this manager can still be locked by a late answer.
  static const auto* manager = new std::shared_ptr<CallLogManager>(std::make_shared<CallLogManager>());
  return *manager;  // lives for the process
}

platform::DispatchQueue& CallLogSync::queue() { return platform::DispatchQueue::serial(kCallLogSyncQueue); }

// ---- list ----

void CallLogSync::list(Manager manager, std::int64_t pageNumber, bool isForegroundSync, QorCompletion completion,
                       int round) {
  if (answeredOffline(completion)) return;
  // Taken before the request goes out and carried along to the handler: read after the page is
  // saved, it would already include the page's own rows, and none of its missed calls would be
  // later than it.
  const double threshold = newestSyncedCallTime();
  const std::int64_t size = isForegroundSync ? kForegroundPageSize : kPageSize;
  CallRestClient::shared().send(
      net::HttpMethod::get, kCallLogsPath, {{"page", std::to_string(pageNumber)}, {"size", std::to_string(size)}},
      std::nullopt, onQueue([manager, pageNumber, threshold, completion, round](const CallRestAnswer& answer) {
        onListAnswer(manager, pageNumber, threshold, answer, completion, round);
      }));
}

void CallLogSync::onListAnswer(Manager manager, std::int64_t pageNumber, double threshold,
                               const CallRestAnswer& answer, QorCompletion completion, int round) {
  const long status = answer.status();
  if (status == 401) {
    renewOrFail(manager, answer, round, completion, [manager, pageNumber, completion, round] {
      list(manager, pageNumber, false, completion, round + 1);
    });
    return;
  }
  const std::string& text = answer.result.response.body;
  // An empty body counts as an answer only with 204 or 205; with a 200 it is a failure.
  if (!answer.result.ok() || !is2xx(status) || (text.empty() && status != 204 && status != 205)) {
    completeFailure(completion, answer);
    return;
  }
  model::Json body;
  if (!text.empty()) {
    try {
      body = model::parseJson(text);
    } catch (const std::exception&) {
      // A body that is not JSON completes with false but without error or message, unlike the
      // failures above, so a caller cannot count on an error being there.
      complete(completion, false, std::nullopt, {});
      return;
    }
  }
  AnyDict inner;
  const model::Json* data = member(body, "data");
  if (data) {
    for (const char* key : {"totalPages", "totalRecords"}) {
      if (const auto n = integerMember(*data, key)) {
        qorPrint(std::string(kTag) + key + " " + std::to_string(*n));
        inner[key] = *n;
      }
    }
  }
  const model::Json* callLogs = data ? member(*data, "callLogs") : nullptr;
  // Without a list there is nothing to merge: the run succeeds with empty data, and even totals
  // that were read are not passed on.
  if (!callLogs || !callLogs->is_array()) {
    complete(completion, true, std::nullopt, {});
    return;
  }
  if (!manager.expired()) savePage(*callLogs, threshold);
  // Read after savePage, so it includes the rows just merged. It is the whole stored history, not
  // only the page asked for.
  inner["callList"] = CallLogManager::getAllCallLogs();
  ResultDict result;
  result.setData(std::move(inner));
  result.setMessage(QorConstants::SuccessMessage::callLogsFetch);
  complete(completion, true, std::nullopt, std::move(result));
}

// ---- upload ----

std::optional<model::Json> CallLogSync::uploadRecord(const RealmCallLog& row) {
  // The result must depend on the row alone, because markUploaded builds it a second time and
  // compares; a member such as the sending time would keep rows from ever being marked synced.
  if (!row.callId || !row.callType) return std::nullopt;
  model::Json r = model::Json::object();
  const auto text = [&r](const char* key, const std::optional<std::string>& value) {
    if (value) r[key] = *value;
  };
  r["roomId"] = *row.callId;
  r["callType"] = *row.callType;
  text("callerDevice", row.callerDevice);
  text("fromUser", row.fromUser);
  text("toUser", row.toUser);
  r["callTime"] = timeValue(row.callTime);
  r["endTime"] = timeValue(row.endTime);
  r["startTime"] = timeValue(row.startTime);
  text("callMode", row.callMode);
  text("userList", row.userList);
  r["sessionStatus"] = "Closed";
  text("groupId", row.groupId);
  r["inviteUserList"] = "";
  const std::string state = row.callState.value_or(toRaw(CallState::IncomingCall));
  // A row without a state counts as incoming and gives 0, outgoing gives 1, and any other text
  // gives 2, the number readLog takes for a missed call.
  r["callState"] = state == toRaw(CallState::IncomingCall) ? 0 : state == toRaw(CallState::OutgoingCall) ? 1 : 2;
  return r;
}

void CallLogSync::upload(Manager manager, QorCompletion completion, int round) {
  if (answeredOffline(completion)) return;
  // Shared with the answer handler, so markUploaded compares against exactly the records that were
  // sent. `records` is a reference into this object and is filled in place.
  auto body = std::make_shared<std::optional<model::Json>>(model::Json::object());
  model::Json& records = (**body)["callLogs"] = model::Json::array();
  for (const auto& row : CallLogManager::getCallLogsBySyncStatus(false)) {
    if (!row.callId) continue;
    // A row without a type can never form an upload record, so it is removed instead of being
    // picked up again by each later upload. With both checks passed, uploadRecord always gives a
    // value below.
    if (!row.callType) {
      CallLogManager::removeCallLog(row);
      continue;
    }
    records.push_back(*uploadRecord(row));
  }
  // Nothing to upload is a success and sends no request; unlike a finished upload, it completes
  // with the message only, without the list of call logs.
  if (records.empty()) {
    ResultDict data;
    data.setMessage(QorConstants::SuccessMessage::callLogsUpdate);
    complete(completion, true, std::nullopt, std::move(data));
    return;
  }
  CallRestClient::shared().send(net::HttpMethod::post, kCallLogsPath, {}, *body,
                                onQueue([manager, body, completion, round](const CallRestAnswer& answer) {
                                  onUploadAnswer(manager, (**body)["callLogs"], answer, completion, round);
                                }));
}

void CallLogSync::onUploadAnswer(Manager manager, const model::Json& sent, const CallRestAnswer& answer,
                                 QorCompletion completion, int round) {
  if (answer.status() == 401) {
    renewOrFail(manager, answer, round, completion,
                [manager, completion, round] { upload(manager, completion, round + 1); });
    return;
  }
  if (!CallRestClient::accepted(answer.result, true)) {
    completeFailure(completion, answer);
    return;
  }
  if (!manager.expired()) markUploaded(sent);
  ResultDict data;
  data.setMessage(QorConstants::SuccessMessage::callLogsUpdate);
  data.setData(CallLogManager::getAllCallLogs());
  complete(completion, true, std::nullopt, std::move(data));
}

// ---- delete ----

void CallLogSync::remove(Manager manager, const std::optional<std::string>& callLogId, QorCompletion completion,
                         int round) {
  // An empty id is told apart from no id, because no id means deleting everything. This check
  // comes before the one for reachability, so the argument error is reported offline too.
  if (callLogId && callLogId->empty()) {
    const auto error = QorError::arguments_empty_or_nil(QorConstants::ErrorMessage::emptyCallLogId,
                                                        ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID);
    ResultDict data;
    data.setMessage(error.message());
    complete(completion, false, error, std::move(data));
    return;
  }
  if (answeredOffline(completion)) return;
  // One id travels as {"roomId": ["r1"]}, and an empty array stands for all call logs.
  model::Json body = {{"roomId", callLogId ? model::Json::array({*callLogId}) : model::Json::array()}};
  CallRestClient::shared().send(net::HttpMethod::del, kCallLogsPath, {}, body,
                                onQueue([manager, callLogId, completion, round](const CallRestAnswer& answer) {
                                  onDeleteAnswer(manager, callLogId, answer, completion, round);
                                }));
}

void CallLogSync::onDeleteAnswer(Manager manager, const std::optional<std::string>& callLogId,
                                 const CallRestAnswer& answer, QorCompletion completion, int round) {
  if (answer.status() == 401) {
    renewOrFail(manager, answer, round, completion, [manager, callLogId, completion, round] {
      remove(manager, callLogId, completion, round + 1);
    });
    return;
  }
  // Local rows are touched only after the server has accepted the delete, so a refused or failed
  // request leaves the history on the device as it was.
  if (!CallRestClient::accepted(answer.result, false)) {
    completeFailure(completion, answer);
    return;
  }
  ResultDict data;
  // Locked rather than only checked, as deleteCallLogs is called on the manager and it must stay
  // alive until that returns.
  if (auto alive = manager.lock()) {
    if (callLogId) {
      // A log the device does not have is still a success, since the server has deleted it; the
      // result then carries no message.
      if (auto stored = RealmCallLog::fetch(*callLogId)) {
        CallLogManager::removeCallLog(*stored);
        data.setMessage(QorConstants::SuccessMessage::deleteCallLogSuccess);
      }
    } else {
      alive->deleteCallLogs();
      data.setMessage(QorConstants::SuccessMessage::deleteCallLogsSuccess);
    }
  }
  complete(completion, true, std::nullopt, std::move(data));
}

}  // namespace quorvane::calls
