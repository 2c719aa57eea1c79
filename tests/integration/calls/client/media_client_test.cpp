// The media-server client in the private network with the local back end (the signalling double,
// the media double with its real endpoint, coturn): an outgoing video call through both servers
// with media checked where it arrives (the double decodes our Opus and VP8; a bot publisher's
// frames reach the host's VideoTrack sink), a second bot with the same display replacing the
// first one's connection, the bots leaving; coturn paused and resumed (the engine's derived ICE
// states) and killed (the reconnection timer on the test clock). Outside a private network (not
// root) the tests skip.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/signalling/call_control.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "calls/signalling/signal_server_manager.h"
#include "calls/system/call_database_controller.h"
#include "calls/system/realm_call_log.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_media_sources.h"
#include "core/net_status_queue.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "support/channel_recorder.h"
#include "support/devserver.h"
#include "support/line_log.h"
#include "support/private_network.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string kMe = "me@localhost";
const std::string kBot = "bot@localhost";

const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

// Runs `f` on the main queue (this thread pumps it).
void onMain(const std::function<void()>& f) {
  bool done = false;
  platform::DispatchQueue::main().async([&] {
    f();
    done = true;
  });
  while (!done) platform::MainLoop::runFor(10ms);
}

// The call service as the client reports to it: lines, and the remote video tracks with a frame
// counter on each.
class Service : public qortest::callside::ForwardingClientDelegate {
 public:
  explicit Service(std::shared_ptr<qortest::LineLog> log) : log_(std::move(log)) {}
  void didReceiveSocketMessage(const std::string&, const std::string& type, const json&, const std::string&) override {
    log_->add("svc message " + type);
  }
  void onSocketRoomCreated() override { log_->add("svc created"); }
  void onSocketRoomCreatedForIncoming() override { log_->add("svc createdForIncoming"); }
  void onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<VideoTrack> track) override {
    log_->add("svc video " + userId);
    if (!track) return;
    auto frames = std::make_shared<std::atomic<int>>(0);
    track->addFrameSink([frames](const VideoTrackFrame& f) {
      if (f.width > 0 && f.height > 0) ++*frames;
    });
    std::lock_guard lock(mutex);
    tracks.push_back({userId, track, frames});
  }
  void onUserConnected(const std::string& userId) override { log_->add("svc connected " + userId); }

  // Frames so far on the latest video track of `userId`.
  int framesOf(const std::string& userId) {
    std::lock_guard lock(mutex);
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
      if (it->user == userId) return it->frames->load();
    }
    return 0;
  }
  struct Track {
    std::string user;
    std::shared_ptr<VideoTrack> track;
    std::shared_ptr<std::atomic<int>> frames;
  };
  std::mutex mutex;
  std::vector<Track> tracks;

 private:
  std::shared_ptr<qortest::LineLog> log_;
};

// The host's call delegate with its mute reports ("mute EVENT U") and calling payloads
// ("payload <callStatus> <room id>").
class Host : public qortest::RecordingCallHost {
 public:
  explicit Host(std::shared_ptr<qortest::LineLog> log) : RecordingCallHost(log), log_(std::move(log)) {}
  void onMuteStatusUpdated(MuteEvent event, const std::string& userId) override {
    log_->add("mute " + caseName(event) + " " + userId);
  }
  void sendCallMessage(const GroupCallDetails& details, const std::vector<std::string>&,
                       const std::vector<std::string>&) override {
    log_->add("payload " + details.callStatus.value_or("") + " " + details.roomId.value_or(""));
  }

 private:
  std::shared_ptr<qortest::LineLog> log_;
};

