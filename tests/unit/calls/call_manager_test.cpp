// CallManager: initCallSDK() over the stored settings, the configuration setters, the queries with
// and without a call, the ringing timer in virtual time, the call-server lifecycle (network,
// foreground, background; between and in calls) as calls on the seams, the events told to the
// host, the chat facade's questions, and the threading rule (host thread, main queue and
// "xmppBackgroundQueue" at once).
#include <fstream>
#include <thread>

#include "call_manager_fixture.h"
#include "calls/state/call_manager_state.h"
#include "chat/call_seams.h"
#include "core/log_writer.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "quorvane/call_utils.h"
#include "quorvane/error.h"
#include "quorvane/qor_encryption.h"
#include "xmpp/xmpp_message_manager.h"

using namespace quorvane;
using namespace qortest;
using platform::Clock;
using platform::MainLoop;

namespace {

// Given to QorDefaults ahead of the other settings, both in the SetUp() below and in
// ConfigurationSetters.
const std::string kIV = "7be3a94d01f8c62e";

// Starts each test with the four settings that initCallSDK() demands (own JID, signal server,
// media server, ICE servers) already stored. A test then overwrites or clears just the one it is
// about.
class InitCallSDKTest : public CallManagerTest {
 protected:
  void SetUp() override {
    // The base goes first: it points the device root at this test's temporary directory and names
    // the application group before any setting is written.
    CallManagerTest::SetUp();
    QorDefaults::setIV(kIV);
    QorDefaults::setMyJid(kMe);
    QorDefaults::setSignalServerUrl("https://signal.example/");
    QorDefaults::setCallMediaServer("wss://media.example/");
    QorDefaults::setCallIceServers(R"([{"domain":"turn:a.example","username":"u","password":"p"}])");
  }
};

// Each row stores one ICE server text, runs initCallSDK(), and checks both the record and what is
// stored afterwards. A second run then has to rebuild the same servers from that stored text.
TEST_F(InitCallSDKTest, LoadsTheStoredConfiguration) {
  struct Case {
    const char* name;
    std::string iceText;
    std::vector<RtcIceServer> servers;
    std::string storedAfter;  // "callIceServers" afterwards
  };
  // What a legacy entry becomes when stored back: "user|secret|turn:b.example:3478" is username,
  // password and URL in that order, while the JSON names them and has the URL as "domain".
  const std::string legacyJson = R"([{"domain":"turn:b.example:3478","password":"secret","username":"user"}])";
  // Legacy text is cut at '-' into entries and each entry at '|' into three parts; an entry
  // without three parts is skipped. So "user|secret|turn:my-host.example" gives
  // "user|secret|turn:my", which is a server, and "host.example", which has one part and is
  // dropped. When no entry survives, as with "garbage", the stored text stays as it was.
  const std::vector<Case> cases = {
      {"JSON", R"([{"domain":"turn:a.example","username":"u","password":"p"},{"domain":"stun:s.example","username":"","password":""}])",
       {{{"turn:a.example"}, "u", "p"}, {{"stun:s.example"}, "", ""}},
       R"([{"domain":"turn:a.example","username":"u","password":"p"},{"domain":"stun:s.example","username":"","password":""}])"},
      {"legacy entry, stored back as JSON", "user|secret|turn:b.example:3478", {{{"turn:b.example:3478"}, "user", "secret"}},
       legacyJson},
      {"legacy entries joined by '-' and empty pieces", "-user|secret|turn:b.example:3478--x|y|turn:c.example-",
       {{{"turn:b.example:3478"}, "user", "secret"}, {{"turn:c.example"}, "x", "y"}},
       R"([{"domain":"turn:b.example:3478","password":"secret","username":"user"},{"domain":"turn:c.example","password":"y","username":"x"}])"},
      {"a URL with '-' is cut there; the rest falls apart and is skipped", "user|secret|turn:my-host.example",
       {{{"turn:my"}, "user", "secret"}}, R"([{"domain":"turn:my","password":"secret","username":"user"}])"},
      {"a piece of two parts is skipped", "user|turn:a.example-x|y|turn:c.example", {{{"turn:c.example"}, "x", "y"}},
       R"([{"domain":"turn:c.example","password":"y","username":"x"}])"},
      {"'[]' is no server", "[]", {}, "[]"},
      {"neither format", "garbage", {}, "garbage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record of seam calls is emptied for each row, so the check below that loading makes no
    // seam call speaks for this row alone.
    clearCalls();
    QorDefaults::setCallIceServers(c.iceText);
    ASSERT_NO_THROW(CallManager::initCallSDK());
    auto& m = CallManager::shared();
    EXPECT_EQ(m.ownJID(), kMe);
    EXPECT_EQ(m.signalServerUrl(), "https://signal.example/");
    EXPECT_EQ(m.vevorWebSocketUrl(), "wss://media.example/");
    EXPECT_EQ(m.iceServerList(), c.servers);
    // JSON is compared after parsing and dumping, so key order and spacing don't matter. Text that
    // is not JSON ("garbage") is compared as it stands, because parse() would throw on it.
    EXPECT_EQ(nlohmann::json::accept(QorDefaults::callIceServers())
                  ? nlohmann::json::parse(QorDefaults::callIceServers()).dump()
                  : QorDefaults::callIceServers(),
              nlohmann::json::accept(c.storedAfter) ? nlohmann::json::parse(c.storedAfter).dump() : c.storedAfter);
    EXPECT_EQ(QorCallUtils::sharedInstance()->getConfigUserDefault("SignalServerUrl"), "https://signal.example/");
    // Loading the configuration only fills the record: neither the signal server nor the media
    // channel is contacted until connectCallServers() is called.
    EXPECT_TRUE(actions().empty());
    // Read again: the same servers from what is stored now.
    m.setIceServerList(std::nullopt);
    // With the list emptied just before, the servers can only come from storage. For the legacy
    // rows this run reads the JSON that the first run wrote, so both formats must lead to the same
    // list.
    CallManager::initCallSDK();
    EXPECT_EQ(m.iceServerList(), c.servers);
  }
}

// The load is all or nothing: initCallSDK() must find all four settings before it writes any of
// them to the record. Otherwise a failed call would leave, say, a new own JID beside the old
// server URL.
TEST_F(InitCallSDKTest, AMissingSettingThrowsAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> clear;
  };
  const std::vector<Case> cases = {
      {"myJid", [] { QorDefaults::setMyJid(""); }},
      {"signalsServer", [] { QorDefaults::setSignalServerUrl(""); }},
      {"callMediaServer", [] { QorDefaults::setCallMediaServer(""); }},
      {"callIceServers", [] { QorDefaults::setCallIceServers(""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run by hand for each row, to bring back the setting that the previous row cleared; the
    // TearDown() at the end of the loop pairs with it. The framework also makes its own calls
    // around the test body, so both methods have to bear being run repeatedly.
    SetUp();
    auto& m = CallManager::shared();
    // Marker values that differ from the stored settings, so a partial load would show. They are
    // set after SetUp(), which clears the own JID and the media-server URL.
    m.setOwnJID("before@chat.example");
    m.setVevorWebSocketUrl("wss://before/");
    m.setIceServerList(std::vector<RtcIceServer>{{{"turn:before"}, "", ""}});
    c.clear();
    try {
      CallManager::initCallSDK();
      // Records a failure without leaving the test, so the checks on the record after the catch
      // still run.
      ADD_FAILURE() << "no error";
    } catch (const QorError& e) {
      EXPECT_EQ(e.errorCase(), QorErrorCase::unexpected);
      EXPECT_EQ(e.code(), 1000);
      EXPECT_EQ(e.message(),
                "Critical Call info not available Call ChatManager.registerApiService() method to proceed further ");
    }
    EXPECT_EQ(m.ownJID(), "before@chat.example");
    EXPECT_EQ(m.vevorWebSocketUrl(), "wss://before/");
    EXPECT_EQ(m.iceServerList()->size(), 1u);
    EXPECT_TRUE(actions().empty());
    TearDown();
  }
}

TEST_F(CallManagerTest, ConfigurationSetters) {
  QorDefaults::setIV(kIV);
  // One call changes two places: the record that call control reads and the stored "myJid" that
  // initCallSDK() loads next time.
  CallManager::setCurrentUserId("me2@chat.example");
  EXPECT_EQ(CallManager::shared().ownJID(), "me2@chat.example");
  EXPECT_EQ(QorDefaults::myJid(), "me2@chat.example");
  CallManager::setSignalServerUrl("https://s2/");
  EXPECT_EQ(CallManager::shared().signalServerUrl(), "https://s2/");
  EXPECT_EQ(QorCallUtils::sharedInstance()->getConfigUserDefault("SignalServerUrl"), "https://s2/");
  CallManager::setMyInfo("Me", "img");
  // This second call is ignored as a whole: the name stays "Me", and the image stays "img" rather
  // than becoming "x".
  CallManager::setMyInfo("", "x");
  EXPECT_EQ(CallManager::shared().myNamae(), "Me");
  EXPECT_EQ(CallManager::shared().myImageUrl(), "img");
  // Only the identity of the pointer is compared, so a shared int will do as a screen.
  auto screen = std::make_shared<int>(1);
  CallManager::setViewToPresentController(screen);
  EXPECT_EQ(CallManager::getViewControllerThatPresented(), screen);
  CallManager::setCallViewController(screen);
  EXPECT_EQ(CallManager::shared().callViewController(), screen);
  CallManager::setCallViewController(nullptr);
  CallManager::setViewToPresentController(nullptr);
  EXPECT_EQ(CallManager::getRoomLink(), "");
  // The link is read from the call service's current call, so it appears as soon as a call that
  // has one is installed.
  serviceCall([](Fields& f) { f.mRoomLink = "https://call.example/abc"; });
  EXPECT_EQ(CallManager::getRoomLink(), "https://call.example/abc");
}

// The floors below call control read and write the record and the host's delegates on the bottom
// floor (CallManagerState): what the host sets through CallManager is what they read, and what
// they write (the own socket id, the connection flags) is what the host reads back.
TEST_F(CallManagerTest, TheFloorsShareTheRecordAndDelegatesTheHostSets) {
  auto& state = CallManagerState::shared();
  CallManager::setCurrentUserId("me3@chat.example");
  CallManager::setIceServers({RtcIceServer{{"turn:t.example"}, "u", "p"}});
  EXPECT_EQ(state.ownJID(), "me3@chat.example");
  ASSERT_TRUE(state.iceServerList());
  EXPECT_EQ(state.iceServerList()->front().urls, std::vector<std::string>{"turn:t.example"});
  // resetCallState() does not touch the ICE server list, so it is emptied here rather than left
  // for the next test.
  CallManager::shared().setIceServerList(std::nullopt);
  state.setOwnSocketId("sock-9");
  state.setMakeConnectionsOnly(true);
  EXPECT_EQ(CallManager::shared().ownSocketId(), "sock-9");
  EXPECT_TRUE(CallManager::shared().makeConnectionsOnly());
  state.setMakeConnectionsOnly(false);
  // Both sides return the same object, not equal copies, so an update made through one is seen
  // through the other.
  EXPECT_EQ(CallManager::shared().groupCallUtils(), state.groupCallUtils());
  EXPECT_TRUE(state.groupCallUtils());

  auto sink = std::make_shared<std::vector<std::string>>();
  auto host = std::make_shared<RecordingDelegate>();
  host->sink = sink;
  CallManager::setDelegate(host);
  EXPECT_EQ(CallManagerState::delegate(), host);
  // The event is raised on the bottom floor, yet reaches the delegate that was set through
  // CallManager once the main queue is pumped.
  CallManagerState::processCallStatus("bob@chat.example", CALLSTATUS::RECONNECTED);
  MainLoop::runUntilIdle();
  EXPECT_EQ(*sink, std::vector<std::string>{"status RECONNECTED bob@chat.example"});
  CallManager::setDelegate(nullptr);
  EXPECT_FALSE(CallManagerState::delegate());
}

// The answers when the call service has no current call: audio, one-to-one, incoming, no caller
// and no users. Setters that act on the current call do nothing then, and don't keep the value for
// a later call.
TEST_F(CallManagerTest, QueriesWithoutACall) {
  EXPECT_EQ(CallManager::getCallType(), CallType::Audio);
  EXPECT_EQ(CallManager::getCallMode(), CallMode::ONE_TO_ONE);
  EXPECT_EQ(CallManager::getCallDirection(), CallDirection::Incoming);
  EXPECT_FALSE(CallManager::getCallerId());
  EXPECT_FALSE(CallManager::isCallConnected());
  EXPECT_FALSE(CallManager::isOngoingCall());
  EXPECT_TRUE(CallManager::isOneToOneCall());
  EXPECT_TRUE(CallManager::isOneToOneCallUINeedToShow());
  EXPECT_FALSE(CallManager::getEndCallerId());
  EXPECT_TRUE(CallManager::getCallUsersWithStatus().empty());
  EXPECT_TRUE(CallManager::getCallUsersList().empty());
  CallManager::setCallType(CallType::Video);  // nothing without a call
  CallManager::setCallerId("x");
  EXPECT_EQ(CallManager::getCallType(), CallType::Audio);
  EXPECT_FALSE(CallManager::getCallerId());
  EXPECT_FALSE(CallManager::isCurrentCallJoinedViaLink());
}

TEST_F(CallManagerTest, QueriesDuringACall) {
  // The own JID has to be known before the participants are asked about, since it is how the
  // user's own entry is told apart from the others.
  CallManager::shared().setOwnJID(kMe);
  auto call = serviceCall([](Fields& f) {
    f.mCallType = CallType::Audio;
    f.mCallMode = CallMode::ONE_TO_MANY;
    f.mCallDirection = CallDirection::Outgoing;
    f.mCallerJid = kMe;
    f.isOnGoingAudioCall = true;
    f.mIsCallConnected = true;
  });
  // The list holds the user too. Leaving out kMe, one other participant remains, so the end caller
  // is "bob".
  CallParticipantsUtilities::shared().addCallUsers({"bob", kMe});
  EXPECT_EQ(CallManager::getCallMode(), CallMode::ONE_TO_MANY);
  EXPECT_EQ(CallManager::getCallDirection(), CallDirection::Outgoing);
  EXPECT_EQ(CallManager::getCallerId(), kMe);
  EXPECT_TRUE(CallManager::isCallConnected());
  EXPECT_TRUE(CallManager::isOngoingCall());
  EXPECT_EQ(CallManager::getEndCallerId(), "bob");
  // Decided by the participants and not by the call's mode, which is ONE_TO_MANY here. With
  // "carol" added below, two others remain and the answer turns false.
  EXPECT_TRUE(CallManager::isOneToOneCall());
  EXPECT_TRUE(CallManager::isOneToOneCallUINeedToShow());  // audio, one other user
  CallManager::setCallType(CallType::Video);
  EXPECT_FALSE(CallManager::isOneToOneCallUINeedToShow());  // the same call as video
  // Two separate hold flags exist: this setter writes the one in the call service's call, while
  // isCallOnHold() reads the one in the record. Setting the first does not change the second.
  CallManager::setIsCallOnHold(true);
  EXPECT_TRUE(call->fields().mIsCallOnHold);
  EXPECT_FALSE(CallManager::isCallOnHold());  // the record's flag
  CallParticipantsUtilities::shared().addCallUsers({"carol"});
  EXPECT_FALSE(CallManager::isOneToOneCall());
  EXPECT_FALSE(CallManager::isOneToOneCallUINeedToShow());
  // Written to the record's own GroupCallUtils, a different object from the call installed above;
  // the query for joining by link reads it there.
  CallManager::shared().groupCallUtils()->update([](Fields& f) { f.isJoinedViaLink = true; });
  EXPECT_TRUE(CallManager::isCurrentCallJoinedViaLink());
}

TEST_F(CallManagerTest, DeviceQueriesAskTheirProviders) {
  for (bool granted : {false, true}) {
    script->microphone = granted;
    // The camera is always the opposite of the microphone, so a query that asked the wrong
    // provider would fail. It also shows that the video answer follows the camera even while the
    // microphone is refused.
    script->camera = !granted;
    script->otherSystemCall = granted;
    EXPECT_EQ(CallManager::isAudioCallPermissionsGranted(), granted);
    EXPECT_EQ(CallManager::isVideoCallPermissionsGranted(), !granted);
    EXPECT_EQ(CallManager::isAlreadyOnAnotherCall(), granted);
  }
}

// A second start replaces the first. With starts at 0 s and 10 s, nothing may fire at 30 s or at
// 39 s; the time-out comes at 40 s, thirty seconds after the last start.
TEST_F(CallManagerTest, RingingTimerRestartedFiresThirtySecondsAfterTheLastStart) {
  const auto timeouts = [&] {
    int n = 0;
    for (const auto& c : seamCalls()) n += c.name == "AudioManager.stopPlayingTone";  // the time-out's first step
    return n;
  };
  // Time stands still from here and moves only with advance(), so the thirty seconds cost no
  // waiting. TearDown() gives the real clock back.
  Clock::setFake(Clock::now());
  CallManager::initiateRingingTimer();
  // The queue is pumped before the clock moves, so that whatever the start left on the main queue
  // runs at the start's own time.
  MainLoop::runUntilIdle();
  Clock::advance(std::chrono::seconds(10));
  MainLoop::runUntilIdle();
  CallManager::initiateRingingTimer();
  MainLoop::runUntilIdle();
  Clock::advance(std::chrono::seconds(29));
  MainLoop::runUntilIdle();
  EXPECT_EQ(timeouts(), 0);  // 39 s after the first start
  Clock::advance(std::chrono::seconds(1));
  MainLoop::runUntilIdle();
  EXPECT_EQ(timeouts(), 1);
  Clock::advance(std::chrono::seconds(60));
  MainLoop::runUntilIdle();
  EXPECT_EQ(timeouts(), 1);  // one-shot
  // Stopped early: nothing fires.
  CallManager::initiateRingingTimer();
  MainLoop::runUntilIdle();
  CallManager::invalidateRingingTimer();
  // One second more than the timer's thirty, so a timer that was still armed would have fired.
  Clock::advance(std::chrono::seconds(31));
  MainLoop::runUntilIdle();
  EXPECT_EQ(timeouts(), 1);
  CallManager::shared().initiateReconnectingTimer();  // no effect
  EXPECT_EQ(timeouts(), 1);
}

// ---- the call-server lifecycle ----

const std::vector<std::string> kConnect = {"SignalServerManager.clearSocketEventsDelegate",
                                           "WebRtcCallService.initWithObserver",
                                           "WebSocketChannel.initWithURL(wss://media.example/)"};
// Compared whole and in order with actions(): the media socket closes first, signalling follows,
// and the channel's own clean-up comes last. A missing, extra or reordered step fails the test.
const std::vector<std::string> kDisconnect = {
    "WebSocketChannel.socket.close", "SignalServerManager.disconnectFromSocketServer",
    "SignalServerManager.clearSocketEventsDelegate", "WebRtcCallService.dropVevorWebRtc",
    "WebSocketChannel.closeSocketAndInvalidateTimer"};

TEST_F(CallManagerTest, CallServerLifecycle) {
  // The two kinds of call set different flags, isOnGoingVideoCall and mIsCallConnected. Either one
  // alone must keep a network loss from closing the connections.
  enum class Call { none, ongoing, connected };
  struct Case {
    const char* name;
    Call call;
    bool signalUp, channelUp;
    std::function<void()> event;
    std::vector<std::string> actions;
    bool connectionsOnly;  // makeConnectionsOnly afterwards
  };
  const auto post = [](std::string_view name, platform::UserInfo info = {}) {
    // Posted from a thread of no queue, as a path monitor or the host would.
    std::thread([=] { platform::NotificationCenter::defaultCenter().post(name, {}, info); }).join();
  };
  // Builds an event that posts the network notification. Without a value the key is left out
  // altogether; with one, it may be of any type, which allows the malformed row below.
  const auto network = [&](std::optional<std::any> value) {
    // Captured by copy because the returned function is stored in the table and runs after this
    // call, and its parameter, are gone.
    return [=] {
      platform::UserInfo info;
      if (value) info[NetStatus::isNetworkAvailable] = *value;
      post(NetStatus::networkNotificationObserver, info);
    };
  };
  const auto lost = network(std::any(false));
  const auto regained = network(std::any(true));
  const auto noInfo = network(std::nullopt);
  const auto notABool = network(std::any(std::string("true")));
  const auto foreground = [&] { post(platform::Application::kWillEnterForeground); };
  const auto background = [&] { post(platform::Application::kWillResignActive); };
  const auto connect = [] { CallManager::connectCallServers(); };
  const auto disconnect = [] { CallManager::disconnectCallServers(); };
  // Between calls, a lost network or going to the background disconnects; a missing or non-Bool
  // value counts as lost. A regained network or coming to the foreground connects only when
  // signalling and channel are both down, so one of them being up is enough to hold it back.
  // During a call none of these events touches the connections.
  const std::vector<Case> cases = {
      {"connect", Call::none, false, false, connect, kConnect, true},
      {"disconnect", Call::none, true, true, disconnect, kDisconnect, false},
      {"network lost between calls", Call::none, true, true, lost, kDisconnect, false},
      {"network lost during a call", Call::ongoing, true, true, lost, {}, true},
      {"network lost while the call is connected", Call::connected, true, true, lost, {}, true},
      {"no user info", Call::none, true, true, noInfo, kDisconnect, false},
      {"a value that is not a Bool", Call::none, true, true, notABool, kDisconnect, false},
      {"regained with both closed", Call::none, false, false, regained, kConnect, true},
      {"regained with only the channel up", Call::none, false, true, regained, {}, true},
      {"regained with signalling up", Call::none, true, false, regained, {}, true},
      {"regained during a call", Call::ongoing, false, false, regained, {}, true},
      {"foreground with both closed", Call::none, false, false, foreground, kConnect, true},
      {"foreground with signalling up", Call::none, true, false, foreground, {}, true},
      {"foreground during a call", Call::ongoing, false, false, foreground, {}, true},
      {"background", Call::none, true, true, background, kDisconnect, false},
      {"background during a call", Call::ongoing, true, true, background, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears the connection-in-progress guard that a connecting row leaves set; otherwise the
    // next row that should connect would be turned away. It clears the media-server URL too, so
    // that is set again afterwards.
    resetCallState();
    CallManager::shared().setVevorWebSocketUrl("wss://media.example/");
    // Starts true, so a false afterwards shows that disconnecting cleared it, and a true in the
    // rows without actions shows that it was left alone.
    CallManager::shared().setMakeConnectionsOnly(true);
    if (c.call != Call::none) serviceCall([&](Fields& f) {
        f.isOnGoingVideoCall = c.call == Call::ongoing;
        f.mIsCallConnected = c.call == Call::connected;
      });
    script->signalConnected = c.signalUp;
    script->channelConnected = c.channelUp;
    // Emptied last, so that only what the event itself causes is compared.
    clearCalls();
    c.event();
    MainLoop::runUntilIdle();
    EXPECT_EQ(actions(), c.actions);
    EXPECT_EQ(CallManager::shared().makeConnectionsOnly(), c.connectionsOnly);
  }
}

TEST_F(CallManagerTest, ConnectGuards) {
  auto& m = CallManager::shared();
  m.setVevorWebSocketUrl("wss://media.example/");
  CallManager::connectCallServers();
  // Asked again before the main queue has run. The guard lets one request through, so the seams
  // see a single connect sequence.
  CallManager::connectCallServers();  // the first is under way
  MainLoop::runUntilIdle();
  EXPECT_EQ(actions(), kConnect);
  // The test socket has empty handlers and never reports an opening, so the attempt stays under
  // way. That is why the loop below clears the guard by hand.
  EXPECT_TRUE(m.makingConnectionInProgress());
  // Without a media-server URL or client nothing is opened, and nothing reported.
  for (bool client : {true, false}) {
    SCOPED_TRACE(client);
    m.setMakingConnectionInProgress(false);
    // The first round has a client but no URL, the second a URL but no client, so each missing
    // piece is tried on its own.
    m.setVevorWebSocketUrl(client ? std::nullopt : std::optional<std::string>("wss://media.example/"));
    script->hasMediaClient = client;
    clearCalls();
    CallManager::connectCallServers();
    MainLoop::runUntilIdle();
    // The first two steps are still taken; only the opening of the channel is left out.
    EXPECT_EQ(actions(), (std::vector<std::string>{kConnect[0], kConnect[1]}));
    // Nothing opened, so nothing would ever clear the guard: it is not left set.
    EXPECT_FALSE(m.makingConnectionInProgress());
  }
  // Once the call side is configured, the next request opens the channel.
  m.setVevorWebSocketUrl("wss://media.example/");
  script->hasMediaClient = true;
  clearCalls();
  // The guard is not cleared by hand this time. The request gets through because the failed
  // attempt before it released the guard itself.
  CallManager::connectCallServers();
  MainLoop::runUntilIdle();
  EXPECT_EQ(actions(), kConnect);
}

TEST_F(CallManagerTest, ForegroundStartsTheNetworkMonitor) {
  // SetUp() has already started the monitor, so it is stopped first; otherwise the final check
  // would hold without the foreground event doing anything.
  NetStatus::shared().stopMonitoring();
  MainLoop::runUntilIdle();
  script->signalConnected = true;  // no connection is made, but the monitor starts
  platform::NotificationCenter::defaultCenter().post(platform::Application::kWillEnterForeground);
  MainLoop::runUntilIdle();
  EXPECT_TRUE(NetStatus::shared().isMonitoring());
  EXPECT_TRUE(actions().empty());
}

// ---- events to the host ----

TEST_F(CallManagerTest, StatusAndMuteEventsReachBothDelegatesInOrderOnTheMainQueue) {
  auto sink = std::make_shared<std::vector<std::string>>();
  auto host = std::make_shared<RecordingDelegate>();
  auto contact = std::make_shared<RecordingDelegate>();
  // One list for both delegates keeps the order between them, which their separate event lists
  // could not show.
  host->sink = contact->sink = sink;
  contact->prefix = "contact ";
  CallManager::setDelegate(host);
  CallManager::setOnCallStatusDelegate(contact);
  // Raised on a thread that belongs to no queue, so delivery on the main queue has to come from
  // call control and not from the caller. The next event is raised on the main queue itself, to
  // cover that path as well.
  std::thread([] {
    CallManager::processCallStatus("bob@chat.example", CALLSTATUS::RECONNECTING);
    CallManager::notifyMuteStatusUpdated(MuteEvent::ACTION_REMOTE_AUDIO_MUTE, "bob@chat.example");
  }).join();
  MainLoop::runUntilIdle();
  platform::DispatchQueue::main().async([] { CallManager::processCallStatus("", CALLSTATUS::DISCONNECTED); });
  MainLoop::runUntilIdle();
  // The host is told of each status before the contact delegate. The mute event appears for the
  // host alone.
  EXPECT_EQ(*sink, (std::vector<std::string>{"status RECONNECTING bob@chat.example",
                                             "contact status RECONNECTING bob@chat.example",
                                             "mute ACTION_REMOTE_AUDIO_MUTE bob@chat.example",
                                             "status DISCONNECTED ", "contact status DISCONNECTED "}));
  EXPECT_TRUE(host->onMainThread);
  EXPECT_TRUE(contact->onMainThread);
  // Both events are also written to the log, with the case name and the JID in the text.
  std::ifstream log(LogWriter::fileURL());
  std::string all((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(all.find("CALLSTATUS : RECONNECTING Jid : bob@chat.example"), std::string::npos);
  EXPECT_NE(all.find("On mute status updated: bob@chat.example muteEvent : ACTION_REMOTE_AUDIO_MUTE"),
            std::string::npos);
  // Without delegates the events are dropped.
  CallManager::setDelegate(nullptr);
  CallManager::setOnCallStatusDelegate(nullptr);
  CallManager::processCallStatus("", CALLSTATUS::CONNECTED);
  MainLoop::runUntilIdle();
  // Still the five events from above: nothing is kept back for a delegate that is set later.
  EXPECT_EQ(sink->size(), 5u);
}

TEST_F(CallManagerTest, CallPayloadsHopToTheMainQueue) {
  const nlohmann::json payload = {{"call_status", "CALLING"}, {"room_id", "ABC"}, {"call_mode", "onetoone"},
                                  {"call_type", "audio"}, {"Jid", "alice@chat.example"}};
  platform::DispatchQueue::serial("xmppBackgroundQueue").sync([&] {
    // The post returns before the payload is handled: the seams are still untouched after sync(),
    // and the work shows only once the main queue is pumped.
    platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, payload);
    // A payload that is not JSON is dropped, so the call UI is asked for once and not twice.
    platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, std::string("not a dictionary"));
  });
  EXPECT_TRUE(actions().empty());
  MainLoop::runUntilIdle();
  const auto after = actions();
  EXPECT_EQ(std::count(after.begin(), after.end(), "WebRtcCallService.handleAction(ACTION_SHOW_CALL_UI)"), 1);
  // The payload's "room_id" has reached the record as well as the screen.
  EXPECT_EQ(CallManager::shared().groupCallUtils()->fields().mRoomId, "ABC");
}

TEST_F(CallManagerTest, TheChatFacadeAsksTheCallManager) {
  EXPECT_FALSE(callseams::isOngoingCall());
  EXPECT_FALSE(callseams::isCallConnected());
  serviceCall([](Fields& f) {
    f.isOnGoingAudioCall = true;
    f.mIsCallConnected = true;
  });
  EXPECT_TRUE(callseams::isOngoingCall());
  EXPECT_TRUE(callseams::isCallConnected());
  // The call is taken away again, so that the connection is asked for as it would be between
  // calls.
  callservicestate::setCurrent(nullptr);
  CallManager::shared().setVevorWebSocketUrl("wss://media.example/");
  callseams::connectCallServers();
  MainLoop::runUntilIdle();
  EXPECT_EQ(actions(), kConnect);
}

// The threading rule: the host's thread sets and asks, "xmppBackgroundQueue" posts payloads and
// the participants change, while the main queue runs the flows. TSan watches the state.
TEST_F(CallManagerTest, HostThreadMainQueueAndBackgroundQueueAtOnce) {
  CallManager::shared().setVevorWebSocketUrl("wss://media.example/");
  auto host = std::make_shared<RecordingDelegate>();
  CallManager::setDelegate(host);
  std::atomic<bool> done{false};
  std::thread hostThread([&] {
    for (int i = 0; i < 300; ++i) {
      CallManager::setMyInfo("Me " + std::to_string(i), "img");
      CallManager::shared().setOwnJID(kMe);
      (void)CallManager::getCallUsersWithStatus();
      (void)CallManager::isOngoingCall();
      (void)CallManager::getRoomLink();
      CallManager::connectCallServers();
      // Clears the guard so that the next round's request goes all the way instead of stopping at
      // a connection under way. This keeps the connect flow running against the other threads.
      CallManager::shared().setMakingConnectionInProgress(false);
      CallManager::initiateRingingTimer();
    }
  });
  std::thread background([&] {
    auto& queue = platform::DispatchQueue::serial("xmppBackgroundQueue");
    for (int i = 0; i < 300; ++i) {
      // The counter is copied because the block runs later, when the loop has moved on.
      queue.async([i] {
        platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived,
                                                           nlohmann::json{{"room_id", std::to_string(i)}});
        auto& list = CallParticipantsUtilities::shared();
        // Five names go round, so the same user is added again and again: rounds 1 and 6 both add
        // "p1". Together with the status update and the removal below, the list keeps growing and
        // shrinking while the host thread reads it.
        list.addCallUsers({"p" + std::to_string(i % 5)});
        list.updatePeerStatus(nlohmann::json::parse(R"({"peers":[{"jid":"p1","status":"ATTENDED"}]})"));
        list.removeUnconnectedParticipants();
      });
    }
    // The queue is serial, so this empty block runs only after the 300 blocks before it. Once this
    // thread is joined, every payload has been posted.
    queue.sync([] {});
  });
  std::thread stateChanges([&] {
    for (int i = 0; i < 300; ++i) {
      // Replaces the current call in each round, connected in the odd ones, while other threads
      // ask about it. The local pointer keeps this round's state alive for the update that
      // follows, whatever is current by then.
      auto call = serviceCall([&](Fields& f) { f.mIsCallConnected = i % 2; });
      call->update([](Fields& f) { f.mRoomLink = "link"; });
      CallManager::setCallType(CallType::Video);
      // Resets the record's state, the same object that the payload flow fills in on the main
      // queue.
      CallManager::shared().groupCallUtils()->resetCallState();
    }
  });
  // The main queue is run from this thread for as long as the others work. The short slices let it
  // notice within about a millisecond that they are done.
  std::thread pump([&] {
    while (!done) MainLoop::runFor(std::chrono::milliseconds(1));
  });
  hostThread.join();
  background.join();
  stateChanges.join();
  // Set only after the three producers have been joined, so the queue is pumped for as long as
  // they add to it.
  done = true;
  pump.join();
  // Runs what was still queued when the pump stopped, so the delegate check below covers those
  // events too.
  MainLoop::runUntilIdle();
  EXPECT_TRUE(host->onMainThread);
  // Only the host thread sets the name, so its last round, 299, must be the one that stands.
  EXPECT_EQ(CallManager::shared().myNamae(), "Me 299");
}

}  // namespace
