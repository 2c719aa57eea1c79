// The call history's server operations without a server: the answers are made here and handed
// to the answer handlers, which run as the sync queue would run them. Per answer kind: the rows
// stored, the counters and the badge, the notification, the host's missed-call delegate and the
// one completion. The requests themselves, the 401 renewals and the whole runs are tested against
// the local back end (tests/integration/calls/system/).
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "calls/system/call_database_controller.h"
#include "calls/system/call_log_sync.h"
#include "calls/system/realm_call_log.h"
#include "contacts/roster_manager.h"
#include "core/net_status_queue.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "quorvane/call_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "support/chat_db_fixture.h"

namespace {

using namespace quorvane;
using calls::CallLogSync;
using calls::CallRestAnswer;
using model::Json;
using qortest::kDomain;
using qortest::kMe;

// Initialized before main runs the tests, so the mode is in force before the first fixture exists.
// Blocks sent to the main queue then wait until settle() pumps the loop, which lets a test decide
// when they run.
const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

const std::string kAlice = "alice@" + kDomain;
const std::string kBob = "bob@" + kDomain;
const std::string kGroup = "team@mix." + kDomain;

// What one call of the completion delivered. The defaults describe a failure off the main queue,
// so an Outcome that no completion filled cannot pass for a good one.
struct Outcome {
  bool success = false;
  std::optional<QorError> error;
  ResultDict dict;
  bool onMain = false;
};

// One delegate call with its arguments. The defaulted comparison covers all members, so a test can
// compare whole lists of calls, order included.
struct MissedCall {
  bool isOneToOneCall;
  std::string userJid;
  std::optional<std::string> groupId;
  std::string callType;
  std::vector<std::string> userList;
  bool operator==(const MissedCall&) const = default;
};

// Keeps the delegate's calls in the order they arrive, for comparison after the loop has been
// pumped.
class MissedCallRecorder : public MissedCallNotificationDelegate {
 public:
  void onMissedCall(bool isOneToOneCall, const std::string& userJid, const std::optional<std::string>& groupId,
                    const std::string& callType, const std::vector<std::string>& userList) override {
    calls.push_back({isOneToOneCall, userJid, groupId, callType, userList});
  }
  std::vector<MissedCall> calls;  // main queue only
};

// Builds the answer the handlers take. An empty type leaves the content-type header out
// altogether, as the bodiless 204 cases need.
CallRestAnswer answer(long status, std::string body, std::string type = "application/json") {
  CallRestAnswer a;
  a.result.response.status = status;
  a.result.response.body = std::move(body);
  if (!type.empty()) a.result.response.headers.emplace_back("content-type", type);
  // A status outside 200 to 299 is a failure even with a readable body: 204 sets none, 403 and 500
  // do. That lets a case pair a valid page with a failed status.
  if (status < 200 || status > 299) a.result.failure = net::HttpFailure::http;
  a.usedToken = "t";
  return a;
}

// A request that timed out: no status is set, only the failure and its detail. The two reappear in
// the error text as "timeout (no answer within 30 s)".
CallRestAnswer noAnswer() {
  CallRestAnswer a;
  a.result.failure = net::HttpFailure::timeout;
  a.result.detail = "no answer within 30 s";
  return a;
}

// A call log as the server lists it.
Json serverLog(const std::string& roomId, Json extra = Json::object()) {
  // The base case is an incoming one-to-one audio call from Alice, and each test states only what
  // differs from it. Its callState 0 is stored as "IncomingCall".
  Json log = {{"roomId", roomId},  {"callTime", 1000},     {"startTime", 1100},  {"endTime", 1200},
              {"fromUser", kAlice}, {"toUser", kMe},       {"groupId", ""},      {"callState", 0},
              {"callType", "audio"}, {"callMode", "onetoone"}, {"userList", kAlice + "," + kMe}};
  // A null in extra removes the key instead of sending a JSON null, so {"callState", nullptr}
  // yields a log with no callState at all. Other values replace the base value or add a new key.
  for (auto& [k, v] : extra.items()) {
    if (v.is_null())
      log.erase(k);
    else
      log[k] = v;
  }
  return log;
}

// Fields already in data, such as totalPages, are kept beside the logs; a "callLogs" entry in it
// would be overwritten.
std::string page(const std::vector<Json>& logs, Json data = Json::object()) {
  data["callLogs"] = logs;
  return Json{{"status", 200}, {"message", "ok"}, {"data", data}}.dump();
}

// A row as the device itself saved it: not marked synced, with no group and with start and end
// times still 0. Tests set those fields where they matter.
RealmCallLog localRow(const std::string& id, double callTime, const std::string& state = "IncomingCall") {
  RealmCallLog r;
  r.callId = id;
  r.fromUser = kAlice;
  r.toUser = kMe;
  r.callerDevice = "ios";
  r.callType = "audio";
  r.callTime = callTime;
  r.callState = state;
  r.callMode = "onetoone";
  r.userList = kAlice + "," + kMe;
  return r;
}

// A missing message reads as "", which is why the case tables write "" where no message is
// expected.
std::string message(const Outcome& o) { return o.dict.message().value_or(""); }

// Returns the ids in the order of the result's list, so callers can check sorting too. A result
// without data or without "callList" gives an empty vector; a "callList" of another type makes
// any_cast throw and fails the test.
std::vector<std::string> callListIds(const Outcome& o) {
  std::vector<std::string> ids;
  const auto* data = o.dict.data<AnyDict>();
  if (!data || !data->count("callList")) return ids;
  for (const auto& log : std::any_cast<std::vector<CallLog>>(data->at("callList"))) ids.push_back(log.callLogId());
  return ids;
}

// Calls the answer handlers directly and collects what they cause: rows in a temporary calls
// database, posted counts, delegate calls and completions. A test pumps the main loop through
// last() or settle() before it looks at any of these.
class CallLogSyncTest : public qortest::ChatDbTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    ChatDbTest::SetUp();
    // These settings are process-wide, so each test starts from fixed values. The domain also
    // completes bare ids ("dave" becomes dave@ plus the domain), and the own JID decides who
    // counts as a peer.
    QorDefaults::setXmppDomain(kDomain);
    QorDefaults::setMyJid(kMe);
    QorDefaults::setIsNewLoggedIn(false);
    QorDefaults::setUnreadMissedCallCount(0);
    QorConstants::setIsLoaclNotificationEnabled(true);
    platform::Application::setBadgeNumber(0);
    // Must come before the first use of the calls database, so that rows go to this test's own
    // file.
    CallDatabaseController::shared().setFileLocationForTesting(tmp.path() / "calls.sqlite");
    missed = std::make_shared<MissedCallRecorder>();
    CallManager::setMissedCallNotificationDelegate(missed);
    // The block captures this fixture, so the token is kept and the observer removed in TearDown;
    // a later post would otherwise reach a destroyed object.
    observer = platform::NotificationCenter::defaultCenter().addObserver(
        kUpdateUnReadMissedCallCount, [this](const platform::Notification& n) {
          // The posted object has to be a 64-bit integer. Any other type is recorded as -1, a
          // count no test expects, so a changed type shows up as a failure.
          const auto* count = n.objectAs<std::int64_t>();
          posted.push_back(count ? *count : -1);
        });
    manager = std::make_shared<CallLogManager>();
    // Runs whatever the setup queued, so a test does not mistake it for the effect of its own
    // answer.
    settle();
  }
  void TearDown() override {
    // Drains the loop while the observer, the delegate and the fixture's members still exist,
    // because queued blocks may refer to them. Only then are they taken down.
    settle();
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
    CallManager::setMissedCallNotificationDelegate(nullptr);
    setNetwork(false);
    // Drops the override, so code that runs later in this process does not open this test's file.
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    ChatDbTest::TearDown();
  }

  // With the host-pumped loop, blocks for the main queue run here and not by themselves.
  static void settle() { platform::MainLoop::runUntilIdle(); }
  static void setNetwork(bool up) {
    NetStatus::shared().setHostPath(up ? NetStatus::HostPath::wifi : NetStatus::HostPath::none);
    // The empty block waits behind the work already on the serial monitor queue, so the path
    // change has been handled when sync returns. settle() then runs what that work sent to the
    // main queue; the other way round it could be missed.
    platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
    settle();
  }

  // Only records, without checking anything, so a surplus call is kept and last() can see it. The
  // lambda refers to the fixture and must not outlive it.
  QorCompletion completion() {
    return [this](bool s, std::optional<QorError> e, ResultDict d) {
      outcomes.push_back({s, std::move(e), std::move(d), platform::DispatchQueue::isMainThread()});
    };
  }
  // The one completion of the last run (a second one fails the test).
  Outcome last() {
    settle();
    EXPECT_EQ(outcomes.size(), 1u);
    // Without a completion, back() on the empty vector would be undefined, so a default Outcome
    // stands in; its onMain is false and fails the next check as well.
    Outcome o = outcomes.empty() ? Outcome{} : outcomes.back();
    EXPECT_TRUE(o.onMain);
    // Lets a loop over cases use last() again: without clearing, the second case would find two
    // outcomes.
    outcomes.clear();
    return o;
  }

  // Runs the list handler for page 1 and returns its one completion. The threshold is the call
  // time above which a missed call counts as new; 0 lets through any call with a time.
  Outcome list(const CallRestAnswer& a, double threshold = 0) {
    CallLogSync::onListAnswer(manager, 1, threshold, a, completion(), 0);
    return last();
  }

  // Adds the rows in one write, past the manager, so exactly these fields are stored.
  void storeCalls(std::vector<RealmCallLog> rows) {
    auto calls = CallDatabaseController::openInstance();
    // A fatal assertion leaves only this helper; the test goes on and then fails on the rows it
    // lacks.
    ASSERT_TRUE(calls);
    calls->writeData([&] {
      for (auto& r : rows) calls->add(r);
    });
  }
  // Reads the database afresh, keyed by call id and therefore sorted by it. Rows without an id
  // share the key "<absent>" and only the first is kept, so the size is a row count only while ids
  // are present.
  std::map<std::string, RealmCallLog> stored() {
    std::map<std::string, RealmCallLog> rows;
    if (auto calls = CallDatabaseController::openInstance()) {
      // Using r twice is fine: std::move is only a cast, and the row is moved inside emplace,
      // after the id has been copied for the key.
      for (auto& r : calls->objects<RealmCallLog>()) rows.emplace(r.callId.value_or("<absent>"), std::move(r));
    }
    return rows;
  }
  static bool known(const std::string& jid) {
    return QorDatabaseController::shared().rosterManager().contactExists(jid);
  }

  // The handlers take a weak pointer to the manager, so this member is what keeps it alive during
  // a test.
  std::shared_ptr<CallLogManager> manager;
  std::shared_ptr<MissedCallRecorder> missed;
  platform::ObserverToken observer = 0;
  // The count carried by each notification, in posting order, so {1, 2} means two posts and not
  // one for the total.
  std::vector<std::int64_t> posted;
  std::vector<Outcome> outcomes;
};

