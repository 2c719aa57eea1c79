// The media-server client's call set-up (VevorWebRtc) in a private network namespace against the
// local back end (the signalling double, the media double, coturn), with a baseline in the same
// run:
//
//   BM_CallSetup_Client                20 outgoing video calls (one more before them, unmeasured:
//                                      the engine's first use). Each call's stages, in ms since
//                                      initWebRTCClient(): the channel open, the session, the
//                                      publisher handle, the room, the signalling room's join
//                                      answer, "joined", the offer sent, the answer applied, ICE
//                                      connected and the first remote audio (a bot of the media
//                                      double, added once the room exists). Counters per stage:
//                                      <stage>_med_ms and <stage>_max_ms; round_trips: the
//                                      requests (trickles left out) the client sent the media
//                                      double before its first remote audio.
//   BM_CallSetup_Baseline_BareEngine   20 runs (and one unmeasured): a raw WebSocket of the
//                                      library's net layer makes the same number of round trips
//                                      to the media double (a session, then keep-alives), then two
//                                      bare engine peers (the same engine and media settings)
//                                      negotiate in process until ICE is connected and the first
//                                      remote audio is decoded: one sends the camera and the
//                                      microphone relay-only through the same coturn, as the
//                                      client does; the other, where the media double stands,
//                                      answers on its host candidates. Counters as
//                                      above for its stages, and client_over_baseline: the
//                                      client's median total over the baseline's.
//   BM_CallSetup_TwoProcesses          20 voice calls (and one unmeasured) between two library
//                                      processes (the tests' call peer): alice calls, bob answers
//                                      as soon as his screen reports the call, alice hangs up.
//                                      Stages in ms since alice's "call" command (the call screen,
//                                      the publisher handle, the calling payload and its send, bob's
//                                      incoming report and answer, CONNECTED at each side), then
//                                      since her "hangup" (DISCONNECTED at each side, each side's
//                                      call servers connected again), from the "t" of the peers'
//                                      events; "setup" is the total less the XMPP hop.
//                                      The first, unmeasured call is reported on its own:
//                                      first_call_total_ms, first_call_setup_ms and its set-up
//                                      stages (first_call_<stage>_ms).
//   BM_CallSetup_TwoProcessesVideo     the same with 20 video calls (each peer's test camera sends).
//   BM_CallSetup_TwoProcessesVideoPrepared
//                                      the same, each peer asking for its call media to be
//                                      prepared (CallManager::prepareCallMedia) as it starts: its
//                                      first call without the engine's one-time costs.
//   BM_CallSetup_TwoProcesses_Baseline the same steps by scripted clients in this process: the
//                                      library's fixed waits (0.3 s before its media client
//                                      starts, 0.5 s before it reconnects), the media-server
//                                      requests each side made on the call's path (counted in the
//                                      double's record) as raw WebSocket round trips, two Socket.IO
//                                      connections of the net layer for the signalling room and
//                                      "ATTENDED", a bare engine pair through the same coturn, and
//                                      after the call a new session and new signalling
//                                      connections. client_over_baseline (the "setup" medians) and
//                                      teardown_over_baseline.
//   BM_BotChurn                        one call with a resident bot; 50 bots join (their audio
//                                      reaches the client) and leave one after the other. The
//                                      double's handles, the client's peer connections, the
//                                      resident size (all and anonymous), the C allocator's
//                                      bytes in use and the threads at the start and the end,
//                                      and the memory figures after the first 5 bots (warm).
//   BM_GroupCallReceive/<n>            a group video call of the client (its camera 320×240 at 15
//                                      frames a second) which n bots of the media double join,
//                                      each sending a tone and a moving picture: the process's CPU
//                                      over 10 s in the call before they join, over 10 s with
//                                      their audio and video decoded (a counting frame sink on each
//                                      remote video track, as a renderer) and over 10 s after they
//                                      left.
//   BM_Baseline_BareSubscribers/<n>    the same n bots in a room of the double, each received in
//                                      this process by a plain webrtcbin with the engine's
//                                      settings (relay-only through the same coturn) and its
//                                      decoding chains without the library's parts; its own
//                                      session scripted over the library's WebSocket. The same
//                                      windows. Counters of both: cpu_pct_before, cpu_pct (with
//                                      the publishers), cpu_pct_after (they left), receive_cpu_pct
//                                      (cpu_pct less the mean of the other two: what receiving the
//                                      n publishers costs, % of one core), its share per publisher
//                                      and the decoded frame rate per publisher.
//
// Where the times come from: the client's own reports to the delegates it already has (the call
// service's delegate, the channel's delegate wrapped by a forwarder that notes the time), the
// client's state read between two batches of the main queue (the pumping thread runs nothing else;
// the publisher's ICE state among it), and the media double's record of the requests it received (the offer
// sent). All are wall-clock times (the double stamps its records with the same clock). Outside a
// private network (not root) every benchmark skips.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API  // webrtcbin's types: the engine builds on the same version
#include <gst/webrtc/webrtc.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_memory.h"
#include "bench_process_cpu.h"
#include "bench_webrtcbin.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/call_media_catalog.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "calls/signalling/signal_server_manager.h"
#include "calls/system/call_database_controller.h"
#include "net/socketio.h"
#include "net/websocket.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_media_sources.h"
#include "quorvane/qor_defaults.h"
#include "rtc/rtc_engine_loader.h"
#include "rtcengine/ice_agent_linger.h"
#include "rtcengine/sdp_text.h"
#include "support/call_side_recorder.h"
#include "support/channel_recorder.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/rtc_completions.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr int kCalls = 20;
constexpr int kChurnBots = 50;
constexpr int kChurnWarmUpBots = 5;  // BM_BotChurn: bots before the warm figures
constexpr auto kSetUpLimit = 90s;  // a loaded machine's call set-up with ICE through coturn
const std::string kMe = "me@localhost";
const std::string kBot = "bot@localhost";

const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

double wallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Pumps the main queue until `done` holds or `limit` passes; `probe` runs after every batch.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& probe = {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (probe) probe();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    platform::MainLoop::runFor(5ms);
  }
}

void pumpFor(std::chrono::milliseconds span) {
  pumpUntil([] { return false; }, span);
}

// Whether a connection's remote audio has been decoded (a level above silence; the far sides send
// a sine).
bool audible(const RtcPeerConnection& pc) {
  for (const auto& transceiver : pc.transceivers()) {
    if (!transceiver || transceiver->mediaType() != RtcMediaType::audio) continue;
    if (auto track = transceiver->receiverAudioTrack(); track && track->audioLevelDb() > -100) return true;
  }
  return false;
}

// Runs `f` on the main queue (this thread pumps it).
void onMain(const std::function<void()>& f) {
  bool ran = false;
  platform::DispatchQueue::main().async([&] {
    f();
    ran = true;
  });
  pumpUntil([&] { return ran; }, 60s);
}

qortest::DevServer& server() {
  static qortest::DevServer s({.media = true, .turnAddress = qortest::kPrivateNetworkTurnAddress});
  return s;
}

json media(const std::string& method, const std::string& path, const json& body = nullptr) {
  const auto a = server().mediaControl(method, path, body.is_null() ? "" : body.dump());
  json answer = a.status == 200 ? json::parse(a.body, nullptr, false) : json();
  return answer.is_object() ? answer : json::object();
}