// Another member of a signalling room (tests/support/calls/signalling_member.js), until destroyed.
class Member {
 public:
  Member(const qortest::DevServer& server, const std::string& room, const std::string& jid, const std::filesystem::path& log)
      : log_(log),
        process_({"node", QOR_SOURCE_DIR "/tests/support/calls/signalling_member.js", "--url", server.socketUrl(), "--ca",
                  server.caFile().string(), "--room", room, "--jid", jid},
                 log, std::nullopt, {{"NODE_PATH", QOR_SOURCE_DIR "/devserver/node/node_modules"}}, true) {}
  ~Member() { process_.stop(); }
  // The arguments of each `event` received so far.
  std::vector<json> received(const std::string& event) const {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      const json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == event) out.push_back(j["args"]);
    }
    return out;
  }

 private:
  std::filesystem::path log_;
  qortest::ChildProcess process_;
};

class MediaClient : public ::testing::Test {
 protected:
  static qortest::DevServer& server() {
    static qortest::DevServer s({.media = true, .turnAddress = qortest::kPrivateNetworkTurnAddress});
    return s;
  }

  void SetUp() override {
    if (!qortest::inPrivateNetwork()) GTEST_SKIP() << qortest::kPrivateNetworkSkip;
    ASSERT_TRUE(kHostPumped);
    server().start();
    platform::Locations::setDeviceRoot(dir.path());
    QorDefaults::setWebCAFile(server().caFile().string());
    CallMediaSources::setAudioCaptureLaunch("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
    CallMediaSources::setAudioPlaybackLaunch("fakesink sync=false");
    CallMediaSources::setCameras(std::vector<CallCamera>{{.uniqueId = "test",
                                                          .name = "Test camera",
                                                          .position = CallCameraPosition::front,
                                                          .launchDescription = "videotestsrc is-live=true",
                                                          .formats = {{640, 480, {{1, 30}}}}}});
    qortest::callside::setCallHook([log = events](const qortest::callside::SideCall& call) {
      if (call.name.rfind("AudioManager.", 0) == 0 || call.name.rfind("WebRtcCallService.", 0) == 0 ||
          call.name.rfind("CallKitManager.", 0) == 0) {
        log->add("seam " + call.name + (call.argument.empty() ? "" : "(" + call.argument + ")"));
      }
    });
    CallControl::setSentMessageHookForTesting([log = events](const CallControl::SentMessage& m) {
      std::string line = "msg " + toRaw(m.type);
      for (const char* key : {"oldSocketId", "newSocketId"}) {
        if (m.payload.contains(key)) line += std::string(" ") + key + "=" + m.payload[key].get<std::string>();
      }
      log->add(line);
    });
    CallDatabaseController::shared().setFileLocationForTesting(dir.path() / "calls.sqlite");
    media("POST", "/reset", json::object());
    onMain([&] {
      auto& m = CallManager::shared();
      m.setOwnJID(kMe);
      m.setSignalServerUrl(server().socketUrl());
      m.setVevorWebSocketUrl(server().mediaUrl());
      const auto& turn = server().iceServer();
      m.setIceServerList(std::vector<RtcIceServer>{{{turn.domain}, turn.username, turn.password}});
      m.setMakeConnectionsOnly(false);
      CallManager::setDelegate(host);
      state = std::make_shared<GroupCallUtils>();
      state->update([](GroupCallUtils::Fields& f) {
        f.mCallDirection = CallDirection::Outgoing;
        f.mCallType = CallType::Video;
        f.isOnGoingVideoCall = true;
        f.callUsers = std::vector<std::string>{kBot};
      });
      callservicestate::setCurrent(state);
      client = VevorWebRtc::make();
      client->setDelegate(service);
    });
  }

  void TearDown() override {
    if (!qortest::inPrivateNetwork()) return;
    if (stoppedTurn) ::kill(server().turnPid(), SIGCONT);
    onMain([&] {
      if (client) {
        client->leaveRoom();
        client->release();
        client->delegate = nullptr;
      }
      WebSocketChannel::shared().closeSocketAndInvalidateTimer();
      WebSocketChannel::shared().isRejoinCalled = false;  // as the call service's teardown leaves it
      WebSocketChannel::shared().delegate = nullptr;
      SignalServerManager::shared().disconnectFromSocketServer();
      WebRTCTrackManager::shared().releaseLocalTracks();
      callservicestate::setCurrent(nullptr);
      CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
      CallManager::invalidateRingingTimer();
      CallManager::setDelegate(nullptr);
    });
    client.reset();
    platform::MainLoop::runFor(100ms);
    platform::Clock::setFake(std::nullopt);
    qortest::callside::setCallHook(nullptr);
    CallControl::setSentMessageHookForTesting(nullptr);
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    CallMediaSources::setAudioCaptureLaunch(std::nullopt);
    CallMediaSources::setAudioPlaybackLaunch(std::nullopt);
    CallMediaSources::setCameras(std::nullopt);
    QorDefaults::setWebCAFile("");
    platform::Locations::setDeviceRoot({});
  }

  static json media(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto a = server().control(method, "/control/media" + path, body.is_null() ? "" : body.dump());
    EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
    return json::parse(a.body, nullptr, false);
  }
  // The double's statistics of the handle with this display and kind ("publisher", "subscriber").
  static json statsOf(const std::string& display, const std::string& kind) {
    const json all = media("GET", "/stats");
    for (const auto& h : all.value("handles", json::array())) {
      if (h.value("display", "") == display && h.value("kind", "") == kind) return h;
    }
    return json::object();
  }
  // The publisher's media reaches the double in this client's session: its connection is up.
  bool publisherMediaArrives() {
    return qortest::waitUntil(
        [&] {
          std::int64_t session = 0;
          onMain([&] { session = WebSocketChannel::shared().sessionId.value_or(0); });
          for (const auto& h : media("GET", "/stats").value("handles", json::array())) {
            if (h.value("session", std::int64_t{0}) == session && h.value("display", "") == kMe &&
                h.value("kind", "") == "publisher")
              return h.value("rtpPackets", json::object()).value("audio", 0) > 0;
          }
          return false;
        },
        60s);
  }
  bool sawLine(const std::string& line) {
    const auto l = events->lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  int count(const std::string& line) {
    const auto l = events->lines();
    return static_cast<int>(std::count(l.begin(), l.end(), line));
  }
  bool waitLine(const std::string& line, std::chrono::milliseconds timeout = 30s) {
    return qortest::waitUntil([&] { return sawLine(line); }, timeout);
  }
  std::string room() { return state->fields().mRoomId.value_or(""); }

  // Starts the call and waits for the publisher's connection through coturn and our media at the
  // double.
  void startCallWithMedia() {
    onMain([&] { client->initWebRTCClient(state); });
    ASSERT_TRUE(waitLine("svc created")) << server().logTail();
    ASSERT_TRUE(publisherMediaArrives()) << server().logTail();
    EXPECT_FALSE(sawLine("status RECONNECTED " + kMe));  // the first connection is no reconnection
    ASSERT_TRUE(qortest::waitUntil(
        [&] {
          const json s = statsOf(kMe, "publisher");
          const json packets = s.value("rtpPackets", json::object());
          return packets.value("audio", 0) > 20 && packets.value("video", 0) > 20 && s.value("decodedFrames", 0) > 5;
        },
        30s))
        << media("GET", "/stats").dump();
  }

  qortest::TempDir dir;
  std::shared_ptr<qortest::LineLog> events = std::make_shared<qortest::LineLog>();
  std::shared_ptr<Host> host = std::make_shared<Host>(events);
  std::shared_ptr<Service> service = std::make_shared<Service>(events);
  std::shared_ptr<GroupCallUtils> state;
  std::shared_ptr<VevorWebRtc> client;
  bool stoppedTurn = false;
};

TEST_F(MediaClient, OutgoingVideoCallCarriesMediaBothWaysAndEndsWithTheLastBot) {
  startCallWithMedia();
  const std::string roomId = room();
  ASSERT_FALSE(roomId.empty());
  EXPECT_EQ(count("svc created"), 1);

  // A bot publisher joins: its offer answered, the call connected for it, its frames arrive.
  const json bot = media("POST", "/bots", {{"room", roomId}, {"display", kBot}});
  ASSERT_TRUE(waitLine("svc connected " + kBot)) << server().logTail();
  ASSERT_TRUE(waitLine("svc video " + kBot));
  EXPECT_TRUE(state->fields().mIsCallConnected);
  EXPECT_TRUE(sawLine("seam CallKitManager.reportOutgoingCallConnected"));
  EXPECT_EQ(CallManager::getCallStatus(kBot), CALLSTATUS::CONNECTED);
  ASSERT_TRUE(qortest::waitUntil([&] { return service->framesOf(kBot) > 10; }, 30s))
      << service->framesOf(kBot) << " frames";

  // A second bot with the same display replaces the first one's connection.
  std::shared_ptr<RtcPeerConnection> firstConnection;
  onMain([&] {
    for (const auto& [key, record] : client->peerConnectionDict) {
      if (!record->isPublisher && record->connection) firstConnection = record->connection->peerConnection;
    }
  });
  ASSERT_TRUE(firstConnection);
  const json second = media("POST", "/bots", {{"room", roomId}, {"display", kBot}, {"freq", 660}});
  ASSERT_TRUE(qortest::waitUntil([&] { return count("svc video " + kBot) >= 2; }, 30s)) << server().logTail();
  int subscribers = 0;
  onMain([&] {
    for (const auto& [key, record] : client->peerConnectionDict) {
      if (!record->isPublisher) {
        ++subscribers;
        EXPECT_NE(record->connection ? record->connection->peerConnection : nullptr, firstConnection);
      }
    }
  });
  EXPECT_EQ(subscribers, 1);
  ASSERT_TRUE(qortest::waitUntil([&] { return service->framesOf(kBot) > 10; }, 30s));

  // The bots leave: the participant goes with the last feed, and with it the call's media.
  media("POST", "/bots/remove", {{"feed", bot["feed"]}});
  media("POST", "/bots/remove", {{"feed", second["feed"]}});
  ASSERT_TRUE(waitLine("status DISCONNECTED " + kBot)) << server().logTail();
  EXPECT_TRUE(waitLine("seam WebRtcCallService.destroyResourcesKeepRoom(false)"));
  EXPECT_EQ(CallManager::getCallUsersList(), std::vector<std::string>{});
}

TEST_F(MediaClient, PausedRelayReconnectsAndAKilledOneEndsTheCallAfter45Seconds) {
  startCallWithMedia();
  onMain([&] { state->update([](GroupCallUtils::Fields& f) { f.mIsCallConnected = true; }); });
  // The relay is paused only once the publisher's path is up and its packets flow: a path found
  // silent earlier (a loaded machine) would already be "disconnected" and change no state.
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        bool up = false;
        onMain([&] {
          for (const auto& [key, record] : client->peerConnectionDict) {
            if (!record->isPublisher || !record->connection || !record->connection->peerConnection) continue;
            const auto state = record->connection->peerConnection->iceConnectionState();
            up = state == RtcIceConnectionState::connected || state == RtcIceConnectionState::completed;
          }
        });
        return up && statsOf(kMe, "publisher").value("rtpPackets", json::object()).value("audio", 0) > 0;
      },
      60s))
      << server().logTail();
  events->take();

  // coturn paused: the engine derives "disconnected"; resumed: connected again, the call goes on.
  ASSERT_EQ(::kill(server().turnPid(), SIGSTOP), 0);
  stoppedTurn = true;
  ASSERT_TRUE(waitLine("status RECONNECTING " + kMe, 60s)) << server().logTail();
  EXPECT_TRUE(waitLine("seam AudioManager.playReconnectingTone"));
  ASSERT_EQ(::kill(server().turnPid(), SIGCONT), 0);
  stoppedTurn = false;
  ASSERT_TRUE(waitLine("status RECONNECTED " + kMe, 60s)) << server().logTail();
  EXPECT_TRUE(sawLine("seam AudioManager.stopPlayingTone"));
  const int before = statsOf(kMe, "publisher").value("rtpPackets", json::object()).value("audio", 0);
  ASSERT_TRUE(qortest::waitUntil(
      [&] { return statsOf(kMe, "publisher").value("rtpPackets", json::object()).value("audio", 0) > before + 20; }, 30s));
  EXPECT_FALSE(sawLine("seam WebRtcCallService.destroyResources"));
  events->take();

  // coturn killed: "failed" after the engine's 30 s, then the 45 s timer on the test clock.
  platform::Clock::setFake(std::chrono::system_clock::now());
  ASSERT_EQ(::kill(server().turnPid(), SIGKILL), 0);
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        bool armed = false;
        onMain([&] { armed = client->reconnectionTimer && client->reconnectionTimer->isValid(); });
        return armed;
      },
      90s))
      << server().logTail();
  platform::Clock::advance(44s);
  platform::MainLoop::runFor(100ms);
  EXPECT_FALSE(sawLine("seam WebRtcCallService.destroyResources"));
  platform::Clock::advance(1s);
  ASSERT_TRUE(waitLine("seam WebRtcCallService.destroyResources", 5s));
  EXPECT_TRUE(sawLine("seam AudioManager.stopPlayingTone"));
  // The back end is restarted for any later test (coturn is gone).
  server().stop();
}