// ---- the list ----

// What each kind of answer completes with, and that only a processed page stores anything.
TEST_F(CallLogSyncTest, ListAnswerKinds) {
  // The expected message is checked both as the error's text and as the result's message. Success
  // with an empty message means that the answer was accepted but held no page to process.
  struct Case {
    const char* what;
    CallRestAnswer answer;
    bool success;
    std::optional<int> code;
    std::string message;
    bool stores;
  };
  const std::string unacceptable500 = "Response status code was unacceptable: 500.";
  // The fine distinctions: an unreadable body fails without an error object, an empty body fails
  // with 200 but succeeds with 204, and the 500 case carries a valid page that must still not be
  // stored. A page typed text/plain is processed like a JSON one.
  const std::vector<Case> cases = {
      {"not JSON", answer(200, "<html>"), false, std::nullopt, "", false},
      {"no data", answer(200, R"({"status":200})"), true, std::nullopt, "", false},
      {"no callLogs", answer(200, R"({"data":{"totalPages":3}})"), true, std::nullopt, "", false},
      {"callLogs not a list", answer(200, R"({"data":{"callLogs":{"roomId":"R"}}})"), true, std::nullopt, "", false},
      {"204 without a body", answer(204, "", ""), true, std::nullopt, "", false},
      {"200 without a body", answer(200, "", ""), false, 1000, "Response could not be serialized: the body is empty.",
       false},
      {"500", answer(500, page({serverLog("R")})), false, 1000, unacceptable500, false},
      {"403", answer(403, "{}"), false, 1000, "Response status code was unacceptable: 403.", false},
      {"no answer", noAnswer(), false, 1000, "The request failed: timeout (no answer within 30 s).", false},
      {"a page", answer(200, page({serverLog("R")})), true, std::nullopt, "CallLogs fetched successfully", true},
      {"a page typed text/plain", answer(200, page({serverLog("R")}), "text/plain"), true, std::nullopt,
       "CallLogs fetched successfully", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases reuse the room id "R", so a row left by an earlier case would spoil the count of
    // the next.
    manager->deleteCallLogs();
    const Outcome o = list(c.answer);
    EXPECT_EQ(o.success, c.success);
    EXPECT_EQ(o.error.has_value(), c.code.has_value());
    if (o.error && c.code) {
      EXPECT_EQ(o.error->code(), *c.code);
      EXPECT_EQ(o.error->errorCase(), QorErrorCase::unexpected);
      EXPECT_EQ(o.error->message(), c.message);
    }
    EXPECT_EQ(message(o), c.message);
    if (!c.success || c.message.empty()) {
      EXPECT_EQ(o.dict.data<AnyDict>(), nullptr);
    }
    EXPECT_EQ(stored().size(), c.stores ? 1u : 0u);
  }
}

// The counts go into the result only as integers; "callList" is every stored call log.
TEST_F(CallLogSyncTest, ListResultCarriesIntegerCountsAndEveryStoredLog) {
  storeCalls({localRow("local", 5)});
  // The downloaded call at time 9 is listed before the local one at time 5, so the newer call
  // comes first.
  Outcome o = list(answer(200, page({serverLog("R", {{"callTime", 9}})}, {{"totalPages", 4}, {"totalRecords", 61}})));
  const auto* data = o.dict.data<AnyDict>();
  ASSERT_TRUE(data);
  EXPECT_EQ(std::any_cast<std::int64_t>(data->at("totalPages")), 4);
  EXPECT_EQ(std::any_cast<std::int64_t>(data->at("totalRecords")), 61);
  EXPECT_EQ(callListIds(o), (std::vector<std::string>{"R", "local"}));

  // "4" is text and 61.5 has a fraction; both are left out instead of being converted. The page is
  // empty, yet "callList" still holds the two rows stored before.
  o = list(answer(200, page({}, {{"totalPages", "4"}, {"totalRecords", 61.5}})));
  data = o.dict.data<AnyDict>();
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->count("totalPages"));
  EXPECT_FALSE(data->count("totalRecords"));
  EXPECT_EQ(callListIds(o).size(), 2u);
}