// Median and maximum of each stage over the runs that reached it.
class StageTable {
 public:
  explicit StageTable(std::vector<std::string> names) : names_(std::move(names)), values_(names_.size()) {}
  void add(std::size_t stage, double ms) { values_[stage].push_back(ms); }
  double median(std::size_t stage) const {
    auto v = values_[stage];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  void report(benchmark::State& state) const {
    for (std::size_t s = 0; s < names_.size(); ++s) {
      if (values_[s].empty()) continue;
      state.counters[names_[s] + "_med_ms"] = median(s);
      state.counters[names_[s] + "_max_ms"] = *std::max_element(values_[s].begin(), values_[s].end());
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<double>> values_;
};

// ---- the client's call ------------------------------------------------------------------------

enum Stage : std::size_t {
  kOpen,
  kSession,
  kHandle,
  kRoom,
  kSignallingJoin,
  kJoined,
  kOfferSent,
  kAnswerApplied,
  kIceConnected,
  kRemoteAudio,
  kStageCount
};
const std::vector<std::string> kStageNames = {"open",   "session",    "handle",         "room",          "signalling_join",
                                              "joined", "offer_sent", "answer_applied", "ice_connected", "remote_audio"};

// The first time each stage was seen, wall-clock ms. Delegates and probes all run on this thread
// (the main queue's pump); the lock keeps it right should one come from elsewhere.
class StageClock {
 public:
  void mark(Stage s) { markAt(s, wallMs()); }
  void markAt(Stage s, double at) {
    std::lock_guard lock(mutex_);
    if (!at_[s]) at_[s] = at;
  }
  bool seen(Stage s) const {
    std::lock_guard lock(mutex_);
    return at_[s].has_value();
  }
  std::optional<double> at(Stage s) const {
    std::lock_guard lock(mutex_);
    return at_[s];
  }
  void reset() {
    std::lock_guard lock(mutex_);
    at_ = {};
  }

 private:
  mutable std::mutex mutex_;
  std::array<std::optional<double>, kStageCount> at_{};
};

// The channel's delegate as the client installs it, with the room and "joined" noted on the way.
class StagedChannelEvents : public WebSocketChannelDelegate {
 public:
  StagedChannelEvents(std::shared_ptr<WebSocketChannelDelegate> client, StageClock& clock)
      : client_(std::move(client)), clock_(clock) {}
  void onRoomCreated(const std::string& roomId) override {
    clock_.mark(kRoom);
    client_->onRoomCreated(roomId);
  }
  void onPublisherJoined(std::int64_t handleId) override {
    clock_.mark(kJoined);
    client_->onPublisherJoined(handleId);
  }
  void onPublisherRemoteJsep(std::int64_t handleId, const json& jsep) override {
    client_->onPublisherRemoteJsep(handleId, jsep);
  }
  void subscriberHandleRemoteJsep(std::int64_t handleId, const json& jsep, const std::string& display) override {
    client_->subscriberHandleRemoteJsep(handleId, jsep, display);
  }
  void onLeaving(const std::string& handleId) override { client_->onLeaving(handleId); }

 private:
  std::shared_ptr<WebSocketChannelDelegate> client_;
  StageClock& clock_;
};

// The call service: the signalling room's join answer noted; the call's reports go on to the built
// call service.
class Service : public qortest::callside::ForwardingClientDelegate {
 public:
  explicit Service(StageClock& clock) : clock_(clock) {}
  void didReceiveSocketMessage(const std::string&, const std::string&, const json&, const std::string&) override {}
  void onSocketRoomCreated() override { clock_.mark(kSignallingJoin); }
  void onSocketRoomCreatedForIncoming() override {}
  void onRemoteVideoTrackAdded(const std::string&, std::shared_ptr<VideoTrack>) override {}
  void onUserConnected(const std::string&) override {}

 private:
  StageClock& clock_;
};

// One outgoing video call of the client at a time, with the library set up as the media tests do.
class ClientCalls {
 public:
  // `cameraFormat`: what the call's camera sends.
  explicit ClientCalls(CallCameraFormat cameraFormat = {640, 480, {{1, 30}}}) {
    server().start();
    platform::Locations::setDeviceRoot(dir_.path());
    QorDefaults::setWebCAFile(server().caFile().string());
    CallMediaSources::setAudioCaptureLaunch("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
    CallMediaSources::setAudioPlaybackLaunch("fakesink sync=false");
    CallMediaSources::setCameras(std::vector<CallCamera>{{.uniqueId = "bench",
                                                          .name = "Bench camera",
                                                          .position = CallCameraPosition::front,
                                                          .launchDescription = "videotestsrc is-live=true",
                                                          .formats = {std::move(cameraFormat)}}});
    CallDatabaseController::shared().setFileLocationForTesting(dir_.path() / "calls.sqlite");
    onMain([&] {
      auto& m = CallManager::shared();
      m.setOwnJID(kMe);
      m.setSignalServerUrl(server().socketUrl());
      m.setVevorWebSocketUrl(server().mediaUrl());
      const auto& turn = server().iceServer();
      m.setIceServerList(std::vector<RtcIceServer>{{{turn.domain}, turn.username, turn.password}});
      CallManager::setDelegate(host_);
    });
  }
  ~ClientCalls() {
    end();
    onMain([] { CallManager::setDelegate(nullptr); });
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    CallMediaSources::setAudioCaptureLaunch(std::nullopt);
    CallMediaSources::setAudioPlaybackLaunch(std::nullopt);
    CallMediaSources::setCameras(std::nullopt);
    QorDefaults::setWebCAFile("");
    platform::Locations::setDeviceRoot({});
  }

  // Starts a call and waits until its publisher is connected and, with `residentBot`, a bot has
  // joined as soon as the room existed and its audio is up. The stages are in clock() until the
  // next start().
  bool start(bool residentBot = true) {
    media("POST", "/reset", json::object());
    clock_.reset();
    std::optional<std::int64_t> sessionBefore, handleBefore;
    onMain([&] {
      CallManager::shared().setMakeConnectionsOnly(false);
      state_ = std::make_shared<GroupCallUtils>();
      state_->update([](GroupCallUtils::Fields& f) {
        f.mCallDirection = CallDirection::Outgoing;
        f.mCallType = CallType::Video;
        f.isOnGoingVideoCall = true;
        f.callUsers = std::vector<std::string>{kBot};
      });
      callservicestate::setCurrent(state_);
      client_ = VevorWebRtc::make();
      client_->setDelegate(service_);
      auto& channel = WebSocketChannel::shared();
      sessionBefore = channel.sessionId;
      handleBefore = channel.publisherHandleID;
      begun_ = wallMs();
      client_->initWebRTCClient(state_);
      // The channel reports nothing before its socket opens (later on this queue).
      channel.delegate = std::make_shared<StagedChannelEvents>(channel.delegate, clock_);
    });
    std::thread botAdder;
    const bool up = pumpUntil(
        [&] {
          return clock_.seen(kIceConnected) && clock_.seen(kSignallingJoin) && (!residentBot || clock_.seen(kRemoteAudio));
        },
        kSetUpLimit, [&] {
          const auto& channel = WebSocketChannel::shared();
          if (channel.isSocketConnected) clock_.mark(kOpen);
          if (channel.sessionId && channel.sessionId != sessionBefore) clock_.mark(kSession);
          if (channel.publisherHandleID && channel.publisherHandleID != handleBefore) clock_.mark(kHandle);
          if (const auto& publisher = client_->publisherPeerConnection) {
            if (publisher->remoteDescription()) clock_.mark(kAnswerApplied);
            // The call's first connected path is no reconnection: nothing reports it to the host.
            const auto ice = publisher->iceConnectionState();
            if (ice == RtcIceConnectionState::connected || ice == RtcIceConnectionState::completed)
              clock_.mark(kIceConnected);
          }
          if (hearing(kBot)) clock_.mark(kRemoteAudio);
          // The bot joins the room as soon as it exists, on another thread: this one pumps.
          if (residentBot && clock_.seen(kRoom) && !botAdder.joinable()) {
            botAdder = std::thread([this, room = state_->fields().mRoomId.value_or("")] {
              const json bot = media("POST", "/bots", {{"room", room}, {"display", kBot}});
              std::lock_guard lock(feedMutex_);
              if (bot.contains("feed")) botFeeds_.push_back(bot["feed"].get<std::string>());
            });
          }
        });
    if (botAdder.joinable()) botAdder.join();
    onMain([&] { session_ = WebSocketChannel::shared().sessionId.value_or(0); });
    if (up) noteServerSide();
    return up;
  }

  // Ends the call: its bots leave, the client lets everything go as the media tests' tear-down.
  void end() {
    std::vector<std::string> feeds;
    {
      std::lock_guard lock(feedMutex_);
      feeds.swap(botFeeds_);
    }
    for (const auto& feed : feeds) media("POST", "/bots/remove", {{"feed", feed}});
    onMain([&] {
      if (client_) {
        client_->leaveRoom();
        client_->release();
        client_->setDelegate(nullptr);
      }
      WebSocketChannel::shared().closeSocketAndInvalidateTimer();
      WebSocketChannel::shared().delegate = nullptr;
      SignalServerManager::shared().disconnectFromSocketServer();
      WebRTCTrackManager::shared().releaseLocalTracks();
      callservicestate::setCurrent(nullptr);
      CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
      CallManager::invalidateRingingTimer();
    });
    client_.reset();
    countedTracks_.clear();
    framesByDisplay_.clear();
    pumpFor(300ms);
  }

  // A stage's time since the call began.
  std::optional<double> stageMs(Stage s) const {
    const auto at = clock_.at(s);
    return at ? std::optional<double>(*at - begun_) : std::nullopt;
  }
  int roundTrips() const { return roundTrips_; }

  // Adds a bot to the call's room; its feed ("" when the double refused).
  std::string addBot(const std::string& display) {
    const json bot = media("POST", "/bots", {{"room", state_->fields().mRoomId.value_or("")}, {"display", display}});
    return bot.contains("feed") ? bot["feed"].get<std::string>() : "";
  }
  std::size_t peerConnections() const { return client_ ? client_->peerConnectionDict.size() : 0; }

  // Frames decoded from `display`'s video so far, or from every feed's for "": a counting frame
  // sink goes on each subscriber connection's remote video track when it is first seen, as a
  // host's renderer would. Between two batches of the main queue.
  long videoFrames(const std::string& display = "") {
    if (!client_) return 0;
    for (const auto& [key, record] : client_->peerConnectionDict) {
      if (!record || record->isPublisher || !record->connection || !record->connection->peerConnection) continue;
      for (const auto& transceiver : record->connection->peerConnection->transceivers()) {
        if (!transceiver || transceiver->mediaType() != RtcMediaType::video) continue;
        auto track = transceiver->receiverVideoTrack();
        const bool known = std::any_of(countedTracks_.begin(), countedTracks_.end(),
                                       [&](const std::weak_ptr<RtcVideoTrack>& t) { return t.lock() == track; });
        if (!track || known) continue;
        countedTracks_.push_back(track);
        auto& counter = framesByDisplay_[WebSocketChannel::shared().displayName(record->handleId)];
        if (!counter) counter = std::make_shared<std::atomic<long>>(0);
        track->addFrameSink([counter](const VideoTrackFrame&) { ++*counter; });
      }
    }
    long frames = 0;
    for (const auto& [name, counter] : framesByDisplay_)
      if (display.empty() || name == display) frames += *counter;
    return frames;
  }

  // Whether audio of `display`'s feed has been decoded: its subscriber connection's remote audio
  // track measured a level above silence. Between two batches of the main queue.
  bool hearing(const std::string& display) const {
    if (!client_) return false;
    for (const auto& [key, record] : client_->peerConnectionDict) {
      if (!record || record->isPublisher || !record->connection || !record->connection->peerConnection) continue;
      if (WebSocketChannel::shared().displayName(record->handleId) != display) continue;
      if (audible(*record->connection->peerConnection)) return true;
    }
    return false;
  }

 private:
  // From the double's record of this session's requests: when the offer arrived, and how many
  // requests that await an answer came before the first remote audio.
  void noteServerSide() {
    const json received = media("GET", "/received?session=" + std::to_string(session_));
    const double audioAt = clock_.at(kRemoteAudio).value_or(0);
    roundTrips_ = 0;
    for (const auto& r : received.value("requests", json::array())) {
      const double at = r.value("at", 0.0) * 1000;
      const json request = r.value("request", json::object());
      if (request.contains("jsep") && request["jsep"].value("type", "") == "offer") clock_.markAt(kOfferSent, at);
      if (r.value("kind", "") != "trickle" && at <= audioAt) ++roundTrips_;
    }
  }

  qortest::TempDir dir_;
  StageClock clock_;
  std::shared_ptr<qortest::RecordingCallHost> host_ =
      std::make_shared<qortest::RecordingCallHost>(std::make_shared<qortest::LineLog>());
  std::shared_ptr<Service> service_ = std::make_shared<Service>(clock_);
  std::shared_ptr<GroupCallUtils> state_;
  std::shared_ptr<VevorWebRtc> client_;
  double begun_ = 0;
  std::int64_t session_ = 0;
  int roundTrips_ = 0;
  std::mutex feedMutex_;
  std::vector<std::string> botFeeds_;
  std::vector<std::weak_ptr<RtcVideoTrack>> countedTracks_;
  std::map<std::string, std::shared_ptr<std::atomic<long>>> framesByDisplay_;
};

// What the client's runs leave for the baseline: the round trips to script and the median total.
int gRoundTrips = 0;
double gClientMedianTotalMs = 0;

void BM_CallSetup_Client(benchmark::State& state) {
  if (!qortest::inPrivateNetwork()) return state.SkipWithError(qortest::kPrivateNetworkSkip);
  ClientCalls calls;
  StageTable table(kStageNames);
  std::vector<int> trips;
  int failed = 0;
  for (auto _ : state) {
    for (int i = -1; i < kCalls; ++i) {  // call -1 warms the engine up
      const bool up = calls.start();
      if (i >= 0) {
        if (!up) ++failed;
        for (std::size_t s = 0; up && s < kStageCount; ++s)
          if (auto ms = calls.stageMs(static_cast<Stage>(s))) table.add(s, *ms);
        if (up) trips.push_back(calls.roundTrips());
      }
      calls.end();
    }
  }
  if (trips.empty()) return state.SkipWithError("no call reached its first remote audio");
  std::sort(trips.begin(), trips.end());
  gRoundTrips = trips[trips.size() / 2];
  gClientMedianTotalMs = table.median(kRemoteAudio);
  table.report(state);
  state.counters["round_trips"] = gRoundTrips;
  state.counters["failed"] = failed;
}

// ---- the baseline: scripted round trips, then two bare engine peers ----------------------------

// `count` request/answer round trips over the library's WebSocket to the media double: a
// session, then keep-alives on it, one after the other.
bool scriptedRoundTrips(int count) {
  bool done = false, failed = false;
  int answered = 0;
  std::int64_t session = 0;
  std::unique_ptr<net::WebSocket> socket;
  const auto request = [&](const char* kind) {
    json message = {{"vevor", kind}, {"transaction", "bench" + std::to_string(answered)}};
    if (session) message["session_id"] = session;
    socket->sendText(message.dump(2));
  };
  net::WebSocketHandlers handlers;
  handlers.onOpen = [&] { request("create"); };
  handlers.onText = [&](std::string text) {
    const json reply = json::parse(text, nullptr, false);
    const std::string kind = reply.is_object() ? reply.value("vevor", "") : "";
    if (kind != "success" && kind != "ack") return;
    if (!session) session = reply.value("data", json::object()).value("id", std::int64_t{0});
    if (++answered >= count) {
      done = true;
      return;
    }
    request("keepalive");
  };
  handlers.onClosed = [&](const net::WebSocketClosed&) { failed = true; };
  net::WebSocketOptions options;
  options.subprotocols = {WebSocketChannel::kSubprotocol};
  onMain([&] {
    socket = std::make_unique<net::WebSocket>(platform::DispatchQueue::main(), std::move(handlers), std::move(options));
    socket->connect(server().mediaUrl());
  });
  pumpUntil([&] { return done || failed; }, 30s);
  onMain([&] {
    socket->close();
    socket.reset();
  });
  return done;
}

// One side of the bare connection: its candidates go to the other side once that side has its
// remote description; notes ICE connected and the first remote audio.
class BarePeer : public RtcPeerConnectionObserver {
 public:
  void onIceCandidate(const RtcIceCandidate& c) override {
    if (auto other = other_.lock()) other->receive(c);
  }
  void onIceConnectionChange(RtcIceConnectionState s) override {
    if (s == RtcIceConnectionState::connected || s == RtcIceConnectionState::completed) setOnce(iceAt, wallMs());
  }
  void onAddStream(std::shared_ptr<RtcMediaStream>) override {}
  void onSignalingChange(RtcSignalingState) override {}
  void onIceGatheringChange(RtcIceGatheringState) override {}
  void onNegotiationNeeded() override {}

  void pair(const std::shared_ptr<BarePeer>& other) { other_ = other; }
  // The remote description is applied: candidates held back go in.
  void remoteApplied() {
    std::vector<RtcIceCandidate> held;
    {
      std::lock_guard lock(mutex_);
      remoteSet_ = true;
      held.swap(held_);
    }
    for (const auto& c : held) pc->addIceCandidate(c);
  }

  std::shared_ptr<RtcPeerConnection> pc;
  std::atomic<double> iceAt{0};

 private:
  static void setOnce(std::atomic<double>& at, double now) {
    double none = 0;
    at.compare_exchange_strong(none, now);
  }
  void receive(const RtcIceCandidate& c) {
    {
      std::lock_guard lock(mutex_);
      if (!remoteSet_) {
        held_.push_back(c);
        return;
      }
    }
    pc->addIceCandidate(c);
  }
  std::weak_ptr<BarePeer> other_;
  std::mutex mutex_;
  bool remoteSet_ = false;
  std::vector<RtcIceCandidate> held_;
};

enum BaselineStage : std::size_t { kScripted, kNegotiated, kBareIceConnected, kBareRemoteAudio, kBaselineStageCount };
const std::vector<std::string> kBaselineStageNames = {"round_trips_done", "negotiated", "ice_connected", "remote_audio"};

// One baseline run; the stages' times since it began, or nothing when it failed.
std::optional<std::array<double, kBaselineStageCount>> bareEngineRun(RtcPeerConnectionFactory& factory, int roundTrips) {
  std::array<double, kBaselineStageCount> out{};
  const double begun = wallMs();
  if (roundTrips > 0 && !scriptedRoundTrips(roundTrips)) return std::nullopt;
  out[kScripted] = wallMs() - begun;

  const auto& turn = server().iceServer();
  RtcConfiguration configuration;
  configuration.iceServers = {{{turn.domain}, turn.username, turn.password}};
  configuration.iceTransportPolicy = RtcIceTransportPolicy::relay;
  configuration.unifiedPlan = true;
  const RtcMediaConstraints receive{.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "true"}},
                                    .optional = {}};
  // The audio processing the client asks of its connections.
  const RtcMediaConstraints processing{.mandatory = {},
                                       .optional = {{"DtlsSrtpKeyAgreement", "true"},
                                                    {"googNoiseSuppression", "true"},
                                                    {"googEchoCancellation", "true"},
                                                    {"googAutoGainControl", "false"},
                                                    {"googHighpassFilter", "false"}}};
  auto sender = std::make_shared<BarePeer>(), receiver = std::make_shared<BarePeer>();
  sender->pair(receiver);
  receiver->pair(sender);
  sender->pc = factory.createPeerConnection(configuration, processing, sender);
  // The receiver stands where the media double does: its host candidates, reached through coturn.
  RtcConfiguration direct = configuration;
  direct.iceTransportPolicy = RtcIceTransportPolicy::all;
  receiver->pc = factory.createPeerConnection(direct, processing, receiver);
  if (!sender->pc || !receiver->pc) return std::nullopt;
  const CallCamera camera = CallMediaCatalog::cameras().front();
  auto source = factory.createVideoSource();
  auto capturer = factory.createCameraCapturer(source);
  capturer->startCapture(camera, camera.formats.front(), 30, [](bool, std::string) {});
  // Audio first, as the engine's own tests add them: with the video line first the receiving
  // engine peer here decoded no audio at all (ICE connected, its remote track at silence).
  sender->pc->addAudioTrack(factory.createAudioTrack(factory.createAudioSource({}), "ARDAMSa0"), {"ARDAMS"});
  sender->pc->addVideoTrack(factory.createVideoTrack(source, "ARDAMSv0"), {"ARDAMS"});

  std::string error;
  bool ok = false;
  if (auto offer = qortest::waitForDescription([&](RtcSdpCompletion c) { sender->pc->offer(receive, c); }, error);
      offer && qortest::waitForResult([&](RtcResultCompletion c) { sender->pc->setLocalDescription(*offer, c); }).empty() &&
      qortest::waitForResult([&](RtcResultCompletion c) { receiver->pc->setRemoteDescription(*offer, c); }).empty()) {
    receiver->remoteApplied();
    if (auto answer = qortest::waitForDescription([&](RtcSdpCompletion c) { receiver->pc->answer(receive, c); }, error);
        answer &&
        qortest::waitForResult([&](RtcResultCompletion c) { receiver->pc->setLocalDescription(*answer, c); }).empty() &&
        qortest::waitForResult([&](RtcResultCompletion c) { sender->pc->setRemoteDescription(*answer, c); }).empty()) {
      sender->remoteApplied();
      out[kNegotiated] = wallMs() - begun;
      // Probed as the client's calls are: between batches of the main queue.
      double audioAt = 0;
      ok = pumpUntil([&] { return sender->iceAt > 0 && audioAt > 0; }, kSetUpLimit, [&] {
        if (audioAt == 0 && audible(*receiver->pc)) audioAt = wallMs();
      });
      out[kBareRemoteAudio] = audioAt - begun;
    }
  }
  out[kBareIceConnected] = sender->iceAt - begun;
  capturer->stopCapture(nullptr);
  sender->pc->close();
  receiver->pc->close();
  if (!ok) {
    std::fprintf(stderr, "baseline run failed: ICE connected %s, remote audio %s\n", sender->iceAt > 0 ? "yes" : "no",
                 out[kBareRemoteAudio] > 0 ? "yes" : "no");
    return std::nullopt;
  }
  return out;
}

// The engine's factory with the client's media settings; none, and the benchmark skipped, without.
std::shared_ptr<RtcPeerConnectionFactory> bareEngineFactory(benchmark::State& state) {
  std::string error;
  RtcEngine* engine = RtcEngineLoader::shared();
  auto factory = engine ? engine->createFactory(CallMediaCatalog::settings(), error) : nullptr;
  if (!factory) {
    static std::string reason;  // the benchmark library may keep the pointer
    reason = "no engine: " + error;
    state.SkipWithError(reason.c_str());
  }
  return factory;
}

void BM_CallSetup_Baseline_BareEngine(benchmark::State& state) {
  if (!qortest::inPrivateNetwork()) return state.SkipWithError(qortest::kPrivateNetworkSkip);
  server().start();
  ClientCalls library;  // the same media settings and CA as the client's calls
  const auto factory = bareEngineFactory(state);
  if (!factory) return;
  // Without the client's runs: its requests up to the first remote audio when nothing is lost
  // (session, keep-alive, handle, room, join, offer; a subscriber handle, its join, the answer).
  const int roundTrips = gRoundTrips > 0 ? gRoundTrips : 9;
  StageTable table(kBaselineStageNames);
  int failed = 0;
  for (auto _ : state) {
    for (int i = -1; i < kCalls; ++i) {
      const auto run = bareEngineRun(*factory, roundTrips);
      if (i < 0) continue;
      if (!run) {
        ++failed;
        continue;
      }
      for (std::size_t s = 0; s < kBaselineStageCount; ++s) table.add(s, (*run)[s]);
      pumpFor(300ms);
    }
  }
  table.report(state);
  state.counters["round_trips"] = roundTrips;
  state.counters["failed"] = failed;
  if (gClientMedianTotalMs > 0 && table.median(kBareRemoteAudio) > 0)
    state.counters["client_over_baseline"] = gClientMedianTotalMs / table.median(kBareRemoteAudio);
}

// ---- two library processes ---------------------------------------------------------------------

// One library instance in its own process (the tests' call peer), driven by commands on its standard
// input; its JSON events (each with "t", the system clock's ms) are read from its log as it grows.
class PeerProcess {
 public:
  PeerProcess(const std::string& user, const std::filesystem::path& dir, bool prepareCallMedia = false)
      : jid_(user + "@" + server().domain()),
        log_(dir / (user + ".log")),
        process_(arguments(user, dir, prepareCallMedia), log_, std::nullopt, {}, true) {}
  ~PeerProcess() {
    process_.write("quit\n");
    process_.stop(10s);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  const std::string& jid() const { return jid_; }
  static std::vector<std::string> arguments(const std::string& user, const std::filesystem::path& dir,
                                            bool prepareCallMedia) {
    std::vector<std::string> args{QOR_CALL_PEER, "--device-root", (dir / user).string(), "--user", user, "--rest-url",
                                  server().restBaseUrl(), "--ca-file", server().caFile().string(), "--login-key",
                                  server().loginKeyMaterial(), "--iv", server().messageIV(), "--profile-iv",
                                  server().profileIV(), "--socket-url", server().socketUrl(), "--media-url",
                                  server().mediaUrl(), "--turn-url", server().iceServer().domain, "--turn-user",
                                  server().iceServer().username, "--turn-password", server().iceServer().password};
    if (prepareCallMedia) args.insert(args.end(), {"--prepare-call-media", "1"});
    return args;
  }
  // Sends a command; the wall-clock ms just before it went.
  double send(const std::string& command) {
    const double at = wallMs();
    process_.write(command + "\n");
    return at;
  }
  std::size_t mark() {
    read();
    return events_.size();
  }
  // The first event from index `since` on that has every field of `pattern`, waiting up to `limit`.
  std::optional<json> waitFor(const json& pattern, std::size_t since, std::chrono::milliseconds limit = kSetUpLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (std::size_t i = since;;) {
      read();
      for (; i < events_.size(); ++i) {
        if (matches(events_[i], pattern)) return events_[i];
      }
      if (std::chrono::steady_clock::now() > end) {
        std::fprintf(stderr, "%s never reported %s; its last events:\n", jid_.c_str(), pattern.dump().c_str());
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (std::size_t k = lines.size() > 30 ? lines.size() - 30 : 0; k < lines.size(); ++k)
          std::fprintf(stderr, "  %s\n", lines[k].c_str());
        return std::nullopt;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  static bool matches(const json& event, const json& pattern) {
    for (const auto& [key, value] : pattern.items()) {
      if (!event.contains(key) || event[key] != value) return false;
    }
    return true;
  }
  // Takes the complete lines written since the last read.
  void read() {
    std::ifstream in(log_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
      if (text[start] != '{') continue;
      auto event = json::parse(text.substr(start, end - start), nullptr, false);
      if (event.is_object() && event.contains("event")) events_.push_back(std::move(event));
    }
    offset_ += start;
  }

  std::string jid_;
  std::filesystem::path log_;
  qortest::ChildProcess process_;
  std::size_t offset_ = 0;
  std::vector<json> events_;
};

// The stages of a call from one peer process (alice) to another (bob, who answers as soon as
// his screen reports the call), in ms since alice's "call" command; then its end (alice hangs up)
// until both have their call servers connected again, in ms since the "hangup" command.
enum PeerStage : std::size_t {
  kCallScreen,        // alice: the start asked of the call screen
  kPublisherHandle,   // alice: the media server channel's publisher handle (after the 0.3 s wait)
  kPayload,           // alice: the calling payload handed to the host
  kPayloadSent,       // alice: the host's send over XMPP completed
  kIncoming,          // bob: the call screen's incoming report
  kAnswered,          // bob: the answer taken by his screen
  kBobConnected,      // bob: CONNECTED for alice (her audio)
  kAliceConnected,    // alice: CONNECTED for bob
  kSetUpTotal,        // the later of the two
  kAliceDisconnected, // teardown: alice's DISCONNECTED
  kBobDisconnected,   // teardown: bob's DISCONNECTED
  kAliceServers,      // teardown: alice's call servers connected again
  kBobServers,        // teardown: bob's
  kTeardownTotal,     // the later of the two
  kXmppHop,           // the calling payload at alice to bob's incoming report (XMPP through prosody)
  kWithoutXmpp,       // "setup": total less the XMPP hop, what the baseline scripts
  kPeerStageCount
};
const std::vector<std::string> kPeerStageNames = {
    "call_screen",       "publisher_handle", "payload",       "payload_sent", "incoming",
    "answered",          "bob_connected",    "alice_connected", "total",      "alice_disconnected",
    "bob_disconnected",  "alice_servers",    "bob_servers",   "teardown_total",
    "xmpp_hop",          "setup"};

// Waits until a peer reports both call servers connected (from event `since` on).
std::optional<json> serversUp(PeerProcess& peer, std::size_t since) {
  return peer.waitFor({{"event", "callServers"}, {"media", true}, {"signalling", true}}, since);
}

// The requests (trickles left out) a peer's media-server session sent between two wall-clock times
// (ms), from the double's record; the peer names its session in its "stats" answer.
int requestsBetween(PeerProcess& peer, double from, double until) {
  const auto mark = peer.mark();
  peer.send("stats");
  const auto stats = peer.waitFor({{"event", "stats"}}, mark);
  const auto session = stats ? stats->value("session", std::int64_t{0}) : 0;
  if (!session) return 0;
  int count = 0;
  for (const auto& r : media("GET", "/received?session=" + std::to_string(session)).value("requests", json::array())) {
    const double at = r.value("at", 0.0) * 1000;
    if (r.value("kind", "") != "trickle" && at >= from && at <= until) ++count;
  }
  return count;
}

// The media-server requests of a call's critical path: alice's before her calling payload, bob's
// before his CONNECTED (the requests after the payload that alice makes to subscribe to bob run
// beside bob's own).
struct CallRequests {
  int alice = 0, bob = 0;
};

// One call and its end; the stages, or nothing when a step did not come.
std::optional<std::array<double, kPeerStageCount>> peerCall(PeerProcess& alice, PeerProcess& bob,
                                                            CallRequests& requests, const std::string& type) {
  std::array<double, kPeerStageCount> out{};
  auto a = alice.mark(), b = bob.mark();
  const double begun = alice.send("call " + bob.jid() + " " + type);
  const auto since = [&](const std::optional<json>& e) { return e ? e->value("t", 0.0) - begun : -1.0; };
  const auto incoming = bob.waitFor({{"event", "incoming"}}, b);
  if (!incoming) return std::nullopt;
  bob.send("answer");
  const auto aliceUp = alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", bob.jid()}}, a);
  const auto bobUp = bob.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}}, b);
  if (!aliceUp || !bobUp) return std::nullopt;
  out[kCallScreen] = since(alice.waitFor({{"event", "callScreen"}, {"report", "start"}}, a, 0ms));
  out[kPublisherHandle] = since(alice.waitFor({{"event", "publisherHandle"}}, a, 0ms));
  out[kPayload] = since(alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}}, a, 0ms));
  out[kPayloadSent] = since(alice.waitFor({{"event", "payloadSent"}}, a, 0ms));
  out[kIncoming] = since(incoming);
  out[kAnswered] = since(bob.waitFor({{"event", "answered"}}, b, 0ms));
  out[kBobConnected] = since(bobUp);
  out[kAliceConnected] = since(aliceUp);
  out[kSetUpTotal] = std::max(out[kBobConnected], out[kAliceConnected]);
  out[kXmppHop] = out[kIncoming] - out[kPayload];
  out[kWithoutXmpp] = out[kSetUpTotal] - out[kXmppHop];
  requests.alice = requestsBetween(alice, begun, begun + out[kPayload]);
  requests.bob = requestsBetween(bob, begun, bobUp->value("t", 0.0));