// An incoming call joins the caller's room (made by an earlier call, a bot still in it) as a
// publisher without creating a room, and receives the bot's media.
TEST_F(MediaClient, IncomingCallJoinsTheCallersRoomWithoutCreatingOne) {
  startCallWithMedia();
  const std::string roomId = room();
  media("POST", "/bots", {{"room", roomId}, {"display", kBot}});
  ASSERT_TRUE(waitLine("svc video " + kBot)) << server().logTail();
  // The first call's session ends; the room stays with the bot in it.
  onMain([&] {
    client->release();
    client->delegate = nullptr;
    WebSocketChannel::shared().closeSocketAndInvalidateTimer();
    WebSocketChannel::shared().delegate = nullptr;
    SignalServerManager::shared().disconnectFromSocketServer();
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
  });
  platform::MainLoop::runFor(200ms);
  events->take();

  onMain([&] {
    state = std::make_shared<GroupCallUtils>();
    state->update([&](GroupCallUtils::Fields& f) {
      f.mCallDirection = CallDirection::Incoming;
      f.mCallType = CallType::Video;
      f.mRoomId = roomId;
      f.isOnGoingVideoCall = true;
    });
    callservicestate::setCurrent(state);
    client = VevorWebRtc::make();
    client->setDelegate(service);
    client->initWebRTCClient(state);
  });
  ASSERT_TRUE(publisherMediaArrives()) << server().logTail();
  ASSERT_TRUE(waitLine("svc video " + kBot)) << server().logTail();
  ASSERT_TRUE(qortest::waitUntil([&] { return service->framesOf(kBot) > 10; }, 30s));
  EXPECT_FALSE(sawLine("seam CallKitManager.reportOutgoingCallConnected"));
  std::int64_t session = 0;
  onMain([&] { session = WebSocketChannel::shared().sessionId.value_or(0); });
  const json received = media("GET", "/received?session=" + std::to_string(session));
  std::vector<std::string> requests;
  for (const auto& r : received.value("requests", json::array())) {
    const json body = r.contains("request") && r["request"].contains("body") ? r["request"]["body"] : json::object();
    if (body.contains("request")) requests.push_back(body["request"].get<std::string>() + " " + body.value("ptype", "") +
                                                     " " + body.value("room", ""));
  }
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const std::string& r) { return r.rfind("create", 0) == 0; }),
            0)
      << ::testing::PrintToString(requests);
  EXPECT_NE(std::find(requests.begin(), requests.end(), "join publisher " + roomId), requests.end())
      << ::testing::PrintToString(requests);
  EXPECT_EQ(state->fields().mRoomId, roomId);
}

