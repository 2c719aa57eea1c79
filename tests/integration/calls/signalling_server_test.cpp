// The signalling client and its room control against the local back end's socket.io server: the
// socket id and who hears it, the four requests as the server received them, rooms made and
// joined by two connections of this process, the relay in order both ways, subscriptions and
// refusals, both instances side by side, a dropped transport (error, reconnection, new id), the
// server's own disconnect, and a hostile server (odd, oversized and flooding events).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calls/state/call_service_state.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/signalling/signal_server_manager.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_defaults.h"
#include "support/devserver.h"
#include "support/signalling_recorder.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using qortest::onMain;
using Lines = std::vector<std::string>;

// Drives the two process-wide signalling managers, the ordinary one and the one for links, against
// a real socket.io server. Results are read from three sides: the lines a recording delegate
// collected, the managers' own state, and the server's log of what it received. The managers, the
// call manager and the current call outlive a test, so the fixture sets them up before each one
// and disconnects and resets them after it. Calls on the managers go through onMain, and the main
// loop is run by the tests themselves, which is why this constant selects the host-pumped mode
// during static initialisation.
const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

// An application-group store that answers `url` for "SignalServerUrl".
class StoredUrl : public QorCallUtils {
 public:
  // A nullopt stands for a store without an address. The fixture installs that by default, so the
  // address can then come only from CallManager.
  explicit StoredUrl(std::optional<std::string> url) : url_(std::move(url)) {}
  // Any other key gets nullopt, so a lookup under a different name finds no address instead of
  // passing by chance.
  std::optional<std::string> getConfigUserDefault(const std::string& key) override {
    return key == "SignalServerUrl" ? url_ : std::nullopt;
  }

 private:
  std::optional<std::string> url_;
};

// A delegate that also leaves the room from inside socketConnected (before "id" arrives).
class ExitOnConnect : public qortest::RecordingEventsDelegate {
 public:
  // The base class records "connected" first, so the usual line is kept. The exit is then sent
  // from inside the callback, while no socket id is stored, and must reach the server without a
  // "from".
  void socketConnected() override {
    RecordingEventsDelegate::socketConnected();
    SignalServerManager::shared().exitRoom("EXIT-EARLY", "me@localhost");
  }
};

class SignallingServerTest : public ::testing::Test {
 protected:
  // One back end serves all tests of this process, so its event log still holds the events of
  // earlier tests; `since` cuts those off.
  static qortest::DevServer& server() { return qortest::DevServer::shared(); }

  void SetUp() override {
    // The mode may have been set by this file's constant or already before it; either is accepted,
    // but without host pumping the waits below could not work as written.
    ASSERT_TRUE(kHostPumped || platform::MainLoop::mode() == platform::MainLoopMode::HostPumped);
    platform::Locations::setDeviceRoot(dir.path());
    QorDefaults::setWebCAFile(server().caFile().string());
    // With no address in the store, a test that connects proves that the one set on CallManager
    // just below is used.
    QorCallUtils::setSharedInstance(std::make_shared<StoredUrl>(std::nullopt));
    onMain([&] {
      auto& m = CallManager::shared();
      m.setSignalServerUrl(server().socketUrl());
      m.setMakeConnectionsOnly(false);
      // The name and the image set here come back as "userDetails" in createAndJoinRoom requests,
      // where the tests compare them.
      m.setMyNamae("Me Myself");
      m.setMyImageUrl("https://img.example/me.png");
    });
    // "next" is the log position the following event will get. Reading it before a test connects
    // makes received() count only that test's events.
    since = calls()["next"].get<long long>();
  }
  // Order matters: both clients are disconnected first, then the main loop runs out what they had
  // queued, and only then are the store and the device root taken away.
  void TearDown() override {
    onMain([] {
      SignalServerManager::shared().disconnectFromSocketServer();
      SignalServerManager::sharedForLink().disconnectFromSocketServer();
      CallManager::shared().setMakeConnectionsOnly(false);
      callservicestate::setCurrent(nullptr);
    });
    platform::MainLoop::runFor(50ms);
    platform::MainLoop::runUntilIdle();
    QorCallUtils::setSharedInstance(nullptr);
    platform::Locations::setDeviceRoot({});
  }