// A downloaded call log not stored yet becomes a new synced row by the mapping; logs lacking what
// a row needs are skipped and the page goes on.
TEST_F(CallLogSyncTest, NewRowsFollowTheMapping) {
  struct Case {
    const char* what;
    Json log;
    std::function<void(const RealmCallLog&)> check;  // none: the log is skipped
  };
  const std::vector<Case> cases = {
      {"as sent", serverLog("plain", {{"callerDevice", "android"}}),
       [](const RealmCallLog& r) {
         EXPECT_EQ(r.fromUser, kAlice);
         EXPECT_EQ(r.toUser, kMe);
         EXPECT_EQ(r.callerDevice, "ios") << "the server's device is not taken";
         EXPECT_EQ(r.callType, "audio");
         EXPECT_EQ(r.callTime, 1000);
         EXPECT_EQ(r.startTime, 1100);
         EXPECT_EQ(r.endTime, 1200);
         EXPECT_EQ(r.callState, "IncomingCall");
         EXPECT_EQ(r.callMode, "onetoone");
         EXPECT_EQ(r.userList, kAlice + "," + kMe);
         EXPECT_EQ(r.groupId, "");
         EXPECT_TRUE(r.isLogSync);
         EXPECT_FALSE(r.sessionStatus);
       }},
      {"callState 1", serverLog("out", {{"callState", 1}}), [](auto& r) { EXPECT_EQ(r.callState, "OutgoingCall"); }},
      {"callState 5", serverLog("five", {{"callState", 5}}), [](auto& r) { EXPECT_EQ(r.callState, "MissedCall"); }},
      {"no callState", serverLog("none", {{"callState", nullptr}}),
       [](auto& r) { EXPECT_EQ(r.callState, "MissedCall"); }},
      {"callState text", serverLog("text", {{"callState", "0"}}),
       [](auto& r) { EXPECT_EQ(r.callState, "MissedCall"); }},
      {"callTime 0", serverLog("zero", {{"callTime", 0}, {"startTime", 77}}),
       [](auto& r) { EXPECT_EQ(r.callTime, 77); }},
      {"times not integers", serverLog("floats", {{"callTime", 1.5}, {"startTime", "9"}, {"endTime", nullptr}}),
       [](auto& r) {
         EXPECT_EQ(r.callTime, 0);
         EXPECT_EQ(r.startTime, 0);
         EXPECT_EQ(r.endTime, 0);
       }},
      {"bare caller id", serverLog("bare", {{"fromUser", "dave"}}),
       [](auto& r) { EXPECT_EQ(r.fromUser, "dave@" + kDomain); }},
      {"no call type, a group", serverLog("grp", {{"callType", nullptr}, {"groupId", kGroup}}),
       [](auto& r) {
         EXPECT_FALSE(r.callType);
         EXPECT_EQ(r.groupId, kGroup);
       }},
      {"no roomId", serverLog("x", {{"roomId", nullptr}}), nullptr},
      {"empty roomId", serverLog(""), nullptr},
      {"roomId a number", serverLog("x", {{"roomId", 7}}), nullptr},
      {"no callMode", serverLog("noMode", {{"callMode", nullptr}}), nullptr},
      {"callMode a number", serverLog("numMode", {{"callMode", 1}}), nullptr},
      {"no userList", serverLog("noUsers", {{"userList", nullptr}}), nullptr},
      {"empty fromUser", serverLog("noFrom", {{"fromUser", ""}}), nullptr},
      {"fromUser a number", serverLog("numFrom", {{"fromUser", 3}}), nullptr},
      {"not an object", Json(42), nullptr},
  };
  std::vector<Json> logs;
  for (const auto& c : cases) logs.push_back(c.log);
  // Good and bad logs arrive in one answer, so this also shows that bad ones do not turn the whole
  // page into a failure.
  const Outcome o = list(answer(200, page(logs)));
  EXPECT_TRUE(o.success);
  const auto rows = stored();
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Points at the room id inside the case, or is null where there is no text id. The contains
    // check has to come first, because operator[] on a const JSON object requires the key to
    // exist.
    const auto* id = c.log.is_object() && c.log.contains("roomId") && c.log["roomId"].is_string()
                         ? &c.log["roomId"].get_ref<const std::string&>()
                         : nullptr;
    if (!c.check) {
      // A skipped log with a text id is looked up directly. One without, such as the number 42,
      // can only be noticed through the total number of rows at the end.
      if (id) {
        EXPECT_FALSE(rows.count(*id));
      }
      continue;
    }
    ++expected;
    ASSERT_TRUE(rows.count(*id));
    c.check(rows.at(*id));
  }
  EXPECT_EQ(rows.size(), expected);
}