// The callee's channel was opened between calls (the call servers' pre-connection); the incoming
// call takes that session, joins the caller's room and receives the bot's media. Its session is
// then dropped during the connected call: the channel re-opens, joins the same room under a new
// session and subscribes the room's publisher again, whose frames arrive on the new connection.
TEST_F(MediaClient, PreconnectedCalleesRejoinSubscribesTheRoomsPublishersAgain) {
  startCallWithMedia();
  const std::string roomId = room();
  media("POST", "/bots", {{"room", roomId}, {"display", kBot}});
  ASSERT_TRUE(waitLine("svc video " + kBot)) << server().logTail();
  onMain([&] {
    client->release();
    client->delegate = nullptr;
    WebSocketChannel::shared().closeSocketAndInvalidateTimer();
    WebSocketChannel::shared().delegate = nullptr;
    SignalServerManager::shared().disconnectFromSocketServer();
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
    callservicestate::setCurrent(nullptr);
  });
  platform::MainLoop::runFor(200ms);

  // Pre-connected between calls: a session, nothing attached.
  onMain([&] {
    CallManager::shared().setMakeConnectionsOnly(true);
    WebSocketChannel::shared().initWithURL(server().mediaUrl(), false);
  });
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        bool created = false;
        onMain([&] { created = WebSocketChannel::shared().isSessionCreated; });
        return created;
      },
      30s));
  std::int64_t first = 0;
  onMain([&] { first = WebSocketChannel::shared().sessionId.value_or(0); });
  events->take();

  onMain([&] {
    state = std::make_shared<GroupCallUtils>();
    state->update([&](GroupCallUtils::Fields& f) {
      f.mCallDirection = CallDirection::Incoming;
      f.mCallType = CallType::Video;
      f.mRoomId = roomId;
      f.isOnGoingVideoCall = true;
    });
    callservicestate::setCurrent(state);
    client = VevorWebRtc::make();
    client->setDelegate(service);
    client->initWebRTCClient(state);
  });
  ASSERT_TRUE(waitLine("svc video " + kBot)) << server().logTail();
  ASSERT_TRUE(qortest::waitUntil([&] { return service->framesOf(kBot) > 10; }, 30s));
  std::int64_t used = 0;
  onMain([&] { used = WebSocketChannel::shared().sessionId.value_or(0); });
  EXPECT_EQ(used, first) << "the call took the pre-connected session";
  state->update([](GroupCallUtils::Fields& f) { f.mIsCallConnected = true; });
  events->take();

  // The re-open runs while the host reports a network.
  onMain([] { NetStatus::shared().setHostPath(NetStatus::HostPath::wifi); });
  platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
  media("POST", "/sessions/drop", {{"session", first}});
  std::int64_t again = 0;
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        onMain([&] {
          auto& channel = WebSocketChannel::shared();
          again = channel.isSessionCreated ? channel.sessionId.value_or(0) : 0;
        });
        return again != 0 && again != first;
      },
      60s))
      << server().logTail();
  // The new session attaches a subscriber for the bot and its frames arrive again.
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        const json received = media("GET", "/received?session=" + std::to_string(again));
        for (const auto& r : received.value("requests", json::array())) {
          const json body = r.contains("request") && r["request"].contains("body") ? r["request"]["body"] : json::object();
          if (body.value("request", "") == "join" && body.value("ptype", "") == "subscriber") return true;
        }
        return false;
      },
      30s))
      << media("GET", "/received?session=" + std::to_string(again)).dump();
  ASSERT_TRUE(waitLine("svc video " + kBot)) << server().logTail();
  const int before = service->framesOf(kBot);
  EXPECT_TRUE(qortest::waitUntil([&] { return service->framesOf(kBot) > before + 10; }, 30s))
      << "frames " << service->framesOf(kBot) << " " << media("GET", "/stats").dump();
}