  a = alice.mark();
  b = bob.mark();
  const double ending = alice.send("hangup");
  const auto after = [&](const std::optional<json>& e) { return e ? e->value("t", 0.0) - ending : -1.0; };
  const auto aliceDown = alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, a);
  const auto bobDown = bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, b);
  if (!aliceDown || !bobDown) return std::nullopt;
  // Connected again: the first report of both after the servers went down.
  const auto aliceGone = alice.waitFor({{"event", "callServers"}, {"media", false}}, a);
  const auto bobGone = bob.waitFor({{"event", "callServers"}, {"media", false}}, b);
  if (!aliceGone || !bobGone) return std::nullopt;
  const auto aliceBack = serversUp(alice, a), bobBack = serversUp(bob, b);
  if (!aliceBack || !bobBack) return std::nullopt;
  out[kAliceDisconnected] = after(aliceDown);
  out[kBobDisconnected] = after(bobDown);
  out[kAliceServers] = after(aliceBack);
  out[kBobServers] = after(bobBack);
  out[kTeardownTotal] = std::max(out[kAliceServers], out[kBobServers]);
  return out;
}

// What the two-process runs leave for their baseline: the requests to script, the median total
// without the XMPP hop and the median teardown.
CallRequests gTwoProcessRequests;
double gTwoProcessMedianMs = 0;
double gTwoProcessMedianTeardownMs = 0;