// A stored call takes the server's call time, its start and end times only where it has none,
// and its state and sync mark stay; a room id twice in one page is taken once.
TEST_F(CallLogSyncTest, StoredRowsTakeOnlyTheServersTimes) {
  // The first row has no start or end time, the second has both (5 and 6). The same update is sent
  // for the two, so any difference in the result comes from what was stored.
  auto fresh = localRow("fresh", 10);
  auto started = localRow("started", 10, "OutgoingCall");
  started.startTime = 5;
  started.endTime = 6;
  started.groupId = kGroup;
  storeCalls({fresh, started});
  // The state 2 and the empty group are there to be ignored: they would turn the rows into missed
  // calls and wipe the group of "started".
  const Json update = {{"callTime", 20}, {"startTime", 30}, {"endTime", 40}, {"callState", 2}, {"groupId", ""}};
  list(answer(200, page({serverLog("fresh", update), serverLog("started", update),
                         serverLog("twice", {{"callTime", 1}}), serverLog("twice", {{"callTime", 2}})})));
  const auto rows = stored();
  const auto& f = rows.at("fresh");
  EXPECT_EQ(std::make_tuple(f.callTime, f.startTime, f.endTime), std::make_tuple(20.0, 30.0, 40.0));
  EXPECT_EQ(f.callState, "IncomingCall");
  EXPECT_FALSE(f.isLogSync) << "an unsynced call stays to be uploaded";
  const auto& s = rows.at("started");
  EXPECT_EQ(std::make_tuple(s.callTime, s.startTime, s.endTime), std::make_tuple(20.0, 5.0, 6.0));
  EXPECT_EQ(s.callState, "OutgoingCall");
  EXPECT_EQ(s.groupId, kGroup);
  // The first entry wins. Had the second been treated as an update of a stored row, the call time
  // would be 2.
  EXPECT_EQ(rows.at("twice").callTime, 1);
}

