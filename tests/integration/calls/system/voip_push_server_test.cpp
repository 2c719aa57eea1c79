// A VoIP push from the local back end to the call screen: Bob's library, logged in without a
// signalling or XMPP connection, registers its VoIP token; Alice opens the call's room on the
// signalling server and announces the call to Bob over XMPP; the double queues a "media_call"
// push for Bob's VoIP token, which the test hands to processPayload as the host's push channel
// would. Alice then leaves the room: the "ENDED" push rings nothing and still reaches call control.
#include "calls/system/call_kit_manager.h"
#include "integration/account/rest_fixture.h"
#include "integration/devserver/strophe_client.h"
#include "integration/xmpp/login_record.h"
#include "net/socketio.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "quorvane/call_manager.h"
#include "quorvane/headless_call_screen.h"
#include "quorvane/host.h"
#include "quorvane/qor_constants.h"
#include "quorvane/voip_manager.h"
#include "xmpp/xmpp_message_manager.h"

namespace {

using namespace quorvane;
using resttest::Json;

// Serves as both the suite name and the app group container ID, and differs from the group used in
// the other VoIP test.
constexpr char kGroup[] = "group.com.example.voippush";

// Captures the two results of processPayload that the test compares: what the call screen was told
// to show, and the payloads posted as kCallPayloadReceived.
class VoipPushServerTest : public resttest::RestFixture {
 protected:
  void SetUp() override {
    // Set before the base fixture's SetUp and cleared only after its TearDown, so both run with
    // this group in place.
    QorConstants::setSuiteName(kGroup);
    RestFixture::SetUp();
    QorDefaults::setAppGroupContainerID(kGroup);
    QorHost::setCallScreen(screen);
    // These managers are shared instances that outlive a test, so a uuid, name or socket id from
    // an earlier one is cleared here; otherwise the later checks on them could read stale state.
    CallKitManager::shared().resetForTesting();
    CallManager::shared().setNameString("");
    CallManager::shared().setOwnSocketId(std::nullopt);
    // The observer holds its own reference to the vector instead of capturing the fixture. A
    // notification whose object is not a CallPayloadJson is skipped.
    token = platform::NotificationCenter::defaultCenter().addObserver(
        kCallPayloadReceived, [p = posted](const platform::Notification& n) {
          if (const auto* j = n.objectAs<CallPayloadJson>()) p->push_back(*j);
        });
  }
  void TearDown() override {
    // Removed first, so nothing posted during the following 50 ms is recorded; work still queued
    // on the main loop then runs while the screen is still set.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::MainLoop::runFor(std::chrono::milliseconds(50));
    QorHost::setCallScreen(nullptr);
    CallKitManager::shared().resetForTesting();
    CallManager::shared().setNameString("");
    RestFixture::TearDown();
    QorConstants::setSuiteName("");
  }

  std::shared_ptr<HeadlessCallScreen> screen = std::make_shared<HeadlessCallScreen>();
  std::shared_ptr<std::vector<Json>> posted = std::make_shared<std::vector<Json>>();
  platform::ObserverToken token{};
};

// Alice's signalling connection: a plain Socket.IO client on a queue of its own.
class SignallingPeer {
 public:
  // The flag is shared and atomic because the handler sets it while the test polls it. The
  // constructor returns once connect() has been called, not once connected, so wait for the flag
  // before emitting.
  SignallingPeer(const std::string& url, std::shared_ptr<std::atomic<bool>> connected) {
    net::SocketIoClient::Handlers h;
    h.onConnect = [connected](const std::string&, const Json&) { *connected = true; };
    // sync blocks until the lambda is done, which is what makes capturing the local handlers and
    // url by reference valid.
    queue().sync([&] {
      client_ = std::make_unique<net::SocketIoClient>(queue(), url, std::move(h));
      client_->joinNamespace("/");
      client_->connect();
    });
  }
  ~SignallingPeer() {
    // The client is destroyed on the queue that uses it, before the member itself goes away.
    queue().sync([&] { client_.reset(); });
  }
  void emit(const std::string& event, const Json& data) {
    // Socket.IO carries event arguments as an array, so `data` is wrapped as the single argument.
    queue().sync([&] { client_->emit("/", event, Json::array({data})); });
  }