  // The parse is told not to throw, so a reply that is not JSON becomes an empty object here.
  // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
  static Json calls(long long from = 0) {
    auto answer = server().control("GET", "/control/calls?since=" + std::to_string(from));
    Json doc = Json::parse(answer.body, nullptr, false);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return doc.is_object() ? doc : Json::object();
  }
  // The arguments of the events `event` the server received from `socketId` since the test began.
  Json received(const std::string& socketId, const std::string& event) {
    Json out = Json::array();
    const Json doc = calls(since);
    for (const auto& e : doc["events"]) {
      // Both connections belong to this process, so the socket id is what tells their events
      // apart. What is collected is the whole argument array: the room of the first exit is
      // therefore at [0][0]["room"].
      if (e["socketId"] == socketId && e["event"] == event) out.push_back(e["args"]);
    }
    return out;
  }
  // `count` makes the server repeat the event within one control request, which is how the burst
  // of 10,000 is produced without 10,000 requests.
  static long serverEmit(const std::string& socketId, const std::string& event, const Json& args, int count = 1) {
    qortest::TempDir bodyDir;
    const auto file = bodyDir.path() / "body.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before curl opens it. A file is needed because the 10 MB case would not fit into a
    // command-line argument.
    std::ofstream(file) << Json{{"socketId", socketId}, {"event", event}, {"args", args}, {"count", count}}.dump();
    std::string body = "@";  // curl reads the body from the file
    body += file.string();
    return server().control("POST", "/control/calls/emit", body).status;
  }

  static SignalServerManager& manager(bool forLink) {
    return forLink ? SignalServerManager::sharedForLink() : SignalServerManager::shared();
  }
  // An empty string means that no id is stored, so waiting for a connection becomes waiting for a
  // non-empty result.
  static std::string idOf(bool forLink) {
    return onMain([forLink] { return manager(forLink).mySocketId().value_or(""); });
  }
  // Connects the instance with `delegate` and waits for its socket id.
  std::string connect(bool forLink, std::shared_ptr<qortest::RecordingEventsDelegate> delegate) {
    // The delegate is set before connecting and in the same block, so it cannot miss the first
    // "connected".
    onMain([&] {
      manager(forLink).setSocketEventsDelegate(delegate);
      manager(forLink).connectToSignalServer();
    });
    // The wait is for the id and not for the connection, because the id comes later as an event of
    // its own. On a timeout the caller gets an empty string.
    EXPECT_TRUE(qortest::waitUntil([&] { return !idOf(forLink).empty(); }, 10s)) << server().logTail();
    return idOf(forLink);
  }
  // This returns as soon as n lines are there and says nothing about more. A test that needs an
  // exact number has to check the size afterwards.
  static bool waitForLines(qortest::RecordingEventsDelegate& d, std::size_t n, std::chrono::milliseconds t = 10s) {
    return qortest::waitUntil([&] { return d.lines().size() >= n; }, t);
  }

  qortest::TempDir dir;
  long long since = 0;
  // gtest builds a new fixture object for each test, so both recorders start empty although the
  // managers they are attached to are shared.
  std::shared_ptr<qortest::RecordingEventsDelegate> plain = std::make_shared<qortest::RecordingEventsDelegate>();
  std::shared_ptr<qortest::RecordingEventsDelegate> link = std::make_shared<qortest::RecordingEventsDelegate>();
};

TEST_F(SignallingServerTest, TheSocketIdIsStoredAndWithheldFromTheDelegateOnlyWithoutACall) {
  // With this flag on, both managers still store their ids, but only the one for links passes its
  // id to the delegate. The ordinary one stops at "connected".
  onMain([] { CallManager::shared().setMakeConnectionsOnly(true); });
  const std::string plainId = connect(false, plain);
  const std::string linkId = connect(true, link);
  ASSERT_FALSE(plainId.empty());
  ASSERT_FALSE(linkId.empty());
  EXPECT_NE(plainId, linkId);
  EXPECT_EQ(plain->lines(), Lines{"connected"});  // the id withheld
  // connect() returns once the id is stored, and the delegate's line may come a moment later, so
  // the second line is waited for separately.
  ASSERT_TRUE(waitForLines(*link, 2));
  EXPECT_EQ(link->lines(), (Lines{"connected", "id " + linkId}));  // handed on
  // CallManager keeps a single own id for both managers. The link connected second, so its id has
  // replaced the ordinary one.
  EXPECT_EQ(onMain([] { return CallManager::shared().ownSocketId(); }), linkId);  // the latest one
  const Json sockets = calls()["sockets"];
  EXPECT_NE(std::find(sockets.begin(), sockets.end(), plainId), sockets.end());
  EXPECT_NE(std::find(sockets.begin(), sockets.end(), linkId), sockets.end());
  EXPECT_TRUE(onMain([] { return SignalServerManager::shared().isSocketConnected(); }));

  // Connected: a second connect keeps the client.
  auto* before = onMain([] { return SignalServerManager::shared().signalServer().get(); });
  onMain([] { SignalServerManager::shared().connectToSignalServer(); });
  EXPECT_EQ(onMain([] { return SignalServerManager::shared().signalServer().get(); }), before);
  EXPECT_TRUE(plain->allOnMainQueue());
}