// Missed calls the device did not know and that are newer than its newest synced call: each
// counted once (unread count, badge, the posted count), the host's delegate told with the call's
// own data; none of it for the first page after a fresh login, no delegate without local
// notifications.
TEST_F(CallLogSyncTest, NewMissedCallsAreCountedOnce) {
  const double threshold = 1000;
  // Newer than the threshold and missed, but already stored, so its copy in the page must not be
  // counted.
  storeCalls({localRow("known-missed", 5000, "MissedCall")});
  // Only "new" (2000) and "group" (3000) qualify. 900 and 1000 are not above the threshold of
  // 1000, "never-timed" has neither a call nor a start time, "answered" has state 0, and
  // "known-missed" is already on the device.
  const std::vector<Json> logs = {
      serverLog("new", {{"callTime", 2000}, {"startTime", 0}, {"callState", 2}}),
      serverLog("group", {{"callTime", 3000}, {"startTime", 0}, {"callState", 2}, {"callType", "video"},
                          {"callMode", "manytomany"}, {"fromUser", kBob}, {"toUser", kAlice + "," + kMe},
                          {"groupId", kGroup}, {"userList", kBob + "," + kAlice + "," + kMe}}),
      serverLog("older", {{"callTime", 900}, {"startTime", 0}, {"callState", 2}}),
      serverLog("equal", {{"callTime", 1000}, {"startTime", 0}, {"callState", 2}}),
      serverLog("never-timed", {{"callTime", 0}, {"startTime", 0}, {"callState", 2}}),
      serverLog("answered", {{"callTime", 4000}, {"callState", 0}}),
      serverLog("known-missed", {{"callTime", 5000}, {"callState", 2}}),
  };
  list(answer(200, page(logs)), threshold);
  EXPECT_EQ(CallLogManager::getUnreadMissedCallCount(), 2);
  EXPECT_EQ(platform::Application::badgeNumber(), 2);
  // One post for each counted call with the running total, not a single post after the page.
  EXPECT_EQ(posted, (std::vector<std::int64_t>{1, 2}));
  // The delegate gets "audio call" for the type "audio", no group id for an empty one, and the
  // participants without the own JID: Bob, Alice and the user become Bob and Alice.
  EXPECT_EQ(missed->calls,
            (std::vector<MissedCall>{{true, kAlice, std::nullopt, "audio call", {kAlice}},
                                     {false, kBob, kGroup, "video call", {kBob, kAlice}}}));

  // The same page again: every call is stored now.
  list(answer(200, page(logs)), threshold);
  EXPECT_EQ(CallLogManager::getUnreadMissedCallCount(), 2);
  EXPECT_EQ(posted.size(), 2u);
  EXPECT_EQ(missed->calls.size(), 2u);

  // One setting of the two switches with the expected unread count and the expected number of
  // delegate calls.
  struct Switch {
    const char* what;
    bool newLogin;
    bool localNotifications;
    std::int64_t counted;
    std::size_t told;
  };
  // A fresh login suppresses counting and telling alike, while disabled local notifications
  // silence only the delegate: the call is still counted and posted.
  for (const auto& s : {Switch{"fresh login", true, true, 0, 0}, Switch{"no local notifications", false, false, 1, 0}}) {
    SCOPED_TRACE(s.what);
    // The call must be unknown again, or it would not be counted whatever the switches say. The
    // count, the posts and the delegate calls are reset for the same reason.
    manager->deleteCallLogs();
    QorDefaults::setUnreadMissedCallCount(0);
    posted.clear();
    missed->calls.clear();
    // Has to be set on each pass, since handling the first page clears the flag.
    QorDefaults::setIsNewLoggedIn(s.newLogin);
    QorConstants::setIsLoaclNotificationEnabled(s.localNotifications);
    list(answer(200, page({logs[0]})), threshold);
    EXPECT_EQ(CallLogManager::getUnreadMissedCallCount(), s.counted);
    EXPECT_EQ(posted.size(), static_cast<std::size_t>(s.counted));
    EXPECT_EQ(missed->calls.size(), s.told);
    EXPECT_FALSE(QorDefaults::isNewLoggedIn()) << "the first page clears the fresh login";
  }
  QorConstants::setIsLoaclNotificationEnabled(true);
}

