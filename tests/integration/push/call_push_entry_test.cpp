// NotificationExtensionSupport against the local back end's call check ("users/calls/validateCall"):
// each call push, with the permissions the host reports and the answers the double gives (its own
// or scripted), becomes the content the handler got, the call check it sent and the missed-call
// row it wrote.
#include <thread>

#include "calls/system/call_database_controller.h"
#include "calls/system/realm_call_log.h"
#include "core/net_status_queue.h"
#include "database/qor_database_controller.h"
#include "database/sqlite_connection.h"
#include "integration/account/rest_fixture.h"
#include "platform/application.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/host.h"
#include "quorvane/net_status.h"
#include "quorvane/permissions.h"
#include "support/extension_host_doubles.h"

namespace {

using namespace quorvane;
using qortest::describe;
using qortest::HandlerCalls;
using qortest::pushContent;
using resttest::Json;

// Used bare when asking the double what it received, and with "POST " in front when scripting its
// answer; both must name the same endpoint, or a scripted answer would miss the call check.
constexpr char kValidate[] = "users/calls/validateCall";
// The user info expected in the ringing, failed and access-denied alerts. A missed call carries
// its room's id instead, and the not-logged-in alert differs in its "type" too, so neither
// compares with this text.
const std::string kPlaceholderAlert = R"({"message_id":"xx000xx","type":"media_call"})";

// The host's permissions, scripted: the current values and the answers to the two requests.
class ScriptedPermissions : public QorPermissionProvider {
 public:
  // A request's answer never changes these values: after a granted microphone request
  // recordPermission() still gives undetermined. The code under test therefore has to act on the
  // answer it was handed, not on a second look at the status.
  QorRecordPermission record = QorRecordPermission::granted;
  QorAuthorizationStatus video = QorAuthorizationStatus::authorized;
  bool recordAnswer = true, videoAnswer = true;
  QorRecordPermission recordPermission() override { return record; }
  void requestRecordPermission(std::function<void(bool)> answer) override {
    const bool granted = recordAnswer;
    // The answer arrives on another thread, as a host may deliver it, yet join() holds the request
    // until the callback is over. A callback that waited for the requesting thread, or for a lock
    // it holds, would hang here.
    std::thread([answer = std::move(answer), granted] { answer(granted); }).join();
  }
  QorAuthorizationStatus videoAuthorizationStatus() override { return video; }
  void requestVideoAccess(std::function<void(bool)> answer) override {
    std::thread([answer = std::move(answer), granted = videoAnswer] { answer(granted); }).join();
  }
};

// Every test starts signed in as bob, with both databases in the test's own directory and the
// host's permissions and delivered notifications replaced by doubles. A test scripts the server
// with fault(), hands a push to run(), then compares the content, the requests received and the
// call log row.
class CallPushEntryTest : public resttest::RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    QorDatabaseController::shared().setFileLocationForTesting(dir.path() / "chat.sqlite");
    CallDatabaseController::shared().setFileLocationForTesting(dir.path() / "calls.sqlite");
    NetStatus::shared().setHostPath(NetStatus::HostPath::wifi);
    // The empty block is a barrier: the queue is serial, so whatever was put on it earlier has run
    // before the sign-in starts to use the network. TearDown does the same after taking the path
    // away.
    platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
    signIn("bob");
    QorDefaults::setAppName("Chatter");
    QorDefaults::setHideNotificationContent(false);
    QorDefaults::setUnreadMissedCallCount(0);
    // Each missed-call row expects 5, one more than this. The cases of a table don't set the
    // number again, so showing a missed call must leave it at 4; otherwise the second missed case
    // would no longer match.
    platform::Application::setBadgeNumber(4);
    QorHost::setDeliveredNotifications(delivered);
    QorHost::setPermissionProvider(permissions);
  }
  void TearDown() override {
    // Blocks still waiting on the main queue get to run while the doubles and databases are in
    // place. After that the order matters: the connections are closed before the file locations
    // are reset, and the base fixture, which SetUp started first, goes last.
    platform::MainLoop::runFor(std::chrono::milliseconds(100));
    QorHost::setDeliveredNotifications(nullptr);
    QorHost::setPermissionProvider(nullptr);
    NetStatus::shared().setHostPath(NetStatus::HostPath::none);
    platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
    database::closeThreadConnections();
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    RestFixture::TearDown();
  }

  std::string jid(const std::string& user) { return user + "@" + server().domain(); }

  // By default a video call from alice to bob that is still ringing. The room and the time come
  // from the helper's own defaults; the tests below rely on them being ROOM1 and 1700000000000000.
  Json mediaCall(const std::string& status = "CALLING", const std::string& type = "video") {
    return qortest::mediaCallPush({.callerJid = jid("alice"), .users = jid("bob"), .status = status, .type = type});
  }

  // Hands the push in and pumps the main queue until the handler ran.
  std::shared_ptr<HandlerCalls> run(const std::optional<QorLocalNotification>& content) {
    auto calls = std::make_shared<HandlerCalls>();
    NotificationExtensionSupport::shared().didReceiveNotificationRequest(content, "Chatter", calls->handler(calls));
    // The main queue is run from inside the condition, because this thread is the one that must
    // serve it; merely sleeping would hold up any block posted there. A timeout only records a
    // failure and run() still returns, so callers check `got` before they read through it.
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
          platform::MainLoop::runFor(std::chrono::milliseconds(10));
          return calls->count() > 0;
        },
        std::chrono::seconds(60)));
    // Time for a wrong second call of the handler to arrive, so that the tests' check for exactly
    // one call means something.
    platform::MainLoop::runFor(std::chrono::milliseconds(100));
    return calls;
  }

  std::shared_ptr<qortest::ListedDelivered> delivered = std::make_shared<qortest::ListedDelivered>();
  std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
};