 private:
  static platform::DispatchQueue& queue() { return platform::DispatchQueue::serial("test.signallingPeer"); }
  std::unique_ptr<net::SocketIoClient> client_;  // used on queue() only
};

TEST_F(VoipPushServerTest, ACallToBobRingsTheHeadlessScreenThroughHisVoipToken) {
  const Json alice = control("POST", "/control/users", Json{{"username", "vp-alice"}}.dump());
  signIn("vp-bob");
  // Needed before updateDeviceToken, which registers nothing while this flag is off.
  QorDefaults::setIsLoggedIn(true);
  auto& voip = VOIPManager::sharedInstance();
  voip.savePushToken("apns-vp-bob");
  voip.saveVOIPToken("voip-vp-bob");
  voip.updateDeviceToken();
  // This shows only that the request arrived; the 300 ms run after it lets the library handle the
  // answer.
  ASSERT_TRUE(qortest::waitUntil([] { return !received("users/device").empty(); }, std::chrono::seconds(20)));
  platform::MainLoop::runFor(std::chrono::milliseconds(300));

  qortest::StropheClient a(server(), "vp-alice",
                           qortest::makeLoginRecord(alice["password"].get<std::string>(), server().loginKeyMaterial(),
                                                    server().messageIV()));
  ASSERT_TRUE(a.loggedIn()) << server().logTail();
  const std::string bob = "vp-bob@" + server().domain();
  const std::string aliceJid = "vp-alice@" + server().domain();
  auto connected = std::make_shared<std::atomic<bool>>(false);
  SignallingPeer aliceSocket(server().socketUrl(), connected);
  ASSERT_TRUE(qortest::waitUntil([&] { return connected->load(); }, std::chrono::seconds(20)));
  aliceSocket.emit("createAndJoinRoom", {{"room", "vp-room"},
                                         {"jid", aliceJid},
                                         {"callType", "video"},
                                         {"isAudioMute", false},
                                         {"isVideoMute", false},
                                         {"joinMode", "call"},
                                         {"userDetails", {{"displayName", "vp-alice"}, {"imageUrl", ""}}}});
  // A one-to-one call has an empty group_id and a single user. The room, type, mode and status
  // given here reappear in the expected payload below.
  a.send("<iq type='set' id='vp-callInitiate'><query xmlns='jabber:iq:media_call_activities' status='call' "
         "room_id='vp-room' group_id='' call_type='video' call_mode='onetoone' call_status='CALLING' call_from='" +
         aliceJid + "'><users><user>" + bob + "</user></users></query></iq>");
  ASSERT_NE(a.await([](const XmlElement& s) { return s.attributeValue("id") == "vp-callInitiate"; }), nullptr)
      << a.dump();

  // Declared outside the polling lambda so that pushes taken in any round are kept for the checks.
  std::vector<qortest::QueuedPush> pushes;
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        for (auto& p : server().takePushes("voip-vp-bob")) pushes.push_back(p);
        return !pushes.empty();
      },
      std::chrono::seconds(20)));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].kind, "media_call");
  EXPECT_EQ(pushes[0].channel, "voip");
  const Json payload = Json::parse(pushes[0].payload);

  // The checks follow without running the main loop, so the ringing and the notification must both
  // have happened when this returns.
  voip.processPayload(pushes[0].payload);

  const auto calls = screen->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].isOutgoing);
  const auto shown = screen->shownUpdate(calls[0].uuid);
  ASSERT_TRUE(shown && shown->remoteHandle);
  EXPECT_EQ(shown->remoteHandle->value, "vp-alice");
  EXPECT_TRUE(shown->hasVideo);
  EXPECT_EQ(CallManager::shared().nameString(), "vp-alice");
  ASSERT_EQ(posted->size(), 1u);
  // Compared as a whole object, so an extra key fails as well as a missing one. The push's `users`
  // value is expected as the sole element of an array.
  const Json expected = {{"call_status", "CALLING"},
                         {"room_id", "vp-room"},
                         {"call_type", "video"},
                         {"call_mode", "onetoone"},
                         {"group_id", ""},
                         {"users", Json::array({payload["users"]})},
                         {"Jid", aliceJid},
                         {"isVoip", true}};
  EXPECT_EQ(posted->front(), expected);

  // Alice gives up before Bob joined: the room ends and Bob's VoIP token gets "ENDED".
  aliceSocket.emit("exit", {{"room", "vp-room"}, {"jid", aliceJid}});
  // Without this the CALLING push would satisfy the wait at once, and the ENDED push would never
  // be fetched.
  pushes.clear();
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        for (auto& p : server().takePushes("voip-vp-bob")) pushes.push_back(p);
        return !pushes.empty();
      },
      std::chrono::seconds(20)));
  ASSERT_EQ(pushes.size(), 1u);
  ASSERT_EQ(Json::parse(pushes[0].payload).value("call_status", ""), "ENDED");
  const std::string shownUuid = calls[0].uuid;
  voip.processPayload(pushes[0].payload);
  ASSERT_EQ(screen->calls().size(), 1u) << "an ended call rings nothing";
  EXPECT_EQ(screen->calls()[0].uuid, shownUuid);
  // The ended push must leave the first call's uuid in place, neither clearing it nor assigning a
  // new one.
  EXPECT_EQ(CallKitManager::shared().uuid(), shownUuid);
  ASSERT_EQ(posted->size(), 2u);
  // Only the status may differ: room, caller, users and the VoIP mark must match the first
  // notification.
  auto ended = expected;
  ended["call_status"] = "ENDED";
  EXPECT_EQ(posted->back(), ended);
}

}  // namespace