// Peers, participants and callers the roster does not know get a placeholder contact (whose
// profile fetch starts); the own JID and known contacts are left alone.
TEST_F(CallLogSyncTest, UnknownPeersGetPlaceholderContacts) {
  // Bob is stored with a name so that the last check can tell a contact left alone from one
  // replaced by a placeholder.
  storeContact(kBob, "Bob", "bob");
  const std::string carol = "carol@" + kDomain, dave = "dave@" + kDomain, erin = "erin@" + kDomain;
  list(answer(200, page({
                           serverLog("in", {{"fromUser", carol}, {"userList", carol + "," + kMe}}),
                           serverLog("out", {{"fromUser", kMe}, {"toUser", dave + "," + kBob},
                                             {"userList", kMe + "," + dave + "," + kBob + "," + erin}}),
                       })));
  // Each is found in a different place: Carol as the caller, Dave in the comma-separated toUser,
  // Erin only in the userList.
  for (const auto& jid : {carol, dave, erin}) EXPECT_TRUE(known(jid)) << jid;
  EXPECT_FALSE(known(kMe));
  EXPECT_EQ(QorDatabaseController::shared().rosterManager().getContact(kBob)->name, "Bob");
}

// A list answered after its manager was released completes and leaves the device's logs alone.
TEST_F(CallLogSyncTest, ReleasedManagerStoresNothing) {
  // The only owner goes out of scope with the block below, so the weak pointer has expired when
  // the answer is handled.
  std::weak_ptr<CallLogManager> gone;
  {
    auto temporary = std::make_shared<CallLogManager>();
    gone = temporary;
  }
  // A missed call at time 1000 with threshold 0 would be stored and counted for a living manager,
  // so the empty database and the count of 0 show that the page was not processed.
  CallLogSync::onListAnswer(gone, 1, 0, answer(200, page({serverLog("R", {{"callState", 2}})})), completion(), 0);
  const Outcome o = last();
  EXPECT_TRUE(o.success);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(CallLogManager::getUnreadMissedCallCount(), 0);
}

// ---- the upload ----

