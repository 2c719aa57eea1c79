// The media-server client's tests' world: the channel fixture (host-pumped main queue, fake clock,
// the call state back at its start, the own JID set, a fresh channel whose requests are recorded),
// an engine double whose connections keep their observer and answer offers, answers and
// descriptions as the test scripts them, the signalling room control as a recorder, and one event
// log for everything that goes out: seams ("seam Name(arg)"), call messages ("msg TYPE"), the
// host's call statuses ("status S U"), the call service ("svc ..."), the signalling room
// ("signal ...") and the channel's requests ("vevor configure 11 video=true", ...).
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "calls/signalling/call_control.h"
#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/system/call_database_controller.h"
#include "support/channel_fixture.h"
#include "support/test_support.h"

namespace qortest {

// Inline, so each source file that includes this header shares one definition and linking sees no
// duplicates.
inline const std::string kBob = "bob@chat.example";
inline const std::string kCarol = "carol@chat.example";
inline constexpr std::int64_t kPublisher = 11;

// A track with no frames behind it: a sink handed to addFrameSink is dropped and never called, and
// each caller gets the same id 1.
struct FakeVideoTrack : quorvane::RtcVideoTrack {
  explicit FakeVideoTrack(std::string id) : id_(std::move(id)) {}
  std::string trackId() const override { return id_; }
  bool isEnabled() const override { return enabled; }
  void setEnabled(bool e) override { enabled = e; }
  std::uint64_t addFrameSink(FrameSink) override { return 1; }
  void removeFrameSink(std::uint64_t) override {}
  // Starts off, so a true value after a step shows that something called setEnabled(true).
  bool enabled = false;

 private:
  std::string id_;
};

struct FakeAudioTrack : quorvane::RtcAudioTrack {
  std::string trackId() const override { return "ARDAMSa0"; }
  bool isEnabled() const override { return enabled; }
  void setEnabled(bool e) override { enabled = e; }
  double audioLevelDb() const override { return -20; }
  bool enabled = false;
};

// A receiver as the client finds it on a connection. The mid is fixed at "1" and there is no audio
// track; a test sets video, and leaving it null gives a receiver without a video track.
struct FakeTransceiver : quorvane::RtcTransceiver {
  quorvane::RtcMediaType kind = quorvane::RtcMediaType::video;
  std::shared_ptr<quorvane::RtcVideoTrack> video;
  quorvane::RtcMediaType mediaType() const override { return kind; }
  std::optional<std::string> mid() const override { return "1"; }
  std::shared_ptr<quorvane::RtcAudioTrack> receiverAudioTrack() const override { return nullptr; }
  std::shared_ptr<quorvane::RtcVideoTrack> receiverVideoTrack() const override { return video; }
};

// What the engine double's operations answer: "" works, any other text is that step's error.
struct EngineScript {
  std::string offer, answer, local, remote;
};

// Each completion runs before the call that took it returns, on the caller's thread, so a whole
// chain such as offer, then setLocalDescription, can finish within one call. Code that relies on a
// completion arriving later will not see that here.
struct FakeConnection : quorvane::RtcPeerConnection {
  FakeConnection(quorvane::RtcConfiguration c, quorvane::RtcMediaConstraints k,
                 std::shared_ptr<quorvane::RtcPeerConnectionObserver> o, std::shared_ptr<EngineScript> s)
      : configuration(std::move(c)), constraints(std::move(k)), observer(std::move(o)), script(std::move(s)) {}
  bool addAudioTrack(std::shared_ptr<quorvane::RtcAudioTrack> t, const std::vector<std::string>&) override {
    sent.push_back("audio " + t->trackId());
    return true;
  }
  bool addVideoTrack(std::shared_ptr<quorvane::RtcVideoTrack> t, const std::vector<std::string>&) override {
    sent.push_back("video " + t->trackId());
    return true;
  }
  void offer(const quorvane::RtcMediaConstraints& c, quorvane::RtcSdpCompletion done) override {
    // "?" marks a request that left the constraint out, which keeps it apart from one that gave
    // "true" or "false".
    askedToReceiveVideo = c.value("OfferToReceiveVideo").value_or("?");
    // Counted before the script is consulted, so an offer that is scripted to fail counts too.
    ++offers;
    describe(quorvane::RtcSdpType::offer, script->offer, done);
  }
  void answer(const quorvane::RtcMediaConstraints& c, quorvane::RtcSdpCompletion done) override {
    askedToReceiveVideo = c.value("OfferToReceiveVideo").value_or("?");
    describe(quorvane::RtcSdpType::answer, script->answer, done);
  }
  void setLocalDescription(const quorvane::RtcSessionDescription& d, quorvane::RtcResultCompletion done) override {
    // Stored before the completion runs, so localDescription() already returns it inside the
    // callback. It is stored whatever the script answers: with script->local = "bad", the
    // completion gets "bad" and the description is still there to inspect.
    local = d;
    done(script->local);
  }
  void setRemoteDescription(const quorvane::RtcSessionDescription& d, quorvane::RtcResultCompletion done) override {
    // Same order as for the local side: the description is readable from within the completion,
    // also when the script reports an error.
    remote = d;
    done(script->remote);
  }
  void addIceCandidate(const quorvane::RtcIceCandidate&) override {}
  std::optional<quorvane::RtcSessionDescription> localDescription() const override { return local; }
  std::optional<quorvane::RtcSessionDescription> remoteDescription() const override { return remote; }
  std::vector<std::shared_ptr<quorvane::RtcTransceiver>> transceivers() const override { return receivers; }
  // Stays at newState whatever ice() reports; state changes reach the client through the observer
  // alone.
  quorvane::RtcIceConnectionState iceConnectionState() const override { return quorvane::RtcIceConnectionState::newState; }
  // Only sets the flag. The observer is not told, and the descriptions, sent tracks and receivers
  // stay readable for checks after the close.
  void close() override { closed = true; }