TEST_F(CallPushEntryTest, MediaCallPushByTheCallCheckAnswer) {
  const std::string missedInfo = R"({"message_id":"ROOM1","type":"media_call"})";
  // Gives "MissedCall|alice|bob|bob,alice|video|onetoone|ios" with full jids: caller, callee, then
  // the participants with the callee first.
  const std::string missedRow = "MissedCall|" + jid("alice") + "|" + jid("bob") + "|" + jid("bob") + "," +
                                jid("alice") + "|video|onetoone|ios";
  struct Case {
    std::string name;
    Json push;
    std::optional<Json> fault;  // the scripted answer; none: the double's own (no room: 400)
    bool hide;
    std::string content;  // describe(); "<same>" for the push as it arrived
    std::size_t checks;
    // "-" stands for no row: only a call that ends up as missed is logged, not one that rings,
    // fails or comes back unchanged.
    std::string row;
    std::int64_t unreadMissed;
  };
  const Json valid = {{"status", 200}, {"message", "ok"}, {"data", {{"validCall", true}}}};
  auto answer = [](Json body, int status = 200) {
    // The HTTP status and the "status" inside the body are separate values. A case about an HTTP
    // error must pass the second argument too, as "serverError" does with 500 in both; left out,
    // the reply goes out as 200.
    return Json{{"endpoint", std::string("POST ") + kValidate}, {"status", status}, {"body", std::move(body)}};
  };
  // A call rings only when "validCall" is the JSON value true and no other device took the call:
  // the text "true" or an empty "data" makes it missed, as does a 400. A 500 gives the failure
  // alert, while a 201 or a body that is no object hands the push back. With hiding on, the
  // ringing alert keeps the caller's name but the missed one shows the app's.
  const std::vector<Case> cases = {
      {"validVideoCallRings", mediaCall(), answer(valid), false,
       "Alice|Incoming Video Call||-|7|" + kPlaceholderAlert, 1, "-", 0},
      {"validAudioCallHidden", mediaCall("CALLING", "audio"), answer(valid), true,
       "Alice|New Incoming Audio Call ||-|7|" + kPlaceholderAlert, 1, "-", 0},
      {"answeredElsewhereIsMissed",
       mediaCall(),
       answer({{"status", 200}, {"data", {{"validCall", true}, {"anotherResourceHandledThisCall", true}}}}), false,
       "Alice|Missed Call||default|5|" + missedInfo, 1, missedRow, 1},
      {"emptyDataIsMissed", mediaCall(), answer({{"status", 200}, {"data", Json::object()}}), false,
       "Alice|Missed Call||default|5|" + missedInfo, 1, missedRow, 1},
      {"validCallNotBooleanIsMissed", mediaCall(), answer({{"status", 200}, {"data", {{"validCall", "true"}}}}),
       false, "Alice|Missed Call||default|5|" + missedInfo, 1, missedRow, 1},
      {"goneCall400IsMissedUnderTheAppName", mediaCall(), std::nullopt, true,
       "Chatter|Missed Call||default|5|" + missedInfo, 1, missedRow, 1},
      {"serverError", mediaCall(), answer({{"status", 500}}, 500), false,
       "|Incoming Call from Alice is failed||-|7|" + kPlaceholderAlert, 1, "-", 0},
      {"otherSuccessComesBackUnchanged", mediaCall(), answer({{"status", 201}}, 201), false, "<same>", 1, "-", 0},
      {"replyNotAnObjectComesBackUnchanged", mediaCall(), answer(Json::array({1})), false, "<same>", 1, "-", 0},
      {"inviteUsersShowsNothing", mediaCall("INVITEUSERS"), std::nullopt, false, "<same>", 0, "-", 0},
      {"endedCallIsCheckedToo", mediaCall("ENDED"), std::nullopt, false,
       "Alice|Missed Call||default|5|" + missedInfo, 1, missedRow, 1},
      {"otherTypeComesBackUnchanged", {{"type", "chat"}, {"message_id", "m1"}}, std::nullopt, false, "<same>", 0,
       "-", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The number of checks is compared per case, so the double must forget the previous case's
    // requests. Signing in and scripting the answer come after the reset, since both set up state
    // in the double.
    control("POST", "/control/reset", "{}");
    signIn("bob");
    if (c.fault) fault(*c.fault);
    QorDefaults::setHideNotificationContent(c.hide);
    QorDefaults::setUnreadMissedCallCount(0);
    // The pushes share the room ROOM1, so a row left by an earlier missed call would be found by a
    // later case that expects "-".
    CallLogManager().deleteCallLogs();
    delivered->list({});
    const auto content = pushContent(c.push);
    const auto calls = run(content);
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->calls, 1);
    EXPECT_EQ(describe(calls->got), c.content == "<same>" ? describe(content) : c.content);
    EXPECT_EQ(received(kValidate).size(), c.checks);
    EXPECT_EQ(qortest::describeCallLogRow("ROOM1"), c.row);
    EXPECT_EQ(QorDefaults::unreadMissedCallCount(), c.unreadMissed);
  }
}