TEST_F(CallLogSyncTest, UploadRecords) {
  // Times are stored as doubles. This one is whole and below 2^53, so it is held exactly and can
  // be sent as an integer, while the end time of 1.5 keeps its fraction.
  auto full = localRow("full", 1702550400000000, "OutgoingCall");
  full.startTime = 1702550401000000;
  full.endTime = 1.5;
  full.groupId = kGroup;
  // Absent optional fields must be missing from the record, not sent as null or empty text. The
  // state is the exception: an absent one is sent as 0.
  auto sparse = localRow("sparse", 3);
  sparse.callerDevice.reset();
  sparse.fromUser.reset();
  sparse.toUser.reset();
  sparse.callMode.reset();
  sparse.userList.reset();
  sparse.callState.reset();
  auto noId = localRow("x", 1);
  noId.callId.reset();
  auto noType = localRow("y", 1);
  noType.callType.reset();

  EXPECT_EQ(*CallLogSync::uploadRecord(full),
            Json({{"roomId", "full"},
                  {"callType", "audio"},
                  {"callerDevice", "ios"},
                  {"fromUser", kAlice},
                  {"toUser", kMe},
                  {"callTime", 1702550400000000},
                  {"endTime", 1.5},
                  {"startTime", 1702550401000000},
                  {"callMode", "onetoone"},
                  {"userList", kAlice + "," + kMe},
                  {"sessionStatus", "Closed"},
                  {"groupId", kGroup},
                  {"inviteUserList", ""},
                  {"callState", 1}}));
  // Needed besides the comparison above, because the JSON library treats an integer and a
  // floating-point number of equal value as equal.
  EXPECT_TRUE(CallLogSync::uploadRecord(full)->at("callTime").is_number_integer());
  EXPECT_EQ(*CallLogSync::uploadRecord(sparse), Json({{"roomId", "sparse"},
                                                      {"callType", "audio"},
                                                      {"callTime", 3},
                                                      {"endTime", 0},
                                                      {"startTime", 0},
                                                      {"sessionStatus", "Closed"},
                                                      {"inviteUserList", ""},
                                                      {"callState", 0}}));
  // Without a call id or a call type there is no record at all.
  EXPECT_FALSE(CallLogSync::uploadRecord(noId));
  EXPECT_FALSE(CallLogSync::uploadRecord(noType));

  // Text other than the two known directions is sent as 2, even the empty string; only an absent
  // state becomes 0.
  const std::vector<std::pair<std::string, int>> states = {
      {"IncomingCall", 0}, {"OutgoingCall", 1}, {"MissedCall", 2}, {"Declined", 2}, {"", 2}};
  for (const auto& [state, wire] : states) EXPECT_EQ(CallLogSync::uploadRecord(localRow("s", 1, state))->at("callState"), wire) << state;
}