  // The engine reports (from its own thread in the engine; here from the test's).
  void ice(quorvane::RtcIceConnectionState s) { observer->onIceConnectionChange(s); }

  quorvane::RtcConfiguration configuration;
  quorvane::RtcMediaConstraints constraints;
  // A strong reference, so ice() can still deliver a report after the client has closed the
  // connection or dropped its own pointer to it.
  std::shared_ptr<quorvane::RtcPeerConnectionObserver> observer;
  // Shared with the factory and read at each step, so a test can change an answer between two
  // steps of a connection that already exists.
  std::shared_ptr<EngineScript> script;
  // Tracks in the order they were added, kind first: "audio ARDAMSa0", "video ARDAMSv0".
  std::vector<std::string> sent;
  std::vector<std::shared_ptr<quorvane::RtcTransceiver>> receivers;
  std::optional<quorvane::RtcSessionDescription> local, remote;
  // Overwritten by each offer and each answer, so it holds the latest request only.
  std::string askedToReceiveVideo;
  int offers = 0;
  bool closed = false;

 private:
  // Exactly one of the two results is filled: an error text with no description, or a description
  // with an empty error. The number makes each description distinct within a connection and is
  // shared by offers and answers: an offer gives "v=0 1", a following answer "v=0 2". A scripted
  // failure returns before the increment and uses up no number.
  void describe(quorvane::RtcSdpType type, const std::string& error, const quorvane::RtcSdpCompletion& done) {
    if (!error.empty()) return done(std::nullopt, error);
    done(quorvane::RtcSessionDescription{type, "v=0 " + std::to_string(++made)}, "");
  }
  int made = 0;
};

// Makes connections that are recorded here and share one script. Sources, tracks and capturers
// come back null, because the local tracks are placed in WebRTCTrackManager by the fixture instead
// of being made by the engine.
struct FakeFactory : quorvane::RtcPeerConnectionFactory {
  std::shared_ptr<quorvane::RtcPeerConnection> createPeerConnection(
      const quorvane::RtcConfiguration& c, const quorvane::RtcMediaConstraints& k,
      std::shared_ptr<quorvane::RtcPeerConnectionObserver> o) override {
    // The list keeps a strong reference, so a connection the client has let go of can still be
    // checked, for instance for closed.
    connections.push_back(std::make_shared<FakeConnection>(c, k, o, script));
    return connections.back();
  }
  std::shared_ptr<quorvane::RtcAudioSource> createAudioSource(const quorvane::RtcMediaConstraints&) override {
    return nullptr;
  }
  std::shared_ptr<quorvane::RtcAudioTrack> createAudioTrack(std::shared_ptr<quorvane::RtcAudioSource>,
                                                            const std::string&) override {
    return nullptr;
  }
  std::shared_ptr<quorvane::RtcVideoSource> createVideoSource() override { return nullptr; }
  std::shared_ptr<quorvane::RtcVideoTrack> createVideoTrack(std::shared_ptr<quorvane::RtcVideoSource>,
                                                            const std::string&) override {
    return nullptr;
  }
  std::shared_ptr<quorvane::RtcCameraCapturer> createCameraCapturer(std::shared_ptr<quorvane::RtcVideoSource>) override {
    return nullptr;
  }
  std::vector<quorvane::CallCamera> captureDevices() const override { return {}; }
  std::vector<std::string> videoCodecs() const override { return {"VP8"}; }

  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
  // Oldest first, one entry for each createPeerConnection call, closed ones included.
  std::vector<std::shared_ptr<FakeConnection>> connections;
};

class RecordingService : public qortest::callside::ForwardingClientDelegate {
 public:
  explicit RecordingService(std::shared_ptr<LineLog> log) : log_(std::move(log)) {}
  void didReceiveSocketMessage(const std::string& from, const std::string& type, const nlohmann::json& payload,
                               const std::string& room) override {
    // The JSON object type keeps its keys sorted, so the dumped payload reads the same whatever
    // order its fields were set in.
    log_->add("svc message " + from + " " + type + " " + payload.dump() + " " + room);
  }
  void onSocketRoomCreated() override { log_->add("svc created"); }
  void onSocketRoomCreatedForIncoming() override { log_->add("svc createdForIncoming"); }
  void onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<quorvane::VideoTrack> track) override {
    // A null track is logged as "none" rather than dereferenced, so a report without a track can
    // be expected by a test as well.
    log_->add("svc video " + userId + " " + (track ? track->trackId() : "none"));
  }
  void onUserConnected(const std::string& userId) override { log_->add("svc connected " + userId); }