// 20 calls of `type` ("audio" or "video") between two library processes (one more before them,
// unmeasured: each engine's first use). Counters <stage>_med_ms and <stage>_max_ms for the stages
// above.
void twoProcessCalls(benchmark::State& state, const std::string& type, bool prepareCallMedia = false) {
  if (!qortest::inPrivateNetwork()) return state.SkipWithError(qortest::kPrivateNetworkSkip);
  server().start();
  qortest::TempDir dir;
  static std::atomic<int> serial{0};
  const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(++serial);
  PeerProcess alice("alice" + tag, dir.path(), prepareCallMedia), bob("bob" + tag, dir.path(), prepareCallMedia);
  if (!alice.waitFor({{"event", "connected"}}, 0) || !bob.waitFor({{"event", "connected"}}, 0))
    return state.SkipWithError("a peer did not sign in");
  StageTable table(kPeerStageNames);
  std::vector<int> aliceRequests, bobRequests;
  int failed = 0;
  for (auto _ : state) {
    for (int i = -1; i < kCalls; ++i) {
      CallRequests requests;
      const auto run = peerCall(alice, bob, requests, type);
      if (i < 0) {
        // The processes' first call, with each engine's one-time costs: reported on its own.
        state.counters["first_call_total_ms"] = run ? (*run)[kSetUpTotal] : -1;
        state.counters["first_call_setup_ms"] = run ? (*run)[kWithoutXmpp] : -1;
        // Its set-up stages, to tell where a first call's one-time costs fall.
        for (std::size_t s = kCallScreen; s < kSetUpTotal; ++s)
          state.counters["first_call_" + kPeerStageNames[s] + "_ms"] = run ? (*run)[s] : -1;
        continue;
      }
      if (!run) {
        ++failed;
        continue;
      }
      for (std::size_t s = 0; s < kPeerStageCount; ++s) {
        if ((*run)[s] >= 0) table.add(s, (*run)[s]);
      }
      aliceRequests.push_back(requests.alice);
      bobRequests.push_back(requests.bob);
    }
  }
  if (aliceRequests.empty()) return state.SkipWithError("no call was connected");
  std::sort(aliceRequests.begin(), aliceRequests.end());
  std::sort(bobRequests.begin(), bobRequests.end());
  gTwoProcessRequests = {aliceRequests[aliceRequests.size() / 2], bobRequests[bobRequests.size() / 2]};
  gTwoProcessMedianMs = table.median(kWithoutXmpp);
  gTwoProcessMedianTeardownMs = table.median(kTeardownTotal);
  table.report(state);
  state.counters["failed"] = failed;
  state.counters["alice_requests"] = gTwoProcessRequests.alice;
  state.counters["bob_requests"] = gTwoProcessRequests.bob;
}