TEST_F(CallPushEntryTest, CallCheckCarriesThePushWithItsApsRewritten) {
  Json push = mediaCall();
  push["aps"]["content-available"] = 1;
  run(pushContent(push));
  Json bare = {{"type", "media_call"}, {"aps", "not an object"}};
  run(pushContent(bare));
  const auto sent = received(kValidate);
  ASSERT_EQ(sent.size(), 2u) << Json(sent).dump();
  Json expected = push;
  // The number 1 set above is expected as the text "1": the check carries the values of aps as
  // text, while the rest of the payload stays as it was pushed.
  expected["aps"] = {{"alert", "Alice: Incoming video call"}, {"content-available", "1"}};
  const Json& first = sent[0]["body"];
  EXPECT_EQ(first["payload"], expected);
  EXPECT_EQ(first["callingTime"], 1700000000000000);
  EXPECT_EQ(first["deviceType"], "ios");
  EXPECT_EQ(first["roomId"], "ROOM1");
  EXPECT_EQ(first["deviceId"].get<std::string>().size(), 8u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], "<token of bob>");
  const Json& second = sent[1]["body"];
  // Without a room or a time the check is still sent, with "" and 0 in their places.
  EXPECT_EQ(second["payload"], Json({{"type", "media_call"}})) << "an aps that is not an object is left out";
  EXPECT_EQ(second["callingTime"], 0);
  EXPECT_EQ(second["roomId"], "");
}