TEST_F(SignallingServerTest, TheUrlComesFromTheStoreWhenTheManagerHasNone) {
  // The manager's address is removed first, so a socket id at the end can only mean that the same
  // address was found in the store.
  onMain([] { CallManager::shared().setSignalServerUrl(std::nullopt); });
  QorCallUtils::setSharedInstance(std::make_shared<StoredUrl>(server().socketUrl()));
  EXPECT_FALSE(connect(true, link).empty());
}

TEST_F(SignallingServerTest, ConnectingAgainWhileStillConnectingMakesANewClient) {
  // Both connects run in one main-queue block, so no callback delivered on that queue can come
  // between them and the first client has not yet been reported as connected.
  onMain([&] {
    auto& m = SignalServerManager::shared();
    m.setSocketEventsDelegate(plain);
    m.connectToSignalServer();
    auto* first = m.signalServer().get();
    m.connectToSignalServer();  // not connected yet
    EXPECT_NE(m.signalServer().get(), first);
  });
  ASSERT_TRUE(qortest::waitUntil([&] { return !idOf(false).empty(); }, 10s));
  // The extra 200 ms give the dropped client time to report a connection of its own, which would
  // show as a second "connected".
  platform::MainLoop::runFor(200ms);
  EXPECT_EQ(plain->starting("connected").size(), 1u);  // the dropped client tells nobody
}