void BM_CallSetup_TwoProcesses(benchmark::State& state) { twoProcessCalls(state, "audio"); }
void BM_CallSetup_TwoProcessesVideo(benchmark::State& state) { twoProcessCalls(state, "video"); }
void BM_CallSetup_TwoProcessesVideoPrepared(benchmark::State& state) { twoProcessCalls(state, "video", true); }

// Two Socket.IO connections of the net layer to the signalling double, open before the runs as
// the library's are between calls: alice's creates the room, bob's joins it and sends "ATTENDED",
// which reaches alice's.
class ScriptedSignalling {
 public:
  ScriptedSignalling() { reconnect(); }
  ~ScriptedSignalling() { close(); }
  bool ready() const { return alice_.connected && bob_.connected; }

  // Both connections closed, then new ones open (as a call's end leaves the library's); false
  // when they did not open.
  bool reconnect() {
    close();
    onMain([&] {
      for (auto* side : {&alice_, &bob_}) {
        net::SocketIoClient::Handlers handlers;
        handlers.onConnect = [side](const std::string&, const json&) { side->connected = true; };
        net::SocketIoOptions options;
        options.reconnect = false;
        side->client = std::make_unique<net::SocketIoClient>(platform::DispatchQueue::main(), server().socketUrl(),
                                                             std::move(handlers), options);
        side->client->joinNamespace("/");
        for (const char* event : {"created", "join", "message"}) {
          side->client->on("/", event, [side, name = std::string(event)](const json&, net::SocketIoClient::Reply) {
            side->seen.push_back(name);
          });
        }
        side->client->connect();
      }
    });
    return pumpUntil([&] { return ready(); }, 30s);
  }