 private:
  std::shared_ptr<LineLog> log_;
};

// The host's call delegate, its mute reports too ("mute EVENT U").
class MuteRecordingHost : public RecordingCallHost {
 public:
  // The base is initialised before log_, so it copies the pointer while log still holds it; the
  // move afterwards leaves only the parameter empty.
  explicit MuteRecordingHost(std::shared_ptr<LineLog> log) : RecordingCallHost(log), log_(std::move(log)) {}
  void onMuteStatusUpdated(quorvane::MuteEvent event, const std::string& userId) override {
    log_->add("mute " + quorvane::caseName(event) + " " + userId);
  }
  void onLocalVideoTrackAdded(const std::string& userId, std::shared_ptr<quorvane::VideoTrack> track) override {
    log_->add("local video " + userId + " " + (track ? track->trackId() : "none"));
  }

 private:
  std::shared_ptr<LineLog> log_;
};

// The helpers build on one another: openChannel makes the handles known, call gives the client its
// state, start readies it for media, and publish or serverOffer then drive a negotiation. The
// first, third and fourth empty the event log at their end, so a test compares only what its own
// steps caused.
class VevorFixture : public ChannelFixture {
 protected:
  using Fields = quorvane::GroupCallUtils::Fields;

  void SetUp() override {
    using namespace quorvane;
    // The base goes first because the steps below use the channel it provides.
    ChannelFixture::SetUp();
    CallManager::setDelegate(callHost);
    // Keeps the call database in this test's temporary directory, so no rows carry over from
    // another test.
    CallDatabaseController::shared().setFileLocationForTesting(tmp.path() / "calls.sqlite");
    // The hook holds its own reference to the log instead of the fixture, so it stays valid
    // independently of the fixture object's lifetime.
    qortest::callside::setCallHook([log = events](const qortest::callside::SideCall& call) {
      static const std::vector<std::string> quiet = {"LinkManager.roomLink", "SignalServerManager.sendMessage"};
      // Whole names are compared, so another call on the same manager is still logged.
      if (std::find(quiet.begin(), quiet.end(), call.name) != quiet.end()) return;
      log->add("seam " + call.name + (call.argument.empty() ? "" : "(" + call.argument + ")"));
    });
    CallControl::setSentMessageHookForTesting([log = events](const CallControl::SentMessage& m) {
      std::string line = "msg " + toRaw(m.type);
      // Keys are written in this fixed order and only when present. dump() keeps JSON types
      // visible: a boolean reads isMute=true, while a string keeps its quotes, as in
      // callType="video".
      for (const char* key : {"isMute", "oldSocketId", "newSocketId", "callType"}) {
        if (m.payload.contains(key)) line += std::string(" ") + key + "=" + m.payload[key].dump();
      }
      log->add(line + " from=" + m.from + " room=" + m.room);
    });
    // linkRoomLink is read at the time of the call, so a test may set it at any point. The lambda
    // captures the fixture, which is why TearDown has to replace the answers.
    qortest::callside::setAnswers({.linkRoomLink = [this] { return linkRoomLink; }});
    channel->setSocketForTesting(WebSocketChannel::TestSocket{
        [this](const std::string& url) { events->add("vevor open " + url); },
        [this](const std::string& text) {
          // The comparison is with the finished line, so only a keepalive without further parts is
          // dropped. Without this, such lines would turn up among the requests a test compares.
          if (const auto line = summary(text); line != "vevor keepalive") events->add(line);
        },
        [] {}});
    auto& tracks = WebRTCTrackManager::shared();
    // The track manager is a shared object that outlives the fixture, so the engine, both tracks
    // and both mute flags are set afresh for each test.
    tracks.factory = engine;
    tracks.localVideoTrack = localVideo;
    tracks.localAudioTrack = localAudio;
    tracks.isVideoMuted = false;
    tracks.isAudioMuted = false;
    // The connected answer is taken from signalConnected at each question. The delegate the client
    // registers is kept in signalDelegate, through which a test can play the room's events back to
    // it.
    VevorWebRtc::SignalRoom room{
        [this] { return signalConnected; }, [this] { events->add("signal connect"); },
        [this](const std::string& r, const std::string& jid, const std::string& type, const std::string& mode) {
          events->add("signal join room=" + r + " jid=" + jid + " " + type + " " + mode);
        },
        [this](std::shared_ptr<SocketEventsDelegate> d) { signalDelegate = d; }};
    client = VevorWebRtc::make(channel, room);
    client->setDelegate(service);
  }