// Each request as the server received it, compared as JSON.
TEST_F(SignallingServerTest, EachRequestCarriesExactlyItsObject) {
  // This delegate sends the EXIT-EARLY request while connecting, so it is the first "exit" in the
  // server's log, ahead of the one for ROOM-CALL.
  auto early = std::make_shared<ExitOnConnect>();
  const std::string id = connect(false, early);
  ASSERT_FALSE(id.empty());
  auto& tracks = WebRTCTrackManager::shared();
  tracks.isAudioMuted = true;
  tracks.isVideoMuted = false;
  onMain([&] {
    auto& m = SignalServerManager::shared();
    m.createAndJoinRoom("ROOM-CALL", "me@localhost", "video", "call");
    // A subscription carries the name and image given by the caller, not the ones set on
    // CallManager; the differing values here make a mix-up visible.
    m.subscribeToRoom("ROOM-SUB", "me@localhost", "abcdefghij", "Shown Name", "https://img.example/s.png");
    m.exitRoom("ROOM-CALL", "me@localhost");
    m.sendMessage(id, SignalMessageType::CALL_STATUS, Json{{"isHold", true}, {"userJid", "me@localhost"}}, "ROOM-CALL");
    // A call joined by link: "link" whatever the caller passed.
    auto call = std::make_shared<GroupCallUtils>();
    call->update([](GroupCallUtils::Fields& f) { f.isJoinedViaLink = true; });
    // createAndJoinRoom is not handed a call, so it can learn of the link only from the current
    // one. The call must therefore be installed before the request, and TearDown removes it again.
    callservicestate::setCurrent(call);
    m.createAndJoinRoom("ROOM-LINK", "me@localhost", "audio", "call");
  });
  // Both flags are turned round after the requests were made. The expected objects still say audio
  // true and video false, so the values must be taken when the request is built and not read again
  // later.
  tracks.isAudioMuted = false;
  tracks.isVideoMuted = true;
  const Json details{{"displayName", "Me Myself"}, {"imageUrl", "https://img.example/me.png"}};
  // Each event maps to its argument arrays in order of arrival. Json::array is written out because
  // nlohmann reads a brace list made only of pairs that begin with a string as an object, which is
  // what the inner braces rely on.
  const Json want = {
      {"createAndJoinRoom",
       {Json::array({{{"room", "ROOM-CALL"}, {"jid", "me@localhost"}, {"callType", "video"}, {"isAudioMute", true},
                      {"isVideoMute", false}, {"joinMode", "call"}, {"userDetails", details}}}),
        Json::array({{{"room", "ROOM-LINK"}, {"jid", "me@localhost"}, {"callType", "audio"}, {"isAudioMute", true},
                      {"isVideoMute", false}, {"joinMode", "link"}, {"userDetails", details}}})}},
      {"subscribeRoom",
       {Json::array({{{"room", "ROOM-SUB"}, {"jid", "me@localhost"}, {"roomLink", "abcdefghij"},
                      {"userDetails", {{"displayName", "Shown Name"}, {"imageUrl", "https://img.example/s.png"}}}}})}},
      // The first before the socket id was known (from socketConnected): no "from".
      {"exit",
       {Json::array({{{"room", "EXIT-EARLY"}, {"jid", "me@localhost"}}}),
        Json::array({{{"room", "ROOM-CALL"}, {"jid", "me@localhost"}, {"from", id}}})}},
      {"message",
       {Json::array({{{"from", id}, {"type", "CALL_STATUS"}, {"payload", {{"isHold", true}, {"userJid", "me@localhost"}}},
                      {"room", "ROOM-CALL"}}})}},
  };
  // The second createAndJoinRoom is the last request sent on this connection. Once the server has
  // it, the earlier ones have arrived too and can be compared without further waiting.
  ASSERT_TRUE(qortest::waitUntil([&] { return received(id, "createAndJoinRoom").size() == 2; }, 10s));
  for (const auto& [event, args] : want.items()) {
    EXPECT_EQ(received(id, event), args) << event;
  }
}

TEST_F(SignallingServerTest, EmptyObjectsAndClosedConnectionsSendNothing) {
  const std::string id = connect(false, plain);
  onMain([] {
    // The client is used directly, because the room control's own methods build filled objects and
    // could not pass an empty one.
    auto server = SignalServerManager::shared().signalServer();
    server->emitMessage(Json::object());
    server->emitExitMessage(Json::object());
    server->emitSubscribe(Json::object());
    server->emitMessageForRoomEvent(Json::object());
    server->emitMessage(Json::array({1}));
    server->emitMessage(Json{{"room", "AFTER-EMPTY"}});  // the marker that the others went before
  });
  ASSERT_TRUE(qortest::waitUntil([&] { return received(id, "message").size() == 1; }, 10s));
  for (const char* event : {"exit", "subscribeRoom", "createAndJoinRoom"}) EXPECT_TRUE(received(id, event).empty());
  // The empty object and the array [1] were sent before the marker, so either would stand at the
  // front of the log if it had gone out.
  EXPECT_EQ(received(id, "message")[0], Json::array({{{"room", "AFTER-EMPTY"}}}));

  // A new client, not connected yet: its emits are dropped, not sent later.
  onMain([] {
    auto& m = SignalServerManager::shared();
    m.disconnectFromSocketServer();
    m.connectToSignalServer();
    // Disconnect, connect and exit share one block, so this request meets a client that is still
    // connecting.
    m.exitRoom("TOO-EARLY", "me@localhost");
  });
  // This wait relies on the disconnect having cleared the stored id. With the old id still in
  // place it would end at once, and `second` would name the closed connection.
  ASSERT_TRUE(qortest::waitUntil([&] { return !idOf(false).empty(); }, 10s));
  const std::string second = idOf(false);
  onMain([] { SignalServerManager::shared().exitRoom("IN-TIME", "me@localhost"); });
  ASSERT_TRUE(qortest::waitUntil([&] { return received(second, "exit").size() == 1; }, 10s));
  // A request kept back until the connection was ready would have been sent first, so finding
  // IN-TIME at the front shows that TOO-EARLY was dropped.
  EXPECT_EQ(received(second, "exit")[0][0]["room"], "IN-TIME");
}