TEST_F(CallPushEntryTest, ExpiredTokenIsRenewedOnceAndTheCheckSentAgain) {
  control("POST", "/control/users/bob/expire-token", "{}");
  const auto calls = run(pushContent(mediaCall()));
  const auto sent = received(kValidate);
  // The first check is refused for its token, one login renews it, and the second check carries
  // the new token. The single login counted is that renewal, so the fixture's signIn must not show
  // up as one.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], "<expired or unknown token>");
  EXPECT_EQ(sent[1]["headers"]["authorization"], "<token of bob>");
  EXPECT_EQ(received("login").size(), 1u);
  std::lock_guard lock(calls->mutex);
  ASSERT_TRUE(calls->got);
  EXPECT_EQ(calls->got->body, "Missed Call") << "the double knows no room ROOM1";
}

TEST_F(CallPushEntryTest, RefusedRenewalHandsThePushBack) {
  // The count lies far above the checks expected, so it is the client's own limit that ends the
  // exchange and not the script running out: one first check and three repeats make 4.
  fault({{"endpoint", std::string("POST ") + kValidate}, {"status", 401}, {"count", 50}});
  const auto content = pushContent(mediaCall());
  const auto calls = run(content);
  EXPECT_EQ(received(kValidate).size(), 4u) << "three renewals at most";
  std::lock_guard lock(calls->mutex);
  EXPECT_EQ(calls->calls, 1);
  EXPECT_EQ(describe(calls->got), describe(content));
}

TEST_F(CallPushEntryTest, NotLoggedInAlertWithoutACheck) {
  QorDefaults::setMyJid("");
  for (bool placeholder : {false, true}) {
    SCOPED_TRACE(placeholder);
    delivered->list(placeholder ? std::vector<QorDeliveredNotification>{{"ph", R"({"message_id":"xx000xx"})"}}
                                : std::vector<QorDeliveredNotification>{});
    const auto start = std::chrono::steady_clock::now();
    const auto calls = run(pushContent(mediaCall()));
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(describe(calls->got), R"(Invalid Message|User is not logged in||-|7|{"message_id":"xx000xx","type":"xx000xx"})");
    // Comparing with `placeholder` tests both directions: the round with a delivered placeholder
    // must take at least 950 ms, the round without one must take less. The time is the handler's
    // own, as run() adds a further 100 ms before it returns.
    EXPECT_EQ(calls->at - start >= std::chrono::milliseconds(950), placeholder);
    EXPECT_EQ(delivered->takeRemoved(), placeholder ? std::vector<std::string>{"ph"} : std::vector<std::string>{});
  }
  EXPECT_TRUE(received(kValidate).empty());
}

TEST_F(CallPushEntryTest, MissedCallRemovesTheRoomsNotificationAndWaits) {
  // Matching goes by the room in the user info, not by the identifier: "earlier" carries ROOM1 and
  // is removed, "other" belongs to ROOM2 and stays. No answer is scripted, so the double, which
  // knows no such room, makes the call missed.
  delivered->list({{"earlier", R"({"message_id":"ROOM1"})"}, {"other", R"({"message_id":"ROOM2"})"}});
  const auto start = std::chrono::steady_clock::now();
  const auto calls = run(pushContent(mediaCall()));
  std::lock_guard lock(calls->mutex);
  ASSERT_TRUE(calls->got);
  EXPECT_EQ(calls->got->body, "Missed Call");
  EXPECT_GE(calls->at - start, std::chrono::milliseconds(950));
  EXPECT_EQ(delivered->takeRemoved(), std::vector<std::string>{"earlier"});
}

