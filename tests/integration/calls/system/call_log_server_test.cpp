// The call history against the local back end: what the three requests carry as the double got
// them, one user's uploaded calls as another user's device lists them after login, missed calls
// counted once, the renewal of an expired token (one login, the whole operation again, one
// completion), a server refusing every token, and a call log saved while its upload is under way.
#include "account/token_refresh.h"
#include "calls/system/call_database_controller.h"
#include "calls/system/call_log_sync.h"
#include "calls/system/realm_call_log.h"
#include "chat/call_seams.h"
#include "contacts/roster_manager.h"
#include "core/net_status_queue.h"
#include "database/qor_database_controller.h"
#include "integration/account/rest_fixture.h"
#include "platform/application.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/net_status.h"

namespace {

using namespace quorvane;
using resttest::Json;
using resttest::Outcome;
using resttest::Outcomes;

// Runs the call log manager against the local back end and checks each operation through its
// completion, the requests the server logged and the rows left in the call database. Each test
// gets its own chat and call databases, and the network is reported as up only once these and the
// manager exist. Calls are saved unsynced, an upload posts them and marks them synced, and a list
// brings the server's view back into the same table. An expired token leads to a login and a
// second run of the operation, so logins and requests are counted as well as results.
class CallLogServerTest : public resttest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    QorDatabaseController::shared().setFileLocationForTesting(dir.path() / "chat.sqlite");
    CallDatabaseController::shared().setFileLocationForTesting(dir.path() / "calls.sqlite");
    QorDefaults::setIsNewLoggedIn(false);
    // The unread count and the badge are kept outside the databases and are later compared with
    // exactly 1, so both have to start from 0.
    QorDefaults::setUnreadMissedCallCount(0);
    platform::Application::setBadgeNumber(0);
    manager = std::make_shared<CallLogManager>();
    setNetwork(true);
  }
  void TearDown() override {
    platform::MainLoop::runFor(std::chrono::milliseconds(100));
    setNetwork(false);
    // Database connections belong to the thread that opened them. They are closed on the sync
    // queue and then on this thread, before the file locations are reset.
    calls::CallLogSync::queue().sync([] { database::closeThreadConnections(); });
    database::closeThreadConnections();
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    RestFixture::TearDown();
  }

  // The network as the host reports it.
  static void setNetwork(bool up) {
    NetStatus::shared().setHostPath(up ? NetStatus::HostPath::wifi : NetStatus::HostPath::none);
    // The empty block returns only after the blocks queued earlier on the monitor's serial queue,
    // so the change of network has been handled there. The next line then runs what was passed on
    // to the main loop.
    platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
    platform::MainLoop::runUntilIdle();
  }

  std::string jid(const std::string& user) { return user + "@" + server().domain(); }

  // A call this device recorded, not synced yet.
  RealmCallLog call(const std::string& id, const std::string& from, const std::string& to, double callTime,
                    double startTime, const std::string& state) {
    // A start time of 0 means the call was not answered, and the end time is then 0 as well.
    // Otherwise the call ends 9e6 after callTime: 1702550400000000 gives 1702550409000000.
    auto row = RealmCallLog::makeCallLog(id, jid(from), jid(to), callTime, startTime, startTime ? callTime + 9e6 : 0,
                                         "ios", "audio", state, "onetoone", jid(from) + "," + jid(to), std::nullopt);
    CallLogManager::saveCallLog(row);
    return row;
  }
  static std::map<std::string, RealmCallLog> stored() {
    std::map<std::string, RealmCallLog> rows;
    if (auto db = CallDatabaseController::openInstance()) {
      // Reading callId beside std::move(r) is fine, because the move is only a cast and the row is
      // not emptied until the map builds its entry. A row without an id is filed under the empty
      // string.
      for (auto& r : db->objects<RealmCallLog>()) rows.emplace(r.callId.value_or(""), std::move(r));
    }
    return rows;
  }
  static std::vector<Json> requests(const char* method) {
    std::vector<Json> out;
    // Listing, uploading and deleting share one path, so the method is what separates them.
    for (auto& r : received(calls::kCallLogsPath)) {
      if (r["method"] == method) out.push_back(r);
    }
    return out;
  }
  // The one completion of a run (a second one fails the test).
  static Outcome one(Outcomes& outcomes) {
    // EXPECT lets the function go on and return a value. On a timeout the list is empty, so a
    // default Outcome is returned instead of calling front() on it.
    EXPECT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.list.size(), 1u);
    return outcomes.list.empty() ? Outcome{} : outcomes.list.front();
  }

  std::shared_ptr<CallLogManager> manager;
};