TEST_F(SignallingServerTest, TwoConnectionsMakeJoinAndRelayInOrderEachSeeingOnlyItsOwnEvents) {
  const std::string a = connect(false, plain);
  const std::string b = connect(true, link);
  // Clearing removes the connection lines, so the counts below cover room events alone: "created"
  // and then "joined" for the ordinary side, "join" for the link.
  plain->clear();
  link->clear();
  onMain([] { SignalServerManager::shared().createAndJoinRoom("ROOM-PAIR", "alice@localhost", "audio", "call"); });
  // Nothing orders requests on two different connections. Bob may ask only after Alice's room
  // exists, otherwise either of them could become its creator.
  ASSERT_TRUE(waitForLines(*plain, 1));
  onMain([] { SignalServerManager::sharedForLink().createAndJoinRoom("ROOM-PAIR", "bob@localhost", "audio", "link"); });
  ASSERT_TRUE(waitForLines(*link, 1));
  ASSERT_TRUE(waitForLines(*plain, 2));

  // The number cut off is the length of the prefix: 8 for "created ", 5 for "join ", 7 for "joined
  // ". The trailing space in "join " also keeps it from matching "joined".
  const auto created = Json::parse(plain->starting("created ").at(0).substr(8));
  EXPECT_EQ(created["room"], "ROOM-PAIR");
  EXPECT_EQ(created["id"], a);
  const auto join = Json::parse(link->starting("join ").at(0).substr(5));
  EXPECT_EQ(join["id"], b);
  EXPECT_EQ(join["roomLink"], created["roomLink"]);
  // The list of peers holds the others in the room and not the one who joins, so Bob sees Alice
  // alone.
  ASSERT_EQ(join["peers"].size(), 1u);
  EXPECT_EQ(join["peers"][0]["id"], a);
  EXPECT_EQ(join["peers"][0]["jid"], "alice@localhost");
  const auto joined = Json::parse(plain->starting("joined ").at(0).substr(7));
  EXPECT_EQ(joined["jid"], "bob@localhost");
  EXPECT_EQ(joined["joinMode"], "link");
  // The server's room holds both, with what they said of themselves.
  const Json state = calls();
  for (const auto& room : state["rooms"]) {
    if (room["room"] != "ROOM-PAIR") continue;
    ASSERT_EQ(room["members"].size(), 2u);
    // Both members take their details from the one CallManager of this process, so Bob's entry
    // carries the same name Alice's request did.
    EXPECT_EQ(room["members"][1]["userDetails"]["displayName"], "Me Myself");
  }

  // Messages both ways, in sending order, never back to the sender.
  plain->clear();
  link->clear();
  constexpr int kCount = 20;
  onMain([&] {
    // The two sides send in turn. The type tells who sent a message and "n" its place, so a
    // swapped, lost or echoed message shows in the comparison below.
    for (int i = 0; i < kCount; ++i) {
      SignalServerManager::shared().sendMessage(a, SignalMessageType::AUDIO_MUTE, Json{{"n", i}}, "ROOM-PAIR");
      SignalServerManager::sharedForLink().sendMessage(b, SignalMessageType::VIDEO_MUTE, Json{{"n", i}}, "ROOM-PAIR");
    }
  });
  ASSERT_TRUE(waitForLines(*plain, kCount));
  ASSERT_TRUE(waitForLines(*link, kCount));
  platform::MainLoop::runFor(100ms);
  ASSERT_EQ(plain->lines().size(), std::size_t{kCount});
  ASSERT_EQ(link->lines().size(), std::size_t{kCount});
  for (int i = 0; i < kCount; ++i) {
    // Eight characters are the recorder's leading word and its space; the rest is the message as
    // JSON.
    EXPECT_EQ(Json::parse(plain->lines()[i].substr(8)),
              (Json{{"from", b}, {"type", "VIDEO_MUTE"}, {"payload", {{"n", i}}}, {"room", "ROOM-PAIR"}}));
    EXPECT_EQ(Json::parse(link->lines()[i].substr(8)),
              (Json{{"from", a}, {"type", "AUDIO_MUTE"}, {"payload", {{"n", i}}}, {"room", "ROOM-PAIR"}}));
  }
}