  void TearDown() override {
    using namespace quorvane;
    // Released first, while the channel, the hooks and the tracks it may use are still in place.
    run([&] { client->release(); });
    channel->delegate = nullptr;
    signalDelegate.reset();
    client.reset();
    WebRTCTrackManager::shared().releaseLocalTracks();
    CallControl::setSentMessageHookForTesting(nullptr);
    // Drops the lambda that points at this fixture before the fixture is destroyed.
    qortest::callside::setAnswers({});
    // From here to the base's TearDown, state in the shared CallManager is cleared; it outlives
    // the test and would otherwise be the next one's starting point.
    CallManager::invalidateRingingTimer();
    CallManager::shared().setTempRoomId(std::nullopt);
    CallManager::shared().setOwnSocketId(std::nullopt);
    CallManager::shared().setVevorWebSocketUrl(std::nullopt);
    CallManager::shared().setIceServerList(std::nullopt);
    ChannelFixture::TearDown();
    // Done after the base's TearDown, so anything that still touches the database there stays in
    // the temporary directory, which exists until the fixture is destroyed.
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
  }

  // A channel request as a line: "vevor <request>[ <handle>][ key=value ...]".
  static std::string summary(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    std::string s = "vevor " + j.value("vevor", std::string("?"));
    // A request in the body names the line better than the outer type and replaces it. Thus
    // {"vevor":"message","handle_id":11,"body":{"request":"configure","video":true},"jsep":{"type":"offer"}}
    // starts as "vevor message", becomes "vevor configure", and ends as "vevor configure 11
    // video=true offer".
    if (j.contains("body") && j["body"].contains("request")) s = "vevor " + j["body"]["request"].get<std::string>();
    if (j.contains("handle_id")) s += " " + j["handle_id"].dump();
    if (j.contains("body")) {
      for (const char* key : {"video", "room"}) {
        if (j["body"].contains(key)) s += std::string(" ") + key + "=" + j["body"][key].dump();
      }
    }
    if (j.contains("jsep")) s += " " + j["jsep"].value("type", std::string("?"));
    // A candidate object without a candidate text, such as an end marker, shows as "?".
    if (j.contains("candidate")) s += " " + j["candidate"].value("candidate", std::string("?"));
    return s;
  }