// Alice's device uploads its calls; Bob's device, after its login, lists page 1 of 50 and stores
// the double's view of them; its missed call is counted once, also when the list comes again.
TEST_F(CallLogServerTest, UploadedCallsReachTheOtherUsersDevice) {
  signIn("cl-alice");
  const std::string bob = "cl-bob";
  // Bob has to exist on the server before the upload names him, but he is not signed in yet: the
  // device still belongs to Alice.
  control("POST", "/control/users", Json{{"username", bob}}.dump());
  const double t = 1702550400000000;
  // The first call was answered 2e6 after it began; the second has a start time of 0. That
  // difference alone later makes one "IncomingCall" and the other "MissedCall" for Bob.
  call("answered", "cl-alice", bob, t, t + 2e6, "OutgoingCall");
  call("missed", "cl-alice", bob, t + 60e6, 0, "OutgoingCall");
  auto noType = call("noType", "cl-alice", bob, t + 90e6, 0, "OutgoingCall");
  {
    auto db = CallDatabaseController::openInstance();
    // call() gives every row the type "audio", so the type is taken away afterwards, inside a
    // write and on a freshly read row.
    db->writeData([&] {
      auto r = db->reread(noType);
      r->callType.reset();
      db->add(*r);
    });
  }

  Outcomes uploaded;
  manager->syncCallLogs(uploaded.completion());
  const Outcome up = one(uploaded);
  EXPECT_TRUE(up.success);
  EXPECT_TRUE(up.onMain);
  EXPECT_EQ(up.dict.message(), "CallLogs synced successfully");
  const auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["headers"]["authorization"], "<token of cl-alice>");
  EXPECT_EQ(posts[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(posts[0]["headers"]["accept"], "application/json");
  const Json& records = posts[0]["body"]["callLogs"];
  ASSERT_EQ(records.size(), 2u) << "the row without a call type is not sent";
  // "missed" began 60e6 after "answered", so it comes first although it was saved second.
  EXPECT_EQ(records[0]["roomId"], "missed") << "newest first";
  // The whole object is compared, so a missing or additional key fails too. With t =
  // 1702550400000000 the start is t + 2e6 and the end t + 9e6, and "OutgoingCall" is sent as the
  // number 1.
  EXPECT_EQ(records[1], Json({{"roomId", "answered"},
                              {"callType", "audio"},
                              {"callerDevice", "ios"},
                              {"fromUser", jid("cl-alice")},
                              {"toUser", jid(bob)},
                              {"callTime", 1702550400000000},
                              {"endTime", 1702550409000000},
                              {"startTime", 1702550402000000},
                              {"callMode", "onetoone"},
                              {"userList", jid("cl-alice") + "," + jid(bob)},
                              {"sessionStatus", "Closed"},
                              {"inviteUserList", ""},
                              {"callState", 1}}));
  auto rows = stored();
  EXPECT_FALSE(rows.count("noType")) << "deleted instead";
  EXPECT_TRUE(rows.at("answered").isLogSync);
  EXPECT_TRUE(rows.at("missed").isLogSync);

  // Bob's device: its own call logs, its login.
  manager->deleteCallLogs();
  signIn(bob);
  // The flag decides the page size: true asks for 50 entries, as after a login, and false for 20,
  // as the later request shows.
  callseams::getCallLogs(1, true);
  // No completion is passed here, so the end is recognised by its effects: two stored rows and one
  // missed call counted.
  ASSERT_TRUE(qortest::waitUntil([] { return stored().size() == 2 && QorDefaults::unreadMissedCallCount() == 1; },
                                 std::chrono::seconds(20)));
  const auto gets = requests("GET");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0]["query"], "page=1&size=50");
  EXPECT_EQ(gets[0]["headers"]["authorization"], "<token of cl-bob>");
  rows = stored();
  const auto& answered = rows.at("answered");
  // The server turns the call round for Bob. Alice's outgoing call becomes incoming, while
  // fromUser and toUser stay as they were uploaded.
  EXPECT_EQ(answered.callState, "IncomingCall");
  EXPECT_EQ(answered.fromUser, jid("cl-alice"));
  EXPECT_EQ(answered.toUser, jid(bob));
  EXPECT_EQ(answered.callTime, 1702550400000000);
  EXPECT_EQ(answered.startTime, 1702550402000000);
  EXPECT_TRUE(answered.isLogSync);
  EXPECT_EQ(rows.at("missed").callState, "MissedCall");
  EXPECT_EQ(platform::Application::badgeNumber(), 1);
  EXPECT_TRUE(QorDatabaseController::shared().rosterManager().contactExists(jid("cl-alice")))
      << "the unknown caller got a placeholder contact";

  // The same list again: nothing is new.
  Outcomes listed;
  // Both calls are in the table already, so this second list must leave the missed count and the
  // badge at 1.
  manager->getCallLogs(1, false, listed.completion());
  const Outcome again = one(listed);
  EXPECT_TRUE(again.success);
  EXPECT_EQ(again.dict.message(), "CallLogs fetched successfully");
  const auto* data = again.dict.data<AnyDict>();
  ASSERT_TRUE(data);
  // This form of any_cast throws unless the type matches exactly, so std::int64_t and a vector of
  // CallLog, not RealmCallLog, are part of what the completion promises.
  EXPECT_EQ(std::any_cast<std::int64_t>(data->at("totalRecords")), 2);
  EXPECT_EQ(std::any_cast<std::vector<CallLog>>(data->at("callList")).size(), 2u);
  EXPECT_EQ(requests("GET").back()["query"], "page=1&size=20");
  EXPECT_EQ(QorDefaults::unreadMissedCallCount(), 1);
  EXPECT_EQ(platform::Application::badgeNumber(), 1);

  // Deleting one, then all: the server hides them for Bob, the device deletes them.
  Outcomes deleted;
  manager->deleteCallLog("answered", deleted.completion());
  EXPECT_EQ(one(deleted).dict.message(), "CallLog deleted successfully");
  EXPECT_EQ(requests("DELETE").back()["body"], Json({{"roomId", {"answered"}}}));
  EXPECT_FALSE(stored().count("answered"));
  Outcomes all;
  // No id means all calls. The request then carries an empty list, whereas the deletion of one
  // call names it in a list of one.
  manager->deleteCallLog(std::nullopt, all.completion());
  EXPECT_EQ(one(all).dict.message(), "CallLogs deleted successfully");
  EXPECT_EQ(requests("DELETE").back()["body"], Json({{"roomId", Json::array()}}));
  EXPECT_TRUE(stored().empty());
  const Json view = control("GET", "/control/calls/logs?user=" + bob);
  EXPECT_TRUE(view["callLogs"].empty());
}