TEST_F(CallPushEntryTest, CallPushPermissions) {
  const std::string micBody =
      "Microphone Permisson Denied.  is attempting to call you. To answer, check and update your Microphone "
      "permission";
  const std::string cameraBody =
      "Camera Permisson Denied.  is attempting to call you. To answer, check and update your Camera permission";
  // This kind of push names the caller in "callId" and has no room; the title "Alice" expected
  // below is the part of the alert before the colon.
  const Json push = {{"type", "call"}, {"callId", jid("alice")}, {"aps", {{"alert", "Alice: calling"}}}};
  struct Case {
    std::string name;
    QorRecordPermission record;
    QorAuthorizationStatus video;
    bool recordAnswer, videoAnswer;
    std::string body;  // the alert's body; "" when the call is checked (then missed: no such room)
  };
  using R = QorRecordPermission;
  using V = QorAuthorizationStatus;
  // An answer counts only where its status is still open: recordAnswer with undetermined,
  // videoAnswer with notDetermined. A granted microphone does not end the matter, as the last case
  // shows: asked and granted, then stopped by the denied camera.
  const std::vector<Case> cases = {
      {"micDenied", R::denied, V::authorized, true, true, micBody},
      {"bothGranted", R::granted, V::authorized, true, true, ""},
      {"cameraDenied", R::granted, V::denied, true, true, cameraBody},
      {"cameraRestricted", R::granted, V::restricted, true, true, cameraBody},
      {"cameraAskedAndGranted", R::granted, V::notDetermined, true, true, ""},
      {"cameraAskedAndRefused", R::granted, V::notDetermined, true, false, cameraBody},
      {"micAskedAndRefused", R::undetermined, V::authorized, false, true, micBody},
      {"micAskedAndGrantedCameraAuthorised", R::undetermined, V::authorized, true, true, ""},
      {"micAskedAndGrantedCameraDenied", R::undetermined, V::denied, true, true, cameraBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("POST", "/control/reset", "{}");
    signIn("bob");
    permissions->record = c.record;
    permissions->video = c.video;
    permissions->recordAnswer = c.recordAnswer;
    permissions->videoAnswer = c.videoAnswer;
    const auto calls = run(pushContent(push));
    std::lock_guard lock(calls->mutex);
    ASSERT_TRUE(calls->got);
    if (c.body.empty()) {
      EXPECT_EQ(calls->got->body, "Missed Call");
      EXPECT_EQ(calls->got->title, "Alice");
      EXPECT_EQ(received(kValidate).size(), 1u);
    } else {
      EXPECT_EQ(describe(calls->got), "Incoming Call Access Denied|" + c.body + "||-|7|" + kPlaceholderAlert);
      // A refused permission ends the handling before the server is asked.
      EXPECT_TRUE(received(kValidate).empty());
    }
  }
  // A call push without a text "callId" comes back unchanged.
  const auto bare = pushContent({{"type", "call"}});
  // The permissions are still those of the last case, with the camera denied, yet no access alert
  // is expected: a push without a caller is handed back whatever the permissions say.
  const auto calls = run(bare);
  std::lock_guard lock(calls->mutex);
  EXPECT_EQ(describe(calls->got), describe(bare));
}

TEST_F(CallPushEntryTest, OverlappingPushesEachGetTheirOwnContent) {
  // The first push's check is answered slowly; the second push arrives while it is in flight.
  fault({{"endpoint", std::string("POST ") + kValidate},
         {"stallMs", 1500},
         {"status", 200},
         {"body", {{"data", {{"validCall", true}}}}}});
  // Caller, room and call type all differ from the first push, so content mixed up between the two
  // would show in the title or the body.
  Json second = mediaCall("CALLING", "audio");
  second["aps"]["alert"] = "Carol: Incoming audio call";
  second["room_id"] = "ROOM2";
  auto first = std::make_shared<HandlerCalls>();
  auto other = std::make_shared<HandlerCalls>();
  // run() can't be used here, because it waits for the handler and the two pushes would then
  // follow one another instead of overlapping.
  NotificationExtensionSupport::shared().didReceiveNotificationRequest(pushContent(mediaCall()), "Chatter",
                                                                       first->handler(first));
  // The scripted answer serves one request. Waiting until the first check has reached the double
  // makes sure the first push takes it; the second then gets the double's own answer for an
  // unknown room, hence "Missed Call" for Carol.
  ASSERT_TRUE(qortest::waitUntil([] { return received(kValidate).size() == 1; }, std::chrono::seconds(30)));
  NotificationExtensionSupport::shared().didReceiveNotificationRequest(pushContent(second), "Chatter",
                                                                       other->handler(other));
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        platform::MainLoop::runFor(std::chrono::milliseconds(10));
        return first->count() > 0 && other->count() > 0;
      },
      std::chrono::seconds(60)));
  platform::MainLoop::runFor(std::chrono::milliseconds(100));
  std::lock_guard lockFirst(first->mutex);
  std::lock_guard lockOther(other->mutex);
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(other->calls, 1);
  ASSERT_TRUE(first->got && other->got);
  EXPECT_EQ(first->got->title + "|" + first->got->body, "Alice|Incoming Video Call");
  EXPECT_EQ(other->got->title + "|" + other->got->body, "Carol|Missed Call");
}

}  // namespace