// The signalling socket drops during a connected call while another member stays in the room: the
// client rejoins under its new socket id (attended, then reconnection success with both ids), and
// the second "join" merges the call-log users and replays the remote mute states.
TEST_F(MediaClient, SignallingRejoinWithAnotherMemberMergesTheLogAndReplaysMutes) {
  const std::string roomId = "RJ-" + std::to_string(::getpid());
  state->update([&](GroupCallUtils::Fields& f) {
    f.mRoomId = roomId;
    f.mIsCallConnected = true;
  });
  CallLogManager::saveCallLog(RealmCallLog::makeCallLog(roomId, kMe, kBot, 100, 200, 0, "ios", "video", "OutgoingCall",
                                                        "onetoone", kBot, std::nullopt));
  Member carol(server(), roomId, "carol@localhost", dir.path() / "carol.log");
  ASSERT_TRUE(qortest::waitUntil([&] { return !carol.received("created").empty(); }, 30s)) << server().logTail();

  onMain([&] { client->initWithSocketObserver(true); });
  ASSERT_TRUE(waitLine("svc created")) << server().logTail();
  ASSERT_TRUE(qortest::waitUntil([&] { return carol.received("joined").size() == 1; }, 30s));
  std::string firstId;
  onMain([&] { firstId = CallManager::shared().ownSocketId().value_or(""); });
  ASSERT_FALSE(firstId.empty());
  events->take();

  EXPECT_EQ(server().control("POST", "/control/calls/drop", json{{"socketId", firstId}}.dump()).status, 200);
  ASSERT_TRUE(qortest::waitUntil([&] { return carol.received("joined").size() == 2; }, 30s)) << server().logTail();
  // The rejoin's "join" answer replays the mutes; the call goes on as it was (the service hears of
  // no room to start a call in).
  ASSERT_TRUE(waitLine("mute ACTION_REMOTE_VIDEO_UN_MUTE carol@localhost"));
  std::string secondId;
  onMain([&] { secondId = CallManager::shared().ownSocketId().value_or(""); });
  EXPECT_NE(secondId, firstId);
  const auto lines = events->take();
  const std::vector<std::string> expected = {"msg ATTENDED",
                                             "msg SOCKET_RECONNECT oldSocketId=" + firstId + " newSocketId=" + secondId,
                                             "msg AUDIO_MUTE", "msg VIDEO_MUTE",
                                             "mute ACTION_REMOTE_AUDIO_MUTE carol@localhost",
                                             "mute ACTION_REMOTE_VIDEO_UN_MUTE carol@localhost"};
  std::vector<std::string> seen;
  for (const auto& l : lines) {
    if (std::find(expected.begin(), expected.end(), l) != expected.end()) seen.push_back(l);
  }
  EXPECT_EQ(seen, expected) << ::testing::PrintToString(lines);
  EXPECT_FALSE(std::find(lines.begin(), lines.end(), "svc created") != lines.end()) << ::testing::PrintToString(lines);
  bool rejoining = true;
  onMain([&] { rejoining = client->isSignalServerRejoinedCalled; });
  EXPECT_FALSE(rejoining);
  const auto row = RealmCallLog::fetch(roomId);
  ASSERT_TRUE(row && row->userList);
  EXPECT_NE(row->userList->find("carol@localhost"), std::string::npos) << *row->userList;
  EXPECT_NE(row->userList->find(kBot), std::string::npos) << *row->userList;
}