// After the server's success only the rows that are still as they were sent are marked synced.
TEST_F(CallLogSyncTest, UploadAnswerKinds) {
  struct Case {
    const char* what;
    CallRestAnswer answer;
    bool success;
  };
  // The content type matters here: the body that succeeds as JSON fails as text/html. A 204 needs
  // neither a body nor a type.
  const std::vector<Case> cases = {
      {"200", answer(200, R"({"status":200})"), true},
      {"201", answer(201, R"({"status":201})"), true},
      {"204 without a body", answer(204, "", ""), true},
      {"200 typed text/html", answer(200, R"({"status":200})", "text/html"), false},
      {"200 not JSON", answer(200, "ok"), false},
      {"500", answer(500, R"({"status":500})"), false},
      {"no answer", noAnswer(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manager->deleteCallLogs();
    auto sent1 = localRow("sent", 10), changed = localRow("changed", 11);
    storeCalls({sent1, changed});
    // The records are made before the row changes, so they hold what the server received: an end
    // time of 0 for "changed".
    const Json sent = Json::array({*CallLogSync::uploadRecord(sent1), *CallLogSync::uploadRecord(changed)});
    // Saved while the upload was under way: a changed row and a new one.
    changed.endTime = 99;
    // The stored end time is now 99 where the sent record has 0. Marking the row synced would keep
    // the new value from being uploaded later.
    CallLogManager::saveCallLog(changed);
    CallLogManager::saveCallLog(localRow("new", 12));
    CallLogSync::onUploadAnswer(manager, sent, c.answer, completion(), 0);
    const Outcome o = last();
    EXPECT_EQ(o.success, c.success);
    const auto rows = stored();
    EXPECT_EQ(rows.at("sent").isLogSync, c.success);
    EXPECT_FALSE(rows.at("changed").isLogSync);
    EXPECT_FALSE(rows.at("new").isLogSync);
    if (c.success) {
      EXPECT_FALSE(o.error);
      EXPECT_EQ(message(o), "CallLogs synced successfully");
      ASSERT_TRUE(o.dict.data<std::vector<CallLog>>());
      // The result lists all stored calls, including the changed and the new one, not just those
      // marked synced.
      EXPECT_EQ(o.dict.data<std::vector<CallLog>>()->size(), 3u);
    } else {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->code(), 1000);
      EXPECT_EQ(message(o), o.error->message());
    }
  }
}

// Rows without a call type are deleted, rows without a call id kept, and with nothing left to
// send the upload succeeds without a request (the base URL is empty: a request would fail).
TEST_F(CallLogSyncTest, UploadWithNothingToSendSendsNothing) {
  // The network has to be up, or the upload would end with the offline error before it looked at
  // the rows.
  setNetwork(true);
  QorDefaults::setBaseURL("");
  auto noType = localRow("noType", 1);
  noType.callType.reset();
  auto noId = localRow("x", 2);
  noId.callId.reset();
  noId.toUser = kMe;
  // A row already marked synced is not sent again, and it must survive the cleanup that removes
  // "noType".
  auto synced = localRow("synced", 3);
  synced.isLogSync = true;
  storeCalls({noType, synced});
  manager->syncCallLogs(completion());
  const Outcome o = last();
  EXPECT_TRUE(o.success);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(message(o), "CallLogs synced successfully");
  // Unlike an upload that sent rows, this success carries no list of calls.
  EXPECT_FALSE(o.dict.data<std::vector<CallLog>>());
  const auto rows = stored();
  EXPECT_FALSE(rows.count("noType"));
  EXPECT_TRUE(rows.count("synced"));
}

// ---- delete ----

TEST_F(CallLogSyncTest, DeleteAnswerKinds) {
  // An absent id stands for deleting all calls. "left" names the ids expected to remain, in sorted
  // order, as stored() returns them.
  struct Case {
    const char* what;
    std::optional<std::string> id;
    CallRestAnswer answer;
    bool managerAlive;
    bool success;
    std::string message;
    std::vector<std::string> left;
  };
  // Success does not imply that rows went away: an id that is not stored and a released manager
  // both complete with success, no message and both rows in place. A failed answer also leaves the
  // rows, so the device does not drop what the server may still have.
  const std::vector<Case> cases = {
      {"one stored id", "A", answer(200, "{}"), true, true, "CallLog deleted successfully", {"B"}},
      {"an id not stored", "Z", answer(200, "{}"), true, true, "", {"A", "B"}},
      {"all", std::nullopt, answer(200, "{}"), true, true, "CallLogs deleted successfully", {}},
      {"all, 204", std::nullopt, answer(204, "", ""), true, true, "CallLogs deleted successfully", {}},
      {"all, manager released", std::nullopt, answer(200, "{}"), false, true, "", {"A", "B"}},
      {"500", "A", answer(500, "{}"), true, false, "Response status code was unacceptable: 500.", {"A", "B"}},
      {"no answer", std::nullopt, noAnswer(), true, false, "The request failed: timeout (no answer within 30 s).",
       {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manager->deleteCallLogs();
    storeCalls({localRow("A", 1), localRow("B", 2)});
    std::weak_ptr<CallLogManager> target = manager;
    // Only the weak pointer is emptied; the fixture's manager lives on, but the handler finds
    // none, just as after a release.
    if (!c.managerAlive) target.reset();
    CallLogSync::onDeleteAnswer(target, c.id, c.answer, completion(), 0);
    const Outcome o = last();
    EXPECT_EQ(o.success, c.success);
    EXPECT_EQ(o.error.has_value(), !c.success);
    EXPECT_EQ(message(o), c.message);
    std::vector<std::string> left;
    for (const auto& [id, row] : stored()) left.push_back(id);
    EXPECT_EQ(left, c.left);
  }
}

// Offline each operation answers 800 on the main queue; an empty id is refused before anything.
TEST_F(CallLogSyncTest, OfflineAndEmptyIdAnswerAtOnce) {
  setNetwork(false);
  storeCalls({localRow("A", 1)});
  // These go through the manager's public methods, as a host would call them, since the network
  // check comes before any answer handler.
  const std::vector<std::pair<const char*, std::function<void(QorCompletion)>>> operations = {
      {"list", [this](QorCompletion c) { manager->getCallLogs(1, true, std::move(c)); }},
      {"upload", [this](QorCompletion c) { manager->syncCallLogs(std::move(c)); }},
      {"delete", [this](QorCompletion c) { manager->deleteCallLog("A", std::move(c)); }},
  };
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    operation(completion());
    const Outcome o = last();
    EXPECT_FALSE(o.success);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->code(), 800);
    EXPECT_EQ(message(o), "Internet Not Available");
  }
  // The network is still down, so getting 803 and not 800 shows that the id is checked before the
  // connection.
  manager->deleteCallLog("", completion());
  const Outcome o = last();
  EXPECT_FALSE(o.success);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->errorCase(), QorErrorCase::arguments_empty_or_nil);
  EXPECT_EQ(o.error->code(), 803);
  EXPECT_EQ(message(o), "Call log id is empty");
  // Neither the offline delete of "A" nor the refused empty id touched the stored row.
  EXPECT_TRUE(stored().count("A"));
}

}  // namespace