  // alice's room made (its "created"); false when it did not come.
  bool create(const std::string& room, const std::string& jid) { return join(alice_, room, jid, "created"); }
  // bob in the room (his "join"), then his "ATTENDED" relayed to alice.
  bool answer(const std::string& room, const std::string& jid) {
    if (!join(bob_, room, jid, "join")) return false;
    alice_.seen.clear();
    onMain([&] {
      bob_.client->emit("/", "message",
                        json::array({{{"from", ""}, {"type", "ATTENDED"}, {"room", room}, {"payload", {{"userJid", jid}}}}}));
    });
    return pumpUntil([&] { return has(alice_, "message"); }, 30s);
  }

 private:
  struct Side {
    std::unique_ptr<net::SocketIoClient> client;
    bool connected = false;
    std::vector<std::string> seen;  // main queue
  };
  void close() {
    onMain([&] {
      for (auto* side : {&alice_, &bob_}) {
        if (side->client) side->client->disconnect();
        side->client.reset();
        side->connected = false;
      }
    });
  }
  static bool has(const Side& side, const std::string& event) {
    return std::find(side.seen.begin(), side.seen.end(), event) != side.seen.end();
  }
  static bool join(Side& side, const std::string& room, const std::string& jid, const std::string& answer) {
    side.seen.clear();
    onMain([&] {
      side.client->emit("/", "createAndJoinRoom",
                        json::array({{{"room", room},
                                      {"jid", jid},
                                      {"callType", "audio"},
                                      {"isAudioMute", false},
                                      {"isVideoMute", true},
                                      {"joinMode", "call"},
                                      {"userDetails", {{"displayName", jid}, {"imageUrl", ""}}}}}));
    });
    return pumpUntil([&] { return has(side, answer); }, 30s);
  }

  Side alice_, bob_;
};

// The same call driven by scripted clients in this process: the 0.3 s the library waits before its
// media client starts; alice's media-server requests; her signalling room; bob's signalling join
// and "ATTENDED" relayed to alice; bob's media-server requests; then a bare engine pair through the
// same coturn until ICE is connected and the first remote audio decoded (as
// BM_CallSetup_Baseline_BareEngine). The XMPP hop is left out here and from the compared client
// total ("setup", the stage of that name on both sides). Then the end: the 0.5 s the library waits before it connects its call
// servers again, a new media-server session (its "create" and first keep-alive on a new socket)
// and two new signalling connections. Counters: client_over_baseline (the set-up) and
// teardown_over_baseline.
enum TwoProcessBaselineStage : std::size_t {
  kFixedWait,
  kAliceRequests,
  kSignallingRoom,
  kBobRequests,
  kBareAudio,
  kReconnected,
  kTwoProcessBaselineStageCount
};
const std::vector<std::string> kTwoProcessBaselineStageNames = {"fixed_wait",   "alice_requests", "signalling",
                                                                "bob_requests", "setup",          "teardown_total"};

void BM_CallSetup_TwoProcesses_Baseline(benchmark::State& state) {
  if (!qortest::inPrivateNetwork()) return state.SkipWithError(qortest::kPrivateNetworkSkip);
  server().start();
  ClientCalls library;  // the same media settings and CA as the peers
  const auto factory = bareEngineFactory(state);
  if (!factory) return;
  ScriptedSignalling signalling;
  if (!signalling.ready()) return state.SkipWithError("the scripted signalling connections did not open");
  // Without the client's runs: a call on pre-connected servers (alice: attach, room, join; bob:
  // attach, join, configure, a subscriber's attach, join and start).
  const CallRequests requests =
      gTwoProcessRequests.alice > 0 ? gTwoProcessRequests : CallRequests{.alice = 3, .bob = 6};
  StageTable table(kTwoProcessBaselineStageNames);
  int failed = 0;
  for (auto _ : state) {
    for (int i = -1; i < kCalls; ++i) {
      const std::string room = "baseline" + std::to_string(::getpid()) + "x" + std::to_string(i + 1);
      std::array<double, kTwoProcessBaselineStageCount> at{};
      const double begun = wallMs();
      pumpFor(300ms);
      at[kFixedWait] = wallMs() - begun;
      bool ok = scriptedRoundTrips(requests.alice);
      at[kAliceRequests] = wallMs() - begun;
      ok = ok && signalling.create(room, kMe) && signalling.answer(room, kBot);
      at[kSignallingRoom] = wallMs() - begun;
      ok = ok && scriptedRoundTrips(requests.bob);
      at[kBobRequests] = wallMs() - begun;
      const auto bare = ok ? bareEngineRun(*factory, 0) : std::nullopt;
      at[kBareAudio] = wallMs() - begun;
      if (i < 0) continue;
      if (!bare) {
        ++failed;
        continue;
      }
      at[kBareAudio] = at[kBobRequests] + (*bare)[kBareRemoteAudio];
      const double ending = wallMs();
      pumpFor(500ms);
      if (!scriptedRoundTrips(2) || !signalling.reconnect()) {
        ++failed;
        continue;
      }
      at[kReconnected] = wallMs() - ending;
      for (std::size_t s = 0; s < kTwoProcessBaselineStageCount; ++s) table.add(s, at[s]);
    }
  }
  table.report(state);
  state.counters["alice_requests"] = requests.alice;
  state.counters["bob_requests"] = requests.bob;
  state.counters["failed"] = failed;
  if (gTwoProcessMedianMs > 0 && table.median(kBareAudio) > 0)
    state.counters["client_over_baseline"] = gTwoProcessMedianMs / table.median(kBareAudio);
  if (gTwoProcessMedianTeardownMs > 0 && table.median(kReconnected) > 0)
    state.counters["teardown_over_baseline"] = gTwoProcessMedianTeardownMs / table.median(kReconnected);
}

// ---- churn ------------------------------------------------------------------------------------