// With no other member left the room is gone: the rejoin gets "created" and the call ends.
TEST_F(MediaClient, SignallingRejoinIntoAnEmptyRoomEndsTheCall) {
  const std::string roomId = "RE-" + std::to_string(::getpid());
  state->update([&](GroupCallUtils::Fields& f) {
    f.mRoomId = roomId;
    f.mIsCallConnected = true;
  });
  onMain([&] { client->initWithSocketObserver(true); });
  ASSERT_TRUE(waitLine("svc created")) << server().logTail();
  std::string firstId;
  onMain([&] { firstId = CallManager::shared().ownSocketId().value_or(""); });
  EXPECT_EQ(server().control("POST", "/control/calls/drop", json{{"socketId", firstId}}.dump()).status, 200);
  ASSERT_TRUE(waitLine("svc createdForIncoming")) << server().logTail();
  EXPECT_TRUE(sawLine("msg ATTENDED"));
}

// The call service drives the call: its start action shows the call and starts the client 0.3 s
// later, the signalling room's creation hands the calling payload to the host and writes the
// outgoing row, the bot's audio connects the call, and the bot's leaving tears it down through the
// service: both servers' rooms left, the call state gone, the call servers prepared again 0.5 s
// later.
TEST_F(MediaClient, CallServiceStartsAnOutgoingCallAndTearsItDownWhenTheLastBotLeaves) {
  const auto service = WebRtcCallService::shared();
  qortest::callside::setCallHook(nullptr);  // the call service's steps reach it
  onMain([&] {
    CallManager::shared().setMakingConnectionInProgress(false);
    client->release();
    client->delegate = nullptr;
    client.reset();
    state->update([](GroupCallUtils::Fields& f) {
      f.mCallerJid = kMe;
      f.mCallMode = CallMode::ONE_TO_ONE;
      f.usersList = std::vector<std::string>{kBot};
    });
    service->handleAction(CallAction::ACTION_SHOW_CALL_UI, state);
  });
  ASSERT_TRUE(qortest::waitUntil([&] { return room().size() > 0 && sawLine("payload CALLING " + room()); }, 60s))
      << ::testing::PrintToString(events->lines()) << " rejoin=" << WebSocketChannel::shared().isRejoinCalled
      << " connected=" << WebSocketChannel::shared().isSocketConnected
      << " connecting=" << WebSocketChannel::shared().isSocketConnecting;
  EXPECT_TRUE(sawLine("status CALLING "));
  const std::string roomId = room();
  const auto row = RealmCallLog::fetch(roomId);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->callState, "OutgoingCall");
  EXPECT_EQ(row->toUser, kBot);
  EXPECT_EQ(row->callMode, "onetoone");
  ASSERT_TRUE(publisherMediaArrives()) << server().logTail();

  const json bot = media("POST", "/bots", {{"room", roomId}, {"display", kBot}});
  ASSERT_TRUE(waitLine("status CONNECTED " + kBot, 60s)) << server().logTail();
  EXPECT_TRUE(state->fields().mIsCallConnected);
  std::int64_t session = 0;
  onMain([&] { session = WebSocketChannel::shared().sessionId.value_or(0); });

  media("POST", "/bots/remove", {{"feed", bot["feed"]}});
  // Checked on the main queue right after the teardown's turn, before the 0.5 s step.
  ASSERT_TRUE(qortest::waitUntil([&] { return callservicestate::current() == nullptr; }, 60s)) << server().logTail();
  EXPECT_FALSE(service->hasMediaClient());
  EXPECT_TRUE(waitLine("status DISCONNECTED " + kBot));
  EXPECT_EQ(state->fields().mRoomId, std::nullopt);  // reset
  EXPECT_FALSE(CallParticipantsUtilities::shared().callParticipantsArray().has_value());
  const json received = media("GET", "/received?session=" + std::to_string(session));
  bool left = false;
  for (const auto& r : received.value("requests", json::array())) {
    const json body = r.contains("request") && r["request"].contains("body") ? r["request"]["body"] : json::object();
    const std::string request = body.value("request", "");
    if (request == "leave" || request == "destroy") left = true;
  }
  EXPECT_TRUE(left) << received.dump();
  // The call servers are prepared again for the next call.
  ASSERT_TRUE(qortest::waitUntil([&] {
    bool made = false;
    onMain([&] { made = service->hasMediaClient(); });
    return made;
  }, 10s));
  onMain([&] {
    service->dropMediaClient();
    CallManager::shared().setMakingConnectionInProgress(false);
    CallManager::shared().setMakeConnectionsOnly(false);
  });
}

}  // namespace

// The full allocation stacks (OpenSSL is built without frame pointers), so that the suppression
// of GStreamer's DTLS state (tests/support/test_support.cpp) can see where it comes from.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
  qortest::enterPrivateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  // A socket the last test closed is destroyed on the main queue a few seconds later (the close
  // handshake runs meanwhile): its I/O thread must end before the process and OpenSSL do.
  quorvane::platform::MainLoop::runFor(std::chrono::seconds(6));
  return failed;
}