// An expired token: one login, the operation again whole, one completion (the list asks 20 the
// second time, the upload and the delete send the same body).
TEST_F(CallLogServerTest, ExpiredTokenIsRenewedOnceAndTheOperationRunsAgain) {
  struct Case {
    const char* what;
    const char* method;
    std::function<void(QorCompletion)> run;
  };
  const std::vector<Case> cases = {
      {"list", "GET", [this](QorCompletion c) { manager->getCallLogs(1, true, std::move(c)); }},
      {"upload", "POST", [this](QorCompletion c) { manager->syncCallLogs(std::move(c)); }},
      {"delete", "DELETE", [this](QorCompletion c) { manager->deleteCallLog("room-1", std::move(c)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from a reset server and an empty table, so the requests and logins counted
    // below belong to this operation alone.
    control("POST", "/control/reset", "{}");
    manager->deleteCallLogs();
    signIn("cl-expired");
    // The upload needs an unsynced row to send and the deletion a row to remove, so one is saved
    // in every round.
    call("room-1", "cl-expired", "cl-peer", 1702550400000000, 0, "OutgoingCall");
    // The token expires on the server only. The device still holds it and learns of the expiry
    // from the refusal of its first request.
    control("POST", "/control/users/cl-expired/expire-token", "{}");
    Outcomes outcomes;
    c.run(outcomes.completion());
    const Outcome o = one(outcomes);
    EXPECT_TRUE(o.success);
    EXPECT_EQ(received("login").size(), 1u);
    const auto sent = requests(c.method);
    // ASSERT stops here if the second request is missing, since sent[1] is read below.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["headers"]["authorization"], "<expired or unknown token>");
    EXPECT_EQ(sent[1]["headers"]["authorization"], "<token of cl-expired>");
    const std::string method = c.method;
    if (method == "GET") {
      EXPECT_EQ(sent[0]["query"], "page=1&size=50");
      EXPECT_EQ(sent[1]["query"], "page=1&size=20");
    } else if (method == "POST") {
      ASSERT_EQ(sent[1]["body"]["callLogs"].size(), 1u);
      EXPECT_EQ(sent[1]["body"]["callLogs"][0]["roomId"], "room-1");
      // The first upload was refused, so the row can only have been marked synced by the second.
      EXPECT_TRUE(stored().at("room-1").isLogSync);
    } else {
      EXPECT_EQ(sent[1]["body"], Json({{"roomId", {"room-1"}}}));
      EXPECT_FALSE(stored().count("room-1"));
    }
  }
}

// A server that refuses every token: three renewals, then the 401's failure, once.
TEST_F(CallLogServerTest, RefusingEveryTokenFailsAfterThreeRenewals) {
  signIn("cl-refused");
  // The refusal does not depend on the token, and 50 is far more than the four requests expected,
  // so the client has to stop by itself.
  fault({{"endpoint", "GET users/callLogs"}, {"status", 401}, {"count", 50}});
  Outcomes outcomes;
  manager->getCallLogs(2, true, outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  // The completion has already come. The further 500 ms leave room for a second one, or for
  // another login or request, to show up in the counts.
  platform::MainLoop::runFor(std::chrono::milliseconds(500));
  ASSERT_EQ(outcomes.list.size(), 1u);
  const Outcome& o = outcomes.list.front();
  EXPECT_FALSE(o.success);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->code(), 1000);
  EXPECT_EQ(o.error->message(), "Response status code was unacceptable: 401.");
  EXPECT_EQ(o.dict.message(), o.error->message());
  // Four requests are the first one and one after each of the three renewals.
  EXPECT_EQ(requests("GET").size(), 4u);
  EXPECT_EQ(received("login").size(), 3u);
}

// A call log saved while its upload is under way stays unsynced and goes with the next upload; an
// unchanged one is marked synced.
TEST_F(CallLogServerTest, RowSavedDuringItsUploadStaysUnsynced) {
  signIn("cl-during");
  auto kept = call("kept", "cl-during", "cl-peer", 1702550400000000, 0, "OutgoingCall");
  auto changed = call("changed", "cl-during", "cl-peer", 1702550500000000, 0, "OutgoingCall");
  // The answer is held back for 1500 ms, which leaves time to change the table while the upload is
  // still open.
  fault({{"endpoint", "POST users/callLogs"}, {"stallMs", 1500}});
  Outcomes first;
  manager->syncCallLogs(first.completion());
  // Once the server has logged the request its content is fixed, so nothing saved from here on can
  // be part of it.
  ASSERT_TRUE(qortest::waitUntil([] { return requests("POST").size() == 1; }, std::chrono::seconds(20)));
  changed.startTime = 1702550501000000;
  CallLogManager::saveCallLog(changed);  // answered meanwhile
  call("new", "cl-during", "cl-peer", 1702550600000000, 0, "OutgoingCall");
  EXPECT_TRUE(one(first).success);
  // "kept" still matches what was sent and is marked. "changed" was sent with a start time of 0
  // but now has another, and "new" was not sent at all, so marking either would keep it from the
  // next upload.
  auto rows = stored();
  EXPECT_TRUE(rows.at("kept").isLogSync);
  EXPECT_FALSE(rows.at("changed").isLogSync);
  EXPECT_FALSE(rows.at("new").isLogSync);

  Outcomes second;
  manager->syncCallLogs(second.completion());
  EXPECT_TRUE(one(second).success);
  const Json records = requests("POST").back()["body"]["callLogs"];
  // Only the two unsynced rows go out, newest first: 1702550600000000 before 1702550500000000. The
  // changed row now carries its new start time.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["roomId"], "new");
  EXPECT_EQ(records[1]["roomId"], "changed");
  EXPECT_EQ(records[1]["startTime"], 1702550501000000);
  for (const auto& [id, row] : stored()) EXPECT_TRUE(row.isLogSync) << id;
}

// A token renewed on the chat side is the one the next call-log request carries.
TEST_F(CallLogServerTest, ChatSideRenewalReachesTheNextRequest) {
  signIn("cl-renewed");
  const std::string old = QorDefaults::authtoken();
  Outcomes renewed;
  account::TokenRefresh::shared().refreshToken(renewed.completion());
  ASSERT_TRUE(renewed.waitFor(1));
  ASSERT_TRUE(renewed.list.front().success);
  // Without a different token the rest would prove nothing, as the old one would serve just as
  // well.
  ASSERT_NE(QorDefaults::authtoken(), old);
  Outcomes listed;
  // The manager was made in SetUp, before the renewal. It has to read the token when it sends the
  // request; a copy kept from earlier would show up as a refused request and a second GET.
  manager->getCallLogs(1, false, listed.completion());
  EXPECT_TRUE(one(listed).success);
  const auto gets = requests("GET");
  ASSERT_EQ(gets.size(), 1u) << "no 401";
  EXPECT_EQ(gets[0]["headers"]["authorization"], "<token of cl-renewed>");
  EXPECT_EQ(received("login").size(), 1u) << "only the chat side's renewal";
}

}  // namespace