  // The channel opened for a session, the publisher handle and each given subscriber handle known
  // with their displays; what went out so far taken.
  void openChannel(const std::vector<std::pair<std::int64_t, std::string>>& subscribers = {}) {
    run([&] {
      channel->initWithURL("ws://127.0.0.1:9/", false);
      channel->onSocketOpened();
      channel->isSessionCreated = true;  // as the session's reply leaves it
      channel->publisherHandleID = kPublisher;
      // The publisher handle carries the user's own JID as its display; subscriber handles carry
      // that of the person they receive.
      addHandle(kPublisher, kOwnJid);
      for (const auto& [id, display] : subscribers) addHandle(id, display);
    });
    events->take();
  }
  void addHandle(std::int64_t id, const std::string& display) {
    auto h = std::make_shared<quorvane::VevorHandle>();
    h->handleId = id;
    h->display = display;
    // The dictionary is optional and is created only when absent, so handles added earlier stay.
    // An id that is already there gets the new handle.
    if (!channel->handleDict) channel->handleDict.emplace();
    (*channel->handleDict)[id] = h;
  }

  // The call service's call, also handed to the client as its own.
  std::shared_ptr<quorvane::GroupCallUtils> call(const std::function<void(Fields&)>& set) {
    auto state = serviceCall(set);
    // The client and the test get the same object, not a copy, so a field the test changes later
    // is what the client sees.
    client->groupCallUtils = state;
    return state;
  }
  // A client set up for media as the call service starts it (webRTCQueue made, factory taken).
  void start(const std::shared_ptr<quorvane::GroupCallUtils>& state) {
    run([&] { client->initWebRTCClient(state); });
    events->take();
  }

  // The connection the double made last for a handle (by the record).
  std::shared_ptr<FakeConnection> connectionOf(std::int64_t handleId) {
    // Records are keyed by the decimal text of the handle, so 11 is looked up as "11". No record,
    // a record without a connection, or one this engine did not make all give null.
    auto it = client->peerConnectionDict.find(std::to_string(handleId));
    if (it == client->peerConnectionDict.end() || !it->second->connection) return nullptr;
    auto pc = it->second->connection->peerConnection;
    // Matching by pointer yields the double's own type, with its recorded fields, without a
    // downcast.
    for (const auto& c : engine->connections) {
      if (c == pc) return c;
    }
    return nullptr;
  }

  // A server offer for a subscriber handle.
  void serverOffer(std::int64_t handleId, const std::string& display) {
    // Goes straight to the client's handler, so the channel's parsing of server messages takes no
    // part.
    run([&] { client->subscriberHandleRemoteJsep(handleId, {{"type", "offer"}, {"sdp", "v=0 server"}}, display); });
  }
  // The publisher's connection made, offered and answered, its requests taken.
  void publish() {
    // The join runs by itself first, so that the publisher's connection and offer exist when the
    // answer comes in the next run.
    run([&] { client->onPublisherJoined(kPublisher); });
    run([&] { client->onPublisherRemoteJsep(kPublisher, {{"type", "answer"}, {"sdp", "v=0 answer"}}); });
    events->take();
  }

  // Declared before the other members and so destroyed after them; the directory outlasts the
  // objects that may use it.
  TempDir tmp;
  // The log belongs to the base and exists before these members are built. The host and the
  // service write to the same one, so the order between their lines is the real order of events.
  std::shared_ptr<MuteRecordingHost> callHost = std::make_shared<MuteRecordingHost>(events);
  std::shared_ptr<FakeFactory> engine = std::make_shared<FakeFactory>();
  std::shared_ptr<FakeVideoTrack> localVideo = std::make_shared<FakeVideoTrack>("ARDAMSv0");
  std::shared_ptr<FakeAudioTrack> localAudio = std::make_shared<FakeAudioTrack>();
  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>(events);
  // Made in SetUp rather than here, since it needs the channel.
  std::shared_ptr<quorvane::VevorWebRtc> client;
  std::shared_ptr<quorvane::SocketEventsDelegate> signalDelegate;
  std::optional<std::string> linkRoomLink;
  bool signalConnected = true;
};

}  // namespace qortest