void BM_BotChurn(benchmark::State& state) {
  if (!qortest::inPrivateNetwork()) return state.SkipWithError(qortest::kPrivateNetworkSkip);
  ClientCalls calls;
  if (!calls.start()) return state.SkipWithError("the call was not set up");
  struct Counts {
    double handles, peerConnections, rssKiB, anonKiB, heapKiB, threads;
  };
  const auto counts = [&](std::chrono::milliseconds settle) {
    pumpFor(settle);
    return Counts{static_cast<double>(media("GET", "/stats").value("handles", json::array()).size()),
                  static_cast<double>(calls.peerConnections()), static_cast<double>(qorbench::statusKiB("VmRSS:")),
                  static_cast<double>(qorbench::statusKiB("RssAnon:")), static_cast<double>(qorbench::heapInUseKiB()),
                  // a number field of the same file
                  static_cast<double>(qorbench::statusKiB("Threads:"))};
  };
  const Counts start = counts(500ms);
  Counts last{};
  Counts warm{};
  int failed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kChurnBots; ++i) {
      // The first bots also load what every later one uses (the decoders' code and tables, the
      // allocator's arenas of the media threads): the figures after them tell growth from warm-up.
      if (i == kChurnWarmUpBots) warm = counts(rtcengine::IceAgentLinger::kLinger + 500ms);
      const std::string display = "churn" + std::to_string(i) + "@localhost";
      const std::string feed = calls.addBot(display);
      if (feed.empty() || !pumpUntil([&] { return calls.hearing(display); }, 60s)) ++failed;
      if (!feed.empty()) media("POST", "/bots/remove", {{"feed", feed}});
      if (!pumpUntil([&] { return calls.peerConnections() == static_cast<std::size_t>(start.peerConnections); }, 60s))
        ++failed;
    }
    // A closed connection's webrtcbin and ICE agent (its thread, its sockets) go once the engine
    // stops holding them.
    last = counts(rtcengine::IceAgentLinger::kLinger + 500ms);
  }
  state.counters["failed"] = failed;
  state.counters["handles_start"] = start.handles;
  state.counters["handles_end"] = last.handles;
  state.counters["pcs_start"] = start.peerConnections;
  state.counters["pcs_end"] = last.peerConnections;
  state.counters["rss_start_kib"] = start.rssKiB;
  state.counters["rss_end_kib"] = last.rssKiB;
  state.counters["rss_warm_kib"] = warm.rssKiB;
  state.counters["anon_start_kib"] = start.anonKiB;
  state.counters["anon_warm_kib"] = warm.anonKiB;
  state.counters["anon_end_kib"] = last.anonKiB;
  state.counters["heap_warm_kib"] = warm.heapKiB;
  state.counters["heap_start_kib"] = start.heapKiB;
  state.counters["heap_end_kib"] = last.heapKiB;
  state.counters["threads_start"] = start.threads;
  state.counters["threads_end"] = last.threads;
}

// ---- CPU per participant ----------------------------------------------------------------------

constexpr auto kCpuWindow = 10s;
constexpr auto kSettle = 2s;
constexpr long kFlowingFrames = 30;  // two seconds of a bot's video
// The group call's own camera: small, so that the call's floor (its own sending) is low beside
// what each participant adds.
const CallCameraFormat kGroupCallCamera{320, 240, {{1, 15}}};

// The process's CPU over `span` of wall time while this thread pumps the main queue, in % of one
// core.
double cpuPercentPumping(std::chrono::milliseconds span) {
  const auto begun = std::chrono::steady_clock::now();
  const double before = qorbench::processCpuMicroseconds();
  pumpFor(span);
  const double used = qorbench::processCpuMicroseconds() - before;
  const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count();
  return 100.0 * used / wall;
}

// The same over `kCpuWindow` after `kSettle` (what the last change set going has settled);
// `windowBegins` runs just before the window.
double settledCpuPercent(const std::function<void()>& windowBegins = {}) {
  pumpFor(kSettle);
  if (windowBegins) windowBegins();
  return cpuPercentPumping(kCpuWindow);
}

std::string publisherName(int i) { return "publisher" + std::to_string(i) + "@localhost"; }

// The process's CPU in three windows: before the publishers joined, with them flowing, and after
// they left (the mean of the first and the last is the floor they are measured against, so that
// a drift of the machine's load or of the process's own work over the run cancels out).
struct ReceivingWindows {
  double before = 0, with = 0, after = 0;
  double fpsPerPublisher = 0;
};

// What both sides report: the three windows, the difference between the window with the
// publishers and the floor (what receiving them costs) and its share per publisher, and the frame
// rate each publisher's video was decoded at.
void reportReceiving(benchmark::State& state, int publishers, const ReceivingWindows& w) {
  const double alone = (w.before + w.after) / 2;
  state.counters["cpu_pct_before"] = w.before;
  state.counters["cpu_pct_after"] = w.after;
  state.counters["cpu_pct"] = w.with;
  state.counters["receive_cpu_pct"] = w.with - alone;
  state.counters["receive_cpu_pct_per_publisher"] = (w.with - alone) / publishers;
  state.counters["fps_per_publisher"] = w.fpsPerPublisher;
}

// The library in a group video call receives n bot publishers (audio and video) through the media
// double: the process's CPU in the call alone, with the n publishers flowing, and after they left.
void BM_GroupCallReceive(benchmark::State& state) {
  if (!qortest::inPrivateNetwork()) return state.SkipWithError(qortest::kPrivateNetworkSkip);
  const int publishers = static_cast<int>(state.range(0));
  ClientCalls calls(kGroupCallCamera);
  if (!calls.start(/*residentBot=*/false)) return state.SkipWithError("the call was not set up");
  const std::size_t ownConnections = calls.peerConnections();
  ReceivingWindows windows;
  bool flowing = false;
  for (auto _ : state) {
    windows.before = settledCpuPercent();
    std::vector<std::string> feeds;
    for (int i = 0; i < publishers; ++i) feeds.push_back(calls.addBot(publisherName(i)));
    flowing = std::none_of(feeds.begin(), feeds.end(), [](const std::string& f) { return f.empty(); }) &&
              pumpUntil(
                  [&] {
                    for (int i = 0; i < publishers; ++i)
                      if (!calls.hearing(publisherName(i)) || calls.videoFrames(publisherName(i)) < kFlowingFrames)
                        return false;
                    return true;
                  },
                  kSetUpLimit);
    if (flowing) {
      long before = 0;
      windows.with = settledCpuPercent([&] { before = calls.videoFrames(); });
      windows.fpsPerPublisher = static_cast<double>(calls.videoFrames() - before) /
                                std::chrono::duration<double>(kCpuWindow).count() / publishers;
    }
    for (const auto& feed : feeds)
      if (!feed.empty()) media("POST", "/bots/remove", {{"feed", feed}});
    flowing = flowing && pumpUntil([&] { return calls.peerConnections() == ownConnections; }, kSetUpLimit);
    if (flowing) windows.after = settledCpuPercent();
  }
  calls.end();
  if (!flowing) return state.SkipWithError("a publisher's audio or video did not reach the client, or did not leave");
  reportReceiving(state, publishers, windows);
}

// The baseline's signalling: a session of the media double's protocol over the library's
// WebSocket, one request at a time, each answered by the message of its transaction that
// `answered` accepts. Runs on the main queue (this thread pumps it).
class BareRoomSession {
 public:
  bool open() {
    net::WebSocketHandlers handlers;
    handlers.onOpen = [this] { opened_ = true; };
    handlers.onText = [this](std::string text) {
      json message = json::parse(text, nullptr, false);
      if (message.is_object() && message.contains("transaction") && message["transaction"].is_string())
        replies_[message["transaction"].get<std::string>()].push_back(std::move(message));
    };
    handlers.onClosed = [this](const net::WebSocketClosed&) { closed_ = true; };
    net::WebSocketOptions options;
    options.subprotocols = {WebSocketChannel::kSubprotocol};
    onMain([&] {
      socket_ = std::make_unique<net::WebSocket>(platform::DispatchQueue::main(), std::move(handlers), std::move(options));
      socket_->connect(server().mediaUrl());
    });
    if (!pumpUntil([&] { return opened_ || closed_; }, 30s) || closed_) return false;
    const json created = request({{"vevor", "create"}}, isKind("success"));
    session_ = created.value("data", json::object()).value("id", std::int64_t{0});
    return session_ != 0;
  }
  void close() {
    if (session_) request({{"vevor", "destroy"}}, isKind("success"));
    onMain([&] {
      if (socket_) socket_->close();
      socket_.reset();
    });
  }

  std::int64_t attach() {
    const json attached = request({{"vevor", "attach"}, {"plugin", "vevor.plugin.videoroom"}}, isKind("success"));
    return attached.value("data", json::object()).value("id", std::int64_t{0});
  }
  std::string createRoom(std::int64_t handle) {
    const json created = request(onHandle(handle, {{"vevor", "message"}, {"body", {{"request", "create"}}}}),
                                 isKind("success"));
    return pluginData(created).value("room", "");
  }
  // The feed's offer to this subscriber handle ("" when refused).
  std::string subscribe(std::int64_t handle, const std::string& room, const std::string& feed) {
    const json event = request(
        onHandle(handle, {{"vevor", "message"},
                          {"body", {{"request", "join"}, {"ptype", "subscriber"}, {"room", room}, {"feed", feed}}}}),
        isKind("event"));
    return event.value("jsep", json::object()).value("sdp", "");
  }
  bool start(std::int64_t handle, const std::string& room, const std::string& answer) {
    const json event = request(onHandle(handle, {{"vevor", "message"},
                                                 {"body", {{"request", "start"}, {"room", room}}},
                                                 {"jsep", {{"type", "answer"}, {"sdp", answer}}}}),
                               isKind("event"));
    return pluginData(event).value("started", "") == "ok";
  }
  // From any thread: the candidate goes out on the main queue, unanswered.
  void trickle(std::int64_t handle, unsigned mline, const std::string& candidate) {
    platform::DispatchQueue::main().async([this, handle, mline, candidate] {
      send(onHandle(handle, {{"vevor", "trickle"}, {"candidate", {{"candidate", candidate}, {"sdpMLineIndex", mline}}}}));
    });
  }
  void keepalive() {
    platform::DispatchQueue::main().async([this] { send({{"vevor", "keepalive"}}); });
  }