TEST_F(SignallingServerTest, SubscriptionsAndRefusalsReachSubscribedToRoom) {
  connect(false, plain);
  connect(true, link);
  onMain([] { SignalServerManager::shared().createAndJoinRoom("ROOM-FOLLOW", "carol@localhost", "video", "call"); });
  ASSERT_TRUE(qortest::waitUntil([&] { return !plain->starting("created ").empty(); }, 10s));
  // The server makes up the room link, so the subscription with the right link has to wait for
  // this answer.
  const auto created = Json::parse(plain->starting("created ").at(0).substr(8));
  link->clear();
  onMain([&] {
    auto& l = SignalServerManager::sharedForLink();
    l.subscribeToRoom("ROOM-FOLLOW", "dave@localhost", created["roomLink"].get<std::string>(), "Dave", "");
    l.subscribeToRoom("ROOM-FOLLOW", "dave@localhost", "zzzzzzzzzz", "Dave", "");
    l.createAndJoinRoom("", "dave@localhost", "video", "link");  // no room: refused with a reason
  });
  ASSERT_TRUE(waitForLines(*link, 3));
  const auto lines = link->lines();
  ASSERT_EQ(lines.size(), 3u);
  const auto subscribed = Json::parse(lines[0].substr(std::string("subscribed true ").size()));
  EXPECT_EQ(lines[0].rfind("subscribed true ", 0), 0u);
  EXPECT_EQ(subscribed["peers"][0]["jid"], "carol@localhost");
  EXPECT_EQ(lines[1].rfind("subscribed false ", 0), 0u);
  // 17 is the length of "subscribed false "; the "true" form is one character shorter.
  EXPECT_EQ(Json::parse(lines[1].substr(17))["errorCode"], 100601);
  EXPECT_EQ(lines[2].rfind("subscribed false ", 0), 0u);
  EXPECT_EQ(Json::parse(lines[2].substr(17))["reason"], "invalid_request");
  // The follower hears the room's joins; the ordinary connection heard none of this.
  EXPECT_TRUE(plain->starting("subscribed").empty());
}

TEST_F(SignallingServerTest, ADroppedTransportIsAnErrorThenTheClientComesBackWithANewId) {
  const std::string a = connect(false, plain);
  const std::string b = connect(true, link);
  plain->clear();
  link->clear();
  ASSERT_EQ(server().control("POST", "/control/calls/drop", R"({"all": true})").status, 200);
  // The wait looks for a new "id" line and not for a stored id, since an id from before the drop
  // could satisfy the latter at once. The recorders were cleared above, so an "id" line must be
  // new.
  ASSERT_TRUE(qortest::waitUntil([&] { return !plain->starting("id ").empty() && !link->starting("id ").empty(); }, 20s))
      << server().logTail();
  const std::string a2 = idOf(false), b2 = idOf(true);
  EXPECT_NE(a2, a);
  EXPECT_NE(b2, b);
  // The whole sequence is compared: a dropped transport gives one "error" and no "disconnected",
  // which is kept for a disconnect by the server.
  EXPECT_EQ(plain->lines(), (Lines{"error", "connected", "id " + a2}));
  EXPECT_EQ(link->lines(), (Lines{"error", "connected", "id " + b2}));
  // Which of the two clients comes back last is not fixed, so the shared id is only checked for
  // being there.
  EXPECT_TRUE(onMain([] { return CallManager::shared().ownSocketId() != std::nullopt; }));
  EXPECT_TRUE(onMain([] { return SignalServerManager::shared().isSocketConnected(); }));
}

TEST_F(SignallingServerTest, AServerDisconnectEndsTheClientForGoodAndConnectMakesANewOne) {
  const std::string a = connect(false, plain);
  plain->clear();
  ASSERT_EQ(server().control("POST", "/control/calls/disconnect", Json{{"socketId", a}}.dump()).status, 200);
  ASSERT_TRUE(qortest::waitUntil([&] { return !plain->lines().empty(); }, 10s));
  platform::MainLoop::runFor(1500ms);  // longer than the first reconnection wait
  EXPECT_EQ(plain->lines(), Lines{"disconnected"});
  onMain([] {
    auto& m = SignalServerManager::shared();
    EXPECT_FALSE(m.isSocketConnected());
    // ASSERT leaves only this lambda, which is enough to keep the next line from using a null
    // client. The client object outlives its socket here.
    ASSERT_TRUE(m.signalServer());
    EXPECT_FALSE(m.signalServer()->hasSocket());
    // The ended client stays silent.
    m.signalServer()->connect();
    m.exitRoom("SILENT", "me@localhost");
  });
  // The ids stay until the room control is disconnected.
  EXPECT_EQ(idOf(false), a);
  onMain([] { SignalServerManager::shared().connectToSignalServer(); });
  // The old id is still stored at this point, so idOf() cannot show the new connection; the
  // delegate's "id" line can.
  ASSERT_TRUE(qortest::waitUntil([&] { return plain->starting("id ").size() == 1; }, 10s));
  EXPECT_NE(idOf(false), a);
  EXPECT_EQ(plain->lines().at(1), "connected");
  EXPECT_TRUE(received(a, "exit").empty());
}