 private:
  using Accepts = std::function<bool(const json&)>;
  static Accepts isKind(const std::string& kind) {
    return [kind](const json& m) { return m.value("vevor", "") == kind || m.value("vevor", "") == "error"; };
  }
  static json pluginData(const json& m) {
    return m.value("plugindata", json::object()).value("data", json::object());
  }
  static json onHandle(std::int64_t handle, json message) {
    message["handle_id"] = handle;
    return message;
  }
  // On the main queue.
  std::string send(json message) {
    const std::string transaction = "bare" + std::to_string(++transactions_);
    message["transaction"] = transaction;
    if (session_) message["session_id"] = session_;
    if (socket_) socket_->sendText(message.dump());
    return transaction;
  }
  json request(json message, const Accepts& answered) {
    std::string transaction;
    onMain([&] { transaction = send(std::move(message)); });
    json reply = json::object();
    pumpUntil(
        [&] {
          for (const auto& m : replies_[transaction])
            if (answered(m)) {
              reply = m;
              return true;
            }
          return closed_.load();
        },
        kSetUpLimit);
    replies_.erase(transaction);
    return reply;
  }

  std::unique_ptr<net::WebSocket> socket_;
  std::atomic<bool> opened_{false}, closed_{false};
  std::int64_t session_ = 0;
  int transactions_ = 0;
  std::map<std::string, std::vector<json>> replies_;
};

// One feed received without the library: a plain webrtcbin answering the double's offer, with the
// engine's settings (max-bundle, 200 ms of jitter buffer, relay-only through the same TURN
// server), each remote stream decoded by the engine's receiving chain without the library's own
// parts: audio to the same playback sink, video to an I420 frame sink.
class BareSubscriber {
 public:
  BareSubscriber(const std::string& turnUri, std::function<void(unsigned, std::string)> onCandidate)
      : onCandidate_(std::move(onCandidate)) {
    gst_init(nullptr, nullptr);
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 200, "ice-transport-policy",
                 GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", turnUri.c_str(), &added);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&BareSubscriber::padAdded), this);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&BareSubscriber::iceCandidate), this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~BareSubscriber() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  BareSubscriber(const BareSubscriber&) = delete;
  BareSubscriber& operator=(const BareSubscriber&) = delete;

  // The answer to `offer` once both descriptions are set ("" when one fails).
  std::string answer(const std::string& offer) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(offer.c_str(), &sdp) != GST_SDP_OK) return "";
    GstWebRTCSessionDescription* remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    if (GstStructure* r = qorbench::emitAndWait(webrtc_, "set-remote-description", remote)) gst_structure_free(r);
    gst_webrtc_session_description_free(remote);
    GstStructure* reply = qorbench::emitAndWait(webrtc_, "create-answer", nullptr);
    GstWebRTCSessionDescription* local = nullptr;
    if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local, nullptr);
    if (reply) gst_structure_free(reply);
    if (!local) return "";
    if (GstStructure* r = qorbench::emitAndWait(webrtc_, "set-local-description", local)) gst_structure_free(r);
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string out = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(local);
    return out;
  }
  long audioBuffers() const { return audio_; }
  long videoFrames() const { return video_; }

 private:
  static void iceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
    static_cast<BareSubscriber*>(self)->onCandidate_(mline, candidate);
  }
  static void padAdded(GstElement*, GstPad* pad, gpointer raw) {
    auto* self = static_cast<BareSubscriber*>(raw);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    bool video = false;
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
      const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
      video = media && std::string(media) == "video";
      gst_caps_unref(caps);
    }
    const char* chain =
        video ? "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! appsink name=out sync=false "
                "max-buffers=2 drop=true emit-signals=true"
              : "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! audio/x-raw,format=S16LE ! "
                "fakesink name=out sync=false";
    GstElement* bin = gst_parse_bin_from_description(chain, TRUE, nullptr);
    if (!bin) return;
    gst_bin_add(GST_BIN(self->pipeline_), bin);
    GstElement* out = gst_bin_get_by_name(GST_BIN(bin), "out");
    if (video) {
      g_signal_connect(out, "new-sample", G_CALLBACK(+[](GstElement* sink, gpointer counter) -> GstFlowReturn {
                         if (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) gst_sample_unref(sample);
                         ++*static_cast<std::atomic<long>*>(counter);
                         return GST_FLOW_OK;
                       }),
                       &self->video_);
    } else {
      GstPad* sinkPad = gst_element_get_static_pad(out, "sink");
      gst_pad_add_probe(
          sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
          [](GstPad*, GstPadProbeInfo*, gpointer counter) {
            ++*static_cast<std::atomic<long>*>(counter);
            return GST_PAD_PROBE_OK;
          },
          &self->audio_, nullptr);
      gst_object_unref(sinkPad);
    }
    gst_object_unref(out);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }

  std::function<void(unsigned, std::string)> onCandidate_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::atomic<long> audio_{0}, video_{0};
};

// The baseline: the same n bot publishers in a room of the media double, each received by a bare
// subscriber in this process; the process's CPU before they joined and with them flowing.
void BM_Baseline_BareSubscribers(benchmark::State& state) {
  if (!qortest::inPrivateNetwork()) return state.SkipWithError(qortest::kPrivateNetworkSkip);
  const int publishers = static_cast<int>(state.range(0));
  ClientCalls library(kGroupCallCamera);  // the same CA and media settings; no call
  const auto& turn = server().iceServer();
  const std::string turnUri = rtcengine::turnServerUri(turn.domain, turn.username, turn.password).value_or("");
  BareRoomSession session;
  std::string room;
  if (!session.open() || (room = session.createRoom(session.attach())).empty())
    return state.SkipWithError("the media double's room was not made");
  ReceivingWindows windows;
  bool flowing = false;
  for (auto _ : state) {
    windows.before = settledCpuPercent();
    std::vector<std::string> feeds;
    std::vector<std::unique_ptr<BareSubscriber>> subscribers;
    flowing = true;
    for (int i = 0; flowing && i < publishers; ++i) {
      const json bot = media("POST", "/bots", {{"room", room}, {"display", publisherName(i)}});
      const std::string feed = bot.value("feed", "");
      if (!feed.empty()) feeds.push_back(feed);
      const std::int64_t handle = feed.empty() ? 0 : session.attach();
      const std::string offer = handle ? session.subscribe(handle, room, feed) : "";
      if (offer.empty()) {
        flowing = false;
        break;
      }
      subscribers.push_back(std::make_unique<BareSubscriber>(
          turnUri, [&session, handle](unsigned mline, std::string c) { session.trickle(handle, mline, std::move(c)); }));
      const std::string answer = subscribers.back()->answer(offer);
      flowing = !answer.empty() && session.start(handle, room, answer);
    }
    flowing = flowing && pumpUntil(
                             [&] {
                               return std::all_of(subscribers.begin(), subscribers.end(), [](const auto& s) {
                                 return s->audioBuffers() > 0 && s->videoFrames() >= kFlowingFrames;
                               });
                             },
                             kSetUpLimit);
    if (flowing) {
      session.keepalive();
      long before = 0, after = 0;
      windows.with = settledCpuPercent([&] {
        for (const auto& s : subscribers) before += s->videoFrames();
      });
      for (const auto& s : subscribers) after += s->videoFrames();
      windows.fpsPerPublisher =
          static_cast<double>(after - before) / std::chrono::duration<double>(kCpuWindow).count() / publishers;
      session.keepalive();
    }
    for (const auto& feed : feeds) media("POST", "/bots/remove", {{"feed", feed}});
    subscribers.clear();  // no candidate after this
    pumpFor(300ms);       // the trickles queued before
    if (flowing) {
      windows.after = settledCpuPercent();
      session.keepalive();
    }
  }
  session.close();
  if (!flowing) return state.SkipWithError("a publisher's audio or video did not reach the bare subscriber");
  reportReceiving(state, publishers, windows);
}

BENCHMARK(BM_CallSetup_Client)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CallSetup_Baseline_BareEngine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CallSetup_TwoProcesses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CallSetup_TwoProcessesVideo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CallSetup_TwoProcessesVideoPrepared)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CallSetup_TwoProcesses_Baseline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BotChurn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_GroupCallReceive)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Baseline_BareSubscribers)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qortest::enterPrivateNetwork();  // before any thread
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::DoNotOptimize(kHostPumped);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