// Events the client must drop, then a burst: no state changes, nothing reaches the delegate but
// the valid objects, and the process lives.
TEST_F(SignallingServerTest, AHostileServerChangesNoStateAndEndsNothing) {
  const std::string a = connect(false, plain);
  plain->clear();
  Json fifty = Json::array();
  // The first of the fifty texts alone would look like an ordinary id; it is the number of
  // arguments that makes the client drop the event.
  for (int i = 0; i < 50; ++i) fifty.push_back("id-" + std::to_string(i));
  const std::string big(10 * 1024 * 1024, 'x');
  Json deep = Json::object();
  // Each round wraps the object once more, which gives 100 levels around an empty object.
  for (int i = 0; i < 100; ++i) deep = Json{{"in", deep}};  // deeper than the client reads
  struct Case {
    const char* event;
    Json args;
  };
  // The rows differ in what is wrong: no argument, a value of the wrong type, an empty object,
  // more than one argument, too much nesting, or an unknown event name. The two "message" objects
  // would each be valid alone.
  const std::vector<Case> cases = {
      {"id", Json::array()},
      {"id", Json::array({nullptr})},
      {"id", Json::array({7})},
      {"id", Json::array({Json::array({"not-an-id"})})},
      {"id", Json::array({{{"id", "in-an-object"}}})},
      {"id", fifty},
      {"id", Json::array({Json{{"blob", big}}})},
      {"created", Json::array()},
      {"created", Json::array({"a text"})},
      {"created", Json::array({Json::object()})},
      {"join", Json::array({Json::array({Json{{"room", "R"}}})})},
      {"joined", Json::array({1.5})},
      {"subscribed", Json::array({true})},
      {"failure", Json::array({nullptr})},
      {"message", Json::array({Json{{"room", "R"}}, Json{{"room", "S"}}})},
      {"unknownEvent", Json::array({Json{{"room", "R"}}})},
      {"created", Json::array({deep})},
  };
  for (const auto& c : cases) ASSERT_EQ(serverEmit(a, c.event, c.args), 200) << c.event;
  // First 10,000 events with null, which must be dropped, then as many with a valid object, which
  // must all arrive.
  ASSERT_EQ(serverEmit(a, "joined", Json::array({nullptr}), 10'000), 200);
  ASSERT_EQ(serverEmit(a, "joined", Json::array({{{"n", 1}}}), 10'000), 200);
  // This event goes out last on the same connection, so once it reaches the delegate, everything
  // sent before it has been handled.
  ASSERT_EQ(serverEmit(a, "created", Json::array({{{"last", true}}})), 200);
  ASSERT_TRUE(qortest::waitUntil([&] { return !plain->starting("created ").empty(); }, 60s)) << server().logTail();
  EXPECT_EQ(plain->starting("joined ").size(), 10'000u);
  // 10,000 valid "joined" events and the final "created" make 10,001. The odd events and the null
  // burst have added nothing, and no "error" shows a lost connection.
  EXPECT_EQ(plain->lines().size(), 10'001u);
  // Why the server dropped the socket, if it did ("ping timeout", "transport close", ...).
  EXPECT_EQ(plain->lines().back(), "created {\"last\":true}") << received(a, "disconnect").dump();
  EXPECT_EQ(idOf(false), a);
  EXPECT_EQ(onMain([] { return CallManager::shared().ownSocketId(); }), a);
  EXPECT_TRUE(onMain([] { return SignalServerManager::shared().isSocketConnected(); }));
}

}  // namespace
