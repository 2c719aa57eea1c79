// The call media engine's shared object against itself, relay-only through coturn in the private
// network: two peer connections of one process negotiate, trickle their candidates, and carry Opus
// and VP8 to each other; what arrives is checked (decoded frames, their size and rate, the audio
// level), not just the connection state; then against aiortc (tests/support/aiortc_peer.py), a
// second WebRTC stack. Outside a private network (not root) the media tests skip.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rtc/rtc_engine_loader.h"
#include "support/devserver.h"
#include "support/private_network.h"
#include "support/rtc_completions.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// What one peer connection reported; candidates go to the other side once it has a remote
// description.
class Recorder : public RtcPeerConnectionObserver {
 public:
  void onAddStream(std::shared_ptr<RtcMediaStream> stream) override {
    std::lock_guard lock(mutex);
    streams.push_back(stream);
    ++calls;
  }
  void onIceConnectionChange(RtcIceConnectionState state) override {
    std::lock_guard lock(mutex);
    states.push_back(state);
    ++calls;
  }
  void onIceCandidate(const RtcIceCandidate& candidate) override {
    std::lock_guard lock(mutex);
    candidates.push_back(candidate);
    ++candidatesSeen;
    ++calls;
  }
  void onSignalingChange(RtcSignalingState) override { ++calls; }
  void onIceGatheringChange(RtcIceGatheringState) override { ++calls; }
  void onNegotiationNeeded() override { ++calls; }

  bool reached(RtcIceConnectionState state) {
    std::lock_guard lock(mutex);
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  std::string describe() {
    std::lock_guard lock(mutex);
    std::string out = std::to_string(candidatesSeen) + " candidates, states";
    for (auto s : states) out += " " + std::to_string(static_cast<int>(s));
    return out;
  }
  std::vector<RtcIceCandidate> takeCandidates() {
    std::lock_guard lock(mutex);
    return std::exchange(candidates, {});
  }

  std::mutex mutex;
  std::vector<std::shared_ptr<RtcMediaStream>> streams;
  std::vector<RtcIceConnectionState> states;
  std::vector<RtcIceCandidate> candidates;
  std::atomic<int> calls{0};
  int candidatesSeen = 0;
};

// A frame sink that counts frames and keeps the last size.
struct FrameCounter {
  // How many frames came, and the presentation time of the last of them, read together: a rate
  // taken from a count and a time read apart counts the frames that came between the two reads
  // (a test thread descheduled there at load) over a time that lacks them.
  struct Mark {
    int frames = 0;
    std::int64_t timestampUs = 0;
  };
  std::atomic<int> frames{0};
  std::atomic<int> width{0}, height{0};
  std::atomic<int> nonBlack{0};
  Mark mark() {
    std::lock_guard lock(markMutex);
    return last;
  }
  // Frames a second of media time between two marks.
  static double rateSince(const Mark& from, const Mark& to) {
    return (to.frames - from.frames) / (static_cast<double>(to.timestampUs - from.timestampUs) / 1e6);
  }
  // Counts the frames of `track` from now on, until stopWatching() or the counter's end: its sink
  // holds `this`, and a track may still be fed after a test's last look at it (a connection that
  // was closed stops its branches on their own threads).
  void watch(const std::shared_ptr<RtcVideoTrack>& track) { watched_.emplace_back(track, track->addFrameSink(sink())); }
  void stopWatching() {
    for (const auto& [track, id] : watched_) track->removeFrameSink(id);
    watched_.clear();
  }
  FrameCounter() = default;
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;
  ~FrameCounter() { stopWatching(); }

 private:
  VideoTrack::FrameSink sink() {
    return [this](const VideoTrackFrame& f) {
      {
        std::lock_guard lock(markMutex);
        ++last.frames;
        last.timestampUs = f.timestampUs;
      }
      ++frames;
      width = f.width;
      height = f.height;
      if (f.y && f.y[(f.height / 2) * f.strideY + f.width / 2] > 40) ++nonBlack;
    };
  }

  std::mutex markMutex;
  Mark last;  // guarded by markMutex
  std::vector<std::pair<std::shared_ptr<RtcVideoTrack>, std::uint64_t>> watched_;
};

CallCamera testCamera() {
  return {.uniqueId = "test",
          .name = "Test camera",
          .position = CallCameraPosition::front,
          .launchDescription = "videotestsrc is-live=true",
          .formats = {{640, 480, {{1, 30}}}}};
}

RtcMediaSettings testSettings() {
  return {.audioCaptureLaunch = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5",
          .audioPlaybackLaunch = "fakesink sync=false",
          .cameras = std::vector<CallCamera>{testCamera()}};
}

RtcConfiguration relayOnly(const qortest::IceServerRecord& turn, const std::string& password) {
  return {.iceServers = {{{turn.domain}, turn.username, password}},
          .iceTransportPolicy = RtcIceTransportPolicy::relay,
          .unifiedPlan = true};
}

const RtcMediaConstraints kReceiveBoth{.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "true"}},
                                       .optional = {}};

// An offer as another sender may make it: without its SSRC lines, and also without any track
// names (no "a=msid" either).
std::string withoutLines(const std::string& sdp, std::initializer_list<const char*> prefixes) {
  std::istringstream in(sdp);
  std::string out, line;
  while (std::getline(in, line))
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return line.rfind(p, 0) == 0; }))
      out += line + "\n";
  return out;
}
std::string withoutSsrcs(const std::string& sdp) { return withoutLines(sdp, {"a=ssrc"}); }
std::string withoutTrackNames(const std::string& sdp) { return withoutLines(sdp, {"a=ssrc", "a=msid"}); }

using qortest::waitForDescription;
using qortest::waitForResult;

// A second WebRTC stack as the far side: tests/support/aiortc_peer.py in a child process (in this
// process's private network), told what to do one JSON line at a time; its replies come back one
// line each in a file.
class AiortcPeer {
 public:
  explicit AiortcPeer(const qortest::IceServerRecord& turn)
      : child_({"/usr/bin/python3", QOR_SOURCE_DIR "/tests/support/aiortc_peer.py", (dir_ / "replies").string(),
                turn.domain, turn.username, turn.password},
               dir_ / "log", {}, {}, /*holdStdin=*/true) {}
  ~AiortcPeer() {
    if (child_.running()) request({{"op", "close"}});
    child_.stop();
  }

  // Sends the request and returns its reply; a reply with an error, or none in time, is a
  // test failure with aiortc's log.
  nlohmann::json request(const nlohmann::json& r) {
    if (!child_.write(r.dump() + "\n")) {
      ADD_FAILURE() << "the aiortc peer has gone: " << log();
      return nlohmann::json::object();
    }
    std::string line;
    const bool answered = waitUntil([&] {
      std::ifstream in(dir_ / "replies");
      for (std::size_t i = 0; i <= repliesRead_; ++i)
        if (!std::getline(in, line)) return false;
      return true;
    }, 30s);
    if (!answered) {
      ADD_FAILURE() << "no reply of the aiortc peer to " << r.value("op", "") << ": " << log();
      return nlohmann::json::object();
    }
    ++repliesRead_;
    auto reply = nlohmann::json::parse(line, nullptr, false);
    if (!reply.is_object() || !reply.value("error", "").empty())
      ADD_FAILURE() << r.value("op", "") << ": " << line << "\n" << log();
    return reply.is_object() ? reply : nlohmann::json::object();
  }

  std::string log() const {
    std::ifstream in(dir_ / "log");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

 private:
  qortest::TempDir dir_;
  qortest::ChildProcess child_;
  std::size_t repliesRead_ = 0;
};

qortest::DevServer& mediaServer() {
  static qortest::DevServer server({.xmppOnly = false, .media = true, .turnAddress = qortest::kPrivateNetworkTurnAddress});
  if (!server.running()) server.start();
  return server;
}

class RtcEngineCall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qortest::inPrivateNetwork()) GTEST_SKIP() << qortest::kPrivateNetworkSkip;
    engine = RtcEngineLoader::shared();
    ASSERT_NE(engine, nullptr) << RtcEngineLoader::failureReason();
    std::string error;
    factory = engine->createFactory(testSettings(), error);
    ASSERT_NE(factory, nullptr) << error;
  }

  // Offer from `a`, answer from `b`, candidates trickled both ways once each side has the other's
  // description. The trickling thread holds both sides until it is stopped (at the latest in
  // TearDown, after the test body has dropped its own references).
  void negotiate(const std::shared_ptr<RtcPeerConnection>& pa, const std::shared_ptr<Recorder>& pra,
                 const std::shared_ptr<RtcPeerConnection>& pb, const std::shared_ptr<Recorder>& prb,
                 const RtcMediaConstraints& offerConstraints, const RtcMediaConstraints& answerConstraints,
                 const std::function<std::string(const std::string&)>& offerAsReceived = {}) {
    exchange(*pa, *pb, offerConstraints, answerConstraints, offerAsReceived);
    if (HasFatalFailure()) return;
    trickle = std::thread([pa, pra, pb, prb, stop = &stopTrickle] {
      while (!*stop) {
        for (const auto& c : pra->takeCandidates()) pb->addIceCandidate(c);
        for (const auto& c : prb->takeCandidates()) pa->addIceCandidate(c);
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  // One offer of `a` and the answer of `b`, each set on both sides (also a renegotiation of a
  // connected pair).
  void exchange(RtcPeerConnection& a, RtcPeerConnection& b, const RtcMediaConstraints& offerConstraints,
                const RtcMediaConstraints& answerConstraints,
                const std::function<std::string(const std::string&)>& offerAsReceived = {}) {
    std::string error;
    auto offer = waitForDescription([&](RtcSdpCompletion c) { a.offer(offerConstraints, std::move(c)); }, error);
    ASSERT_TRUE(offer) << error;
    sentOffer = offer->sdp;
    ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { a.setLocalDescription(*offer, std::move(c)); }), "");
    RtcSessionDescription received = *offer;
    if (offerAsReceived) received.sdp = offerAsReceived(offer->sdp);
    ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { b.setRemoteDescription(received, std::move(c)); }), "");
    auto answer = waitForDescription([&](RtcSdpCompletion c) { b.answer(answerConstraints, std::move(c)); }, error);
    ASSERT_TRUE(answer) << error;
    EXPECT_EQ(answer->type, RtcSdpType::answer);
    ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { b.setLocalDescription(*answer, std::move(c)); }), "");
    ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { a.setRemoteDescription(*answer, std::move(c)); }), "");
  }

  // A relay-only connection through the double's coturn, reporting to `recorder`.
  std::shared_ptr<RtcPeerConnection> relayPeer(const std::shared_ptr<Recorder>& recorder) {
    const auto& turn = mediaServer().iceServer();
    return factory->createPeerConnection(relayOnly(turn, turn.password), {}, recorder);
  }

  // A microphone track and a camera track (its source not capturing yet).
  struct LocalMedia {
    std::shared_ptr<RtcAudioTrack> audio;
    std::shared_ptr<RtcVideoSource> videoSource;
    std::shared_ptr<RtcVideoTrack> video;
  };
  LocalMedia localMedia() {
    LocalMedia m;
    m.audio = factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0");
    m.videoSource = factory->createVideoSource();
    m.video = factory->createVideoTrack(m.videoSource, "ARDAMSv0");
    return m;
  }

  // Two relay-only peers, and local media whose camera captures (for `a` to send).
  struct CameraPair {
    std::shared_ptr<Recorder> ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
    std::shared_ptr<RtcPeerConnection> a, b;
    LocalMedia media;
    std::shared_ptr<RtcCameraCapturer> capturer;
  };
  CameraPair cameraPair() {
    CameraPair p;
    p.a = relayPeer(p.ra);
    p.b = relayPeer(p.rb);
    p.media = localMedia();
    p.capturer = factory->createCameraCapturer(p.media.videoSource);
    p.capturer->startCapture(testCamera(), testCamera().formats[0], 30, [](bool, std::string) {});
    return p;
  }

  void TearDown() override {
    stopTrickle = true;
    if (trickle.joinable()) trickle.join();
  }

  RtcEngine* engine = nullptr;
  std::shared_ptr<RtcPeerConnectionFactory> factory;
  std::thread trickle;
  std::atomic<bool> stopTrickle{false};
  std::string sentOffer;  // the offer `negotiate` made, as made
};

TEST_F(RtcEngineCall, OpusAndVp8CrossTheRelayAndReachTheFarSide) {
  auto ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
  auto a = relayPeer(ra);
  auto b = relayPeer(rb);
  ASSERT_TRUE(a && b);

  const LocalMedia media = localMedia();
  const auto audio = media.audio;
  const auto videoSource = media.videoSource;
  const auto video = media.video;
  ASSERT_TRUE(audio && videoSource && video);
  auto capturer = factory->createCameraCapturer(videoSource);
  std::atomic<bool> started{false};
  capturer->startCapture(testCamera(), testCamera().formats[0], 30, [&](bool ok, std::string) { started = ok; });
  EXPECT_TRUE(started);
  FrameCounter local;
  local.watch(video);
  EXPECT_TRUE(waitUntil([&] { return local.frames > 3; }, 5s)) << "the local preview shows no frame";
  EXPECT_EQ(local.width, 640);

  ASSERT_TRUE(a->addAudioTrack(audio, {"ARDAMS"}));
  ASSERT_TRUE(a->addVideoTrack(video, {"ARDAMS"}));
  negotiate(a, ra, b, rb, {.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "true"}}},
            {.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "true"}}});
  if (HasFatalFailure()) return;

  // The far side got one stream, by the offer's msid, with both tracks, when it applied the offer.
  std::shared_ptr<RtcMediaStream> stream;
  {
    std::lock_guard lock(rb->mutex);
    ASSERT_EQ(rb->streams.size(), 1u);
    stream = rb->streams[0];
  }
  EXPECT_EQ(stream->streamId(), "ARDAMS");
  ASSERT_EQ(stream->audioTracks().size(), 1u);
  ASSERT_EQ(stream->videoTracks().size(), 1u);
  const auto transceivers = b->transceivers();
  ASSERT_EQ(transceivers.size(), 2u);
  EXPECT_EQ(transceivers[0]->mediaType(), RtcMediaType::audio);
  EXPECT_EQ(transceivers[0]->receiverAudioTrack(), stream->audioTracks()[0]);
  EXPECT_EQ(transceivers[1]->receiverVideoTrack(), stream->videoTracks()[0]);

  FrameCounter far;
  far.watch(stream->videoTracks()[0]);
  ASSERT_TRUE(waitUntil([&] { return ra->reached(RtcIceConnectionState::connected) &&
                                     rb->reached(RtcIceConnectionState::connected); }, 30s))
      << "ICE over the relay did not connect: " << ra->describe() << " / " << rb->describe();
  EXPECT_TRUE(waitUntil([&] { return far.frames > 20; }, 15s)) << "decoded frames at the far side: " << far.frames;
  EXPECT_EQ(far.width, 640);
  EXPECT_EQ(far.height, 480);
  EXPECT_GT(far.nonBlack, 0);
  auto farAudio = stream->audioTracks()[0];
  EXPECT_TRUE(waitUntil([&] { return farAudio->audioLevelDb() > -30; }, 10s)) << farAudio->audioLevelDb();

  // The poor step's format reaches the far side: at most 240 × 160 (turned to the camera's
  // landscape) and about 14 frames a second.
  videoSource->adaptOutputFormat(160, 240, 14);
  EXPECT_TRUE(waitUntil([&] { return far.width <= 240 && far.height <= 160 && far.width > 0; }, 10s))
      << far.width << "x" << far.height;
  std::this_thread::sleep_for(1s);
  // Frames per second of media time. The source's own output (the local track, timed by capture)
  // shows what the adapted rate is; the far side's presentation times are its jitter buffer's
  // clock, which at load re-times late frames closer together (an ASan build read 17.9 a second
  // there, a ThreadSanitizer build 23-26), so the far side is only asked to keep receiving.
  const int farBefore = far.frames;
  const FrameCounter::Mark localFrom = local.mark(), farFrom = far.mark();
  std::this_thread::sleep_for(3s);
  const FrameCounter::Mark localTo = local.mark(), farTo = far.mark();
  ASSERT_GT(localTo.timestampUs - localFrom.timestampUs, 1'000'000) << "the source stopped";
  ASSERT_GT(farTo.timestampUs - farFrom.timestampUs, 1'000'000) << "frames stopped coming";
  const double sent = FrameCounter::rateSince(localFrom, localTo);
  EXPECT_GE(sent, 8.0);
  EXPECT_LE(sent, 16.0);
  EXPECT_GE(FrameCounter::rateSince(farFrom, farTo), 8.0);

  // A disabled audio track is silence there; a disabled video track black frames.
  audio->setEnabled(false);
  video->setEnabled(false);
  EXPECT_TRUE(waitUntil([&] { return farAudio->audioLevelDb() < -60; }, 10s)) << farAudio->audioLevelDb();
  std::this_thread::sleep_for(1s);
  const int nonBlack = far.nonBlack;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(far.nonBlack, nonBlack);
  EXPECT_GT(far.frames, farBefore);

  // Nothing is reported once closed.
  local.stopWatching();
  stopTrickle = true;
  trickle.join();
  a->close();
  b->close();
  const int callsA = ra->calls, callsB = rb->calls;
  capturer->stopCapture(nullptr);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ra->calls, callsA);
  EXPECT_EQ(rb->calls, callsB);
}

// The far side decodes both media whatever the order of the offer's m-lines and whether it names
// its SSRCs. Our offers name them from the start (before a packet is encoded); an offer without them
// (as another stack may send, the lines taken out here) makes webrtcbin hand every bundled stream
// to the first m-line's transceiver: each must still reach the receiver of its own kind. A stream
// fed to the wrong decoder stops the whole bundle: no media at all.
struct OfferShape {
  const char* name;
  bool videoFirst;
  bool ssrcsNamed;
};

class RtcEngineOfferShape : public RtcEngineCall, public ::testing::WithParamInterface<OfferShape> {};

TEST_P(RtcEngineOfferShape, BothMediaReachTheFarSide) {
  const OfferShape shape = GetParam();
  CameraPair pair = cameraPair();
  auto &ra = pair.ra, &rb = pair.rb;
  auto &a = pair.a, &b = pair.b;
  const LocalMedia& media = pair.media;
  ASSERT_TRUE(a && b);
  const auto addVideo = [&] { return a->addVideoTrack(media.video, {"ARDAMS"}); };
  ASSERT_TRUE(!shape.videoFirst || addVideo());
  ASSERT_TRUE(a->addAudioTrack(media.audio, {"ARDAMS"}));
  ASSERT_TRUE(shape.videoFirst || addVideo());
  const RtcMediaConstraints both{.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "true"}}};
  negotiate(a, ra, b, rb, both, both, shape.ssrcsNamed ? std::function<std::string(const std::string&)>{} : withoutSsrcs);
  if (HasFatalFailure()) return;

  // Each sent m-line names its source in the offer, made before any packet was encoded.
  std::vector<std::string> kinds;
  for (std::size_t at = 0; (at = sentOffer.find("\nm=", at)) != std::string::npos; ++at)
    kinds.push_back(sentOffer.substr(at + 3, 5));
  ASSERT_EQ(kinds.size(), 2u) << sentOffer;
  EXPECT_EQ(kinds[0], shape.videoFirst ? "video" : "audio");
  const std::regex ssrcMsid("a=ssrc:[0-9]+ msid:ARDAMS ARDAMS(a|v)0");
  EXPECT_EQ(std::distance(std::sregex_iterator(sentOffer.begin(), sentOffer.end(), ssrcMsid), std::sregex_iterator()), 2)
      << sentOffer;

  std::shared_ptr<RtcMediaStream> stream;
  {
    std::lock_guard lock(rb->mutex);
    ASSERT_EQ(rb->streams.size(), 1u);
    stream = rb->streams[0];
  }
  ASSERT_EQ(stream->audioTracks().size(), 1u);
  ASSERT_EQ(stream->videoTracks().size(), 1u);
  FrameCounter far;
  far.watch(stream->videoTracks()[0]);
  ASSERT_TRUE(waitUntil([&] { return ra->reached(RtcIceConnectionState::connected) &&
                                     rb->reached(RtcIceConnectionState::connected); }, 90s))
      << ra->describe() << " / " << rb->describe();
  EXPECT_TRUE(waitUntil([&] { return far.frames > 20; }, 60s)) << "decoded frames at the far side: " << far.frames;
  EXPECT_EQ(far.width, 640);
  EXPECT_GT(far.nonBlack, 0);
  auto farAudio = stream->audioTracks()[0];
  EXPECT_TRUE(waitUntil([&] { return farAudio->audioLevelDb() > -30; }, 60s)) << farAudio->audioLevelDb();
  stopTrickle = true;
  trickle.join();
  a->close();
  b->close();
  pair.capturer->stopCapture(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Offers, RtcEngineOfferShape,
                         ::testing::Values(OfferShape{"VideoFirst", true, true},
                                           OfferShape{"VideoFirstWithoutSsrcs", true, false},
                                           OfferShape{"AudioFirstWithoutSsrcs", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A voice connection renegotiated to carry video as well (a voice call switched to video): the
// sender adds its camera track and offers again on the connected pair, the receiver answers on the
// same connection. The new video line gets its frames, and the voice heard before goes on in the
// same track. The first offer names no tracks (as the media server's does for a feed that does not
// send yet: the receiver names the line by its mid), the renewed one names them all.
TEST_F(RtcEngineCall, AVoiceConnectionRenegotiatedWithVideoKeepsItsAudio) {
  CameraPair pair = cameraPair();
  auto &ra = pair.ra, &rb = pair.rb;
  auto &a = pair.a, &b = pair.b;
  const LocalMedia& media = pair.media;
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->addAudioTrack(media.audio, {"ARDAMS"}));
  const RtcMediaConstraints audioOnly{.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "false"}}};
  negotiate(a, ra, b, rb, audioOnly, audioOnly, withoutTrackNames);
  if (HasFatalFailure()) return;
  // The tracks b receives, as a host finds them on a connection it keeps.
  const auto received = [&] {
    std::pair<std::shared_ptr<RtcAudioTrack>, std::shared_ptr<RtcVideoTrack>> out;
    for (const auto& t : b->transceivers()) {
      if (auto audio = t->receiverAudioTrack()) out.first = audio;
      if (auto video = t->receiverVideoTrack()) out.second = video;
    }
    return out;
  };
  const auto farAudio = received().first;
  ASSERT_TRUE(farAudio);
  ASSERT_TRUE(waitUntil([&] { return ra->reached(RtcIceConnectionState::connected) &&
                                     rb->reached(RtcIceConnectionState::connected); }, 90s))
      << ra->describe() << " / " << rb->describe();
  ASSERT_TRUE(waitUntil([&] { return farAudio->audioLevelDb() > -30; }, 60s)) << farAudio->audioLevelDb();

  ASSERT_TRUE(a->addVideoTrack(media.video, {"ARDAMS"}));
  exchange(*a, *b, kReceiveBoth, kReceiveBoth);
  if (HasFatalFailure()) return;
  const auto [heard, seen] = received();
  ASSERT_TRUE(heard && seen);
  EXPECT_EQ(heard, farAudio) << "the audio line got a new track that nothing feeds";
  FrameCounter far;
  far.watch(seen);
  EXPECT_TRUE(waitUntil([&] { return far.frames > 20; }, 60s)) << "decoded frames at the far side: " << far.frames;
  // The tone goes on: the level is measured again after frames arrived (a new, unfed track stays
  // at -127 dB).
  EXPECT_TRUE(waitUntil([&heard = heard] { return heard->audioLevelDb() > -30; }, 60s)) << heard->audioLevelDb();
  stopTrickle = true;
  trickle.join();
  a->close();
  b->close();
  pair.capturer->stopCapture(nullptr);
}

// The engine against aiortc (a WebRTC stack of its own), relay-only through coturn: once offering
// and once answering, as faults of our SDP that two of our own peers would share show only here.
// Media is checked both ways: our side decodes aiortc's 320x240 picture and hears its tone, aiortc
// decodes our camera's frames and hears our tone.
class RtcEngineInterop : public RtcEngineCall {
 protected:
  void SetUp() override {
    RtcEngineCall::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto& server = mediaServer();
    recorder = std::make_shared<Recorder>();
    pc = factory->createPeerConnection(relayOnly(server.iceServer(), server.iceServer().password), {}, recorder);
    ASSERT_TRUE(pc);
    auto audio = factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0");
    videoSource = factory->createVideoSource();
    auto video = factory->createVideoTrack(videoSource, "ARDAMSv0");
    ASSERT_TRUE(audio && videoSource && video);
    capturer = factory->createCameraCapturer(videoSource);
    capturer->startCapture(testCamera(), testCamera().formats[0], 30, [](bool, std::string) {});
    ASSERT_TRUE(pc->addAudioTrack(audio, {"ARDAMS"}));
    ASSERT_TRUE(pc->addVideoTrack(video, {"ARDAMS"}));
    aiortc = std::make_unique<AiortcPeer>(server.iceServer());
  }

  void TearDown() override {
    if (pc) pc->close();
    if (capturer) capturer->stopCapture(nullptr);
    aiortc.reset();
    RtcEngineCall::TearDown();
  }

  // Our candidates go to aiortc (its own are all in its description) until `done` holds.
  bool trickleUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return waitUntil([&] {
      for (const auto& c : recorder->takeCandidates())
        aiortc->request({{"op", "candidate"}, {"candidate", c.sdp}, {"mid", c.sdpMid}});
      return done();
    }, limit);
  }

  void expectMediaBothWays() {
    ASSERT_TRUE(trickleUntil([&] { return recorder->reached(RtcIceConnectionState::connected); }, 30s))
        << "ICE with aiortc over the relay did not connect: " << recorder->describe() << "\n" << aiortc->log();
    std::shared_ptr<RtcAudioTrack> heard;
    std::shared_ptr<RtcVideoTrack> seen;
    for (const auto& t : pc->transceivers()) {
      if (t->mediaType() == RtcMediaType::audio) heard = t->receiverAudioTrack();
      else seen = t->receiverVideoTrack();
    }
    ASSERT_TRUE(heard && seen);
    FrameCounter far;
    far.watch(seen);
    EXPECT_TRUE(trickleUntil([&] { return far.frames > 20; }, 15s)) << "frames of aiortc decoded here: " << far.frames;
    EXPECT_EQ(far.width, 320);
    EXPECT_EQ(far.height, 240);
    EXPECT_GT(far.nonBlack, 0);
    EXPECT_TRUE(waitUntil([&] { return heard->audioLevelDb() > -30; }, 10s)) << heard->audioLevelDb();

    nlohmann::json measured;
    const bool received = waitUntil([&] {
      measured = aiortc->request({{"op", "measured"}});
      const auto levels = measured.value("levels", std::vector<double>{});
      return measured.value("frames", 0) > 20 && !levels.empty() &&
             *std::max_element(levels.begin(), levels.end()) > -30;
    }, 15s);
    EXPECT_TRUE(received) << "aiortc decoded " << measured.dump() << "\n" << aiortc->log();
  }

  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<RtcPeerConnection> pc;
  std::shared_ptr<RtcVideoSource> videoSource;
  std::shared_ptr<RtcCameraCapturer> capturer;
  std::unique_ptr<AiortcPeer> aiortc;
};

TEST_F(RtcEngineInterop, WeOfferAiortcAnswers) {
  std::string error;
  auto offer = waitForDescription([&](RtcSdpCompletion c) { pc->offer(kReceiveBoth, std::move(c)); }, error);
  ASSERT_TRUE(offer) << error;
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { pc->setLocalDescription(*offer, std::move(c)); }), "");
  const auto answer = aiortc->request({{"op", "answer"}, {"sdp", offer->sdp}});
  ASSERT_TRUE(answer.contains("sdp")) << offer->sdp;
  const RtcSessionDescription remote{RtcSdpType::answer, answer["sdp"]};
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { pc->setRemoteDescription(remote, std::move(c)); }), "")
      << remote.sdp;
  expectMediaBothWays();
}

// aiortc offers Opus as 96 and VP8 as 97, payload types our own offers give other codecs: the
// answer sends with them.
TEST_F(RtcEngineInterop, AiortcOffersWeAnswer) {
  const auto offered = aiortc->request({{"op", "offer"}});
  ASSERT_TRUE(offered.contains("sdp"));
  const RtcSessionDescription offer{RtcSdpType::offer, offered["sdp"]};
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { pc->setRemoteDescription(offer, std::move(c)); }), "")
      << offer.sdp;
  std::string error;
  auto answer = waitForDescription([&](RtcSdpCompletion c) { pc->answer(kReceiveBoth, std::move(c)); }, error);
  ASSERT_TRUE(answer) << error;
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { pc->setLocalDescription(*answer, std::move(c)); }), "");
  aiortc->request({{"op", "set_answer"}, {"sdp", answer->sdp}});
  expectMediaBothWays();
}

TEST_F(RtcEngineCall, AWrongTurnPasswordFails) {
  auto& server = mediaServer();
  auto ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
  auto a = factory->createPeerConnection(relayOnly(server.iceServer(), "not-the-password"), {}, ra);
  auto b = factory->createPeerConnection(relayOnly(server.iceServer(), "not-the-password"), {}, rb);
  ASSERT_TRUE(a && b);
  auto audio = factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0");
  ASSERT_TRUE(a->addAudioTrack(audio, {"ARDAMS"}));
  negotiate(a, ra, b, rb, {}, {});
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitUntil([&] { return ra->reached(RtcIceConnectionState::failed); }, 45s)) << ra->describe();
  EXPECT_FALSE(ra->reached(RtcIceConnectionState::connected));
  a->close();
  b->close();
}

// The relay stops answering (coturn paused): the connected path turns disconnected, then
// connected again when packets flow once more. The far side's audio level follows: the tone while
// it flows, silence (-127) at once when it stops (not the last buffer's level), the tone again after.
TEST_F(RtcEngineCall, AFrozenRelayIsDisconnectedThenConnectedAgain) {
  auto& server = mediaServer();
  auto ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
  auto a = factory->createPeerConnection(relayOnly(server.iceServer(), server.iceServer().password), {}, ra);
  auto b = factory->createPeerConnection(relayOnly(server.iceServer(), server.iceServer().password), {}, rb);
  auto audio = factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0");
  ASSERT_TRUE(a->addAudioTrack(audio, {"ARDAMS"}));
  auto audioB = factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0");
  ASSERT_TRUE(b->addAudioTrack(audioB, {"ARDAMS"}));
  negotiate(a, ra, b, rb, {}, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return ra->reached(RtcIceConnectionState::connected); }, 30s));
  std::shared_ptr<RtcAudioTrack> farAudio;
  {
    std::lock_guard lock(rb->mutex);
    ASSERT_EQ(rb->streams.size(), 1u);
    ASSERT_EQ(rb->streams[0]->audioTracks().size(), 1u);
    farAudio = rb->streams[0]->audioTracks()[0];
  }
  ASSERT_TRUE(waitUntil([&] { return farAudio->audioLevelDb() > -30; }, 10s)) << farAudio->audioLevelDb();
  ASSERT_EQ(::kill(server.turnPid(), SIGSTOP), 0);
  EXPECT_TRUE(waitUntil([&] { return farAudio->audioLevelDb() == -127; }, 2s)) << farAudio->audioLevelDb();
  EXPECT_TRUE(waitUntil([&] { return ra->reached(RtcIceConnectionState::disconnected); }, 10s)) << ra->describe();
  EXPECT_EQ(farAudio->audioLevelDb(), -127);
  ASSERT_EQ(::kill(server.turnPid(), SIGCONT), 0);
  EXPECT_TRUE(waitUntil([&] { return a->iceConnectionState() == RtcIceConnectionState::connected; }, 10s))
      << ra->describe();
  EXPECT_TRUE(waitUntil([&] { return farAudio->audioLevelDb() > -30; }, 10s)) << farAudio->audioLevelDb();
  EXPECT_FALSE(ra->reached(RtcIceConnectionState::failed));
  a->close();
  b->close();
}

// Entries of a /proc/self folder: the process's threads (task) or open descriptors (fd).
std::size_t procEntries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(std::string("/proc/self/") + folder))
    ++n;
  return n;
}

// A closed connection gives back everything it had: its pipeline and webrtcbin go, with their
// threads (ICE, DTLS, streaming) and descriptors (ICE sockets, wake-up pipes). Pairs of our own
// connections meet over host candidates on the private network; the first pair makes what the
// engine keeps for the process (its liveness thread, GStreamer's thread pools) before counting.
TEST_F(RtcEngineCall, ClosedConnectionsGiveBackTheirThreadsAndDescriptors) {
  const auto connectAndClose = [&] {
    auto ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
    auto a = factory->createPeerConnection({}, {}, ra);
    auto b = factory->createPeerConnection({}, {}, rb);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->addAudioTrack(factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0"), {"ARDAMS"}));
    stopTrickle = false;
    negotiate(a, ra, b, rb, {}, {});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitUntil([&] { return ra->reached(RtcIceConnectionState::connected) &&
                                       rb->reached(RtcIceConnectionState::connected); }, 30s))
        << ra->describe() << " / " << rb->describe();
    stopTrickle = true;
    trickle.join();
    a->close();
    b->close();
  };
  connectAndClose();
  if (HasFatalFailure()) return;
  const std::size_t threads = procEntries("task"), descriptors = procEntries("fd");
  for (int i = 0; i < 3; ++i) {
    connectAndClose();
    if (HasFatalFailure()) return;
  }
  // Threads end and sockets close a little after close() returns (a streaming thread finishing
  // its buffer); a kept connection never gives them back.
  EXPECT_TRUE(waitUntil([&] { return procEntries("task") <= threads && procEntries("fd") <= descriptors; }, 10s))
      << "threads " << threads << " -> " << procEntries("task") << ", descriptors " << descriptors << " -> "
      << procEntries("fd");
}

// A connection's ICE agent asks no router for a port mapping (UPnP): the engine reaches its peers
// through TURN or its host candidates, and the mapping's discovery cost every connection a thread
// that outlived it. A relay-only agent never searched; one that gathers host candidates (the
// configuration's default) did, as it started. The searches go to the SSDP multicast group, which
// this process hears on both ends of the private network.
TEST_F(RtcEngineCall, GatheringSearchesNoRouterForAPortMapping) {
  const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  const int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in ssdp{};
  ssdp.sin_family = AF_INET;
  ssdp.sin_port = htons(1900);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&ssdp), sizeof ssdp), 0) << std::strerror(errno);
  for (const char* address : {qortest::kPrivateNetworkTurnAddress, qortest::kPrivateNetworkPeerAddress}) {
    ip_mreq group{};
    ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    ::inet_pton(AF_INET, address, &group.imr_interface);
    ASSERT_EQ(::setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0) << std::strerror(errno);
  }
  const auto searchesHeard = [&] {
    int searches = 0;
    std::array<char, 2048> datagram{};
    ssize_t n;
    while ((n = ::recv(listener, datagram.data(), datagram.size(), 0)) > 0)
      if (std::string_view(datagram.data(), static_cast<std::size_t>(n)).starts_with("M-SEARCH")) ++searches;
    return searches;
  };

  auto recorder = std::make_shared<Recorder>();
  auto peer = factory->createPeerConnection({}, {}, recorder);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->addAudioTrack(factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0"), {"ARDAMS"}));
  std::string error;
  auto offer = waitForDescription([&](RtcSdpCompletion c) { peer->offer(kReceiveBoth, std::move(c)); }, error);
  ASSERT_TRUE(offer) << error;
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { peer->setLocalDescription(*offer, std::move(c)); }), "");
  // A discovery searches as the agent starts on its host addresses, before their candidates, and
  // again every few hundred milliseconds.
  EXPECT_TRUE(waitUntil([&] { return !recorder->takeCandidates().empty(); }, 10s)) << recorder->describe();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(searchesHeard(), 0);
  peer->close();
  ::close(listener);
}

// Two peer connections without any network, for what negotiation alone shows.
class RtcEngineNegotiation : public ::testing::Test {
 protected:
  void SetUp() override {
    RtcEngine* engine = RtcEngineLoader::shared();
    ASSERT_NE(engine, nullptr) << RtcEngineLoader::failureReason();
    factory = engine->createFactory(testSettings(), error);
    ASSERT_NE(factory, nullptr) << error;
    a = factory->createPeerConnection({}, {}, ra);
    b = factory->createPeerConnection({}, {}, rb);
    ASSERT_TRUE(a && b);
  }
  void TearDown() override {
    if (a) a->close();
    if (b) b->close();
  }

  std::string error;
  std::shared_ptr<RtcPeerConnectionFactory> factory;
  std::shared_ptr<Recorder> ra = std::make_shared<Recorder>(), rb = std::make_shared<Recorder>();
  std::shared_ptr<RtcPeerConnection> a, b;
};

// Receive constraints without any network: an offer of a connection that sends nothing gets a
// receive-only m-line per wanted kind; an answer that does not want video marks it inactive.
TEST_F(RtcEngineNegotiation, ReceiveConstraintsShapeOfferAndAnswer) {
  const RtcMediaConstraints both{.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "true"}},
                                 .optional = {}};
  auto offer = waitForDescription([&](RtcSdpCompletion c) { a->offer(both, std::move(c)); }, error);
  ASSERT_TRUE(offer) << error;
  EXPECT_NE(offer->sdp.find("m=audio"), std::string::npos);
  EXPECT_NE(offer->sdp.find("m=video"), std::string::npos);
  EXPECT_NE(offer->sdp.find("a=rtpmap:111 OPUS/48000/2"), std::string::npos);
  EXPECT_NE(offer->sdp.find("a=rtpmap:96 VP8/90000"), std::string::npos);
  const auto recvonly = [](const std::string& sdp) {
    std::size_t n = 0;
    for (auto at = sdp.find("a=recvonly"); at != std::string::npos; at = sdp.find("a=recvonly", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(recvonly(offer->sdp), 2u) << offer->sdp;
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { a->setLocalDescription(*offer, std::move(c)); }), "");
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { b->setRemoteDescription(*offer, std::move(c)); }), "");
  // The offer sends nothing: no remote stream.
  EXPECT_TRUE(rb->streams.empty());
  const RtcMediaConstraints audioOnly{.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "false"}},
                                      .optional = {}};
  auto answer = waitForDescription([&](RtcSdpCompletion c) { b->answer(audioOnly, std::move(c)); }, error);
  ASSERT_TRUE(answer) << error;
  const auto video = answer->sdp.find("m=video");
  ASSERT_NE(video, std::string::npos) << answer->sdp;
  EXPECT_NE(answer->sdp.find("a=inactive", video), std::string::npos) << answer->sdp;
  // A description that does not parse is refused with a reason.
  EXPECT_NE(waitForResult([&](RtcResultCompletion c) { b->setRemoteDescription({RtcSdpType::offer, "nonsense"}, std::move(c)); }),
            "");
}

// Answering an offer that gives Opus and VP8 payload types other than ours, without any network:
// the answer sends on both m-lines with the offered types (a sender kept at its own type would
// leave webrtcbin no transceiver to pair with the m-line, and the answer would send nothing).
TEST_F(RtcEngineNegotiation, AnAnswerSendsWithTheOffersPayloadTypes) {
  ASSERT_TRUE(b->addAudioTrack(factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0"), {"ARDAMS"}));
  ASSERT_TRUE(b->addVideoTrack(factory->createVideoTrack(factory->createVideoSource(), "ARDAMSv0"), {"ARDAMS"}));
  auto offer = waitForDescription([&](RtcSdpCompletion c) { a->offer(kReceiveBoth, std::move(c)); }, error);
  ASSERT_TRUE(offer) << error;
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) { a->setLocalDescription(*offer, std::move(c)); }), "");
  // Opus 111 becomes 109, VP8 96 becomes 120, on the m-lines and in every attribute naming them.
  const auto renumbered = [](const std::string& sdp, const std::string& from, const std::string& to) {
    const std::regex attribute("^(a=[a-z-]+:)" + from + "( .*)?$"), mline("^(m=[a-z]+ .* )" + from + "$");
    std::istringstream in(sdp);
    std::string line, out;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::smatch m;
      if (std::regex_match(line, m, attribute)) line = m[1].str() + to + m[2].str();
      else if (std::regex_match(line, m, mline)) line = m[1].str() + to;
      out += line + "\r\n";
    }
    return out;
  };
  const std::string remapped = renumbered(renumbered(offer->sdp, "111", "109"), "96", "120");
  ASSERT_NE(remapped.find("a=rtpmap:109 OPUS/48000/2"), std::string::npos) << remapped;
  ASSERT_NE(remapped.find("a=rtpmap:120 VP8/90000"), std::string::npos) << remapped;
  ASSERT_EQ(waitForResult([&](RtcResultCompletion c) {
              b->setRemoteDescription({RtcSdpType::offer, remapped}, std::move(c));
            }), "");
  auto answer = waitForDescription([&](RtcSdpCompletion c) { b->answer(kReceiveBoth, std::move(c)); }, error);
  ASSERT_TRUE(answer) << error;
  const auto sections = [](const std::string& sdp) {
    std::vector<std::string> out;
    for (auto at = sdp.find("\nm="); at != std::string::npos; at = sdp.find("\nm=", at + 1)) {
      const auto end = sdp.find("\nm=", at + 1);
      out.push_back(sdp.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
  };
  const auto lines = sections(answer->sdp);
  ASSERT_EQ(lines.size(), 2u) << answer->sdp;
  EXPECT_NE(lines[0].find("a=rtpmap:109 OPUS/48000/2"), std::string::npos) << answer->sdp;
  EXPECT_NE(lines[1].find("a=rtpmap:120 VP8/90000"), std::string::npos) << answer->sdp;
  for (const auto& line : lines) EXPECT_NE(line.find("a=sendonly"), std::string::npos) << answer->sdp;
  EXPECT_EQ(b->transceivers().size(), 2u);
}

// Two connections of one process whose observers, on the engine's threads, call each other's
// connection at the same moment (a host or a test trickling candidates straight from the callback):
// each call returns; neither waits for the other connection's callback to end. The observers meet
// in their first signalling change (a's local offer, b's remote offer), then each hands the other a
// candidate.
TEST_F(RtcEngineNegotiation, ObserversCallingEachOthersConnectionFromTheirCallbacksDoNotDeadlock) {
  struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int handedOver = 0;
  };
  class Crossing : public Recorder {
   public:
    Crossing(Meeting& meeting) : meeting_(meeting) {}
    void onSignalingChange(RtcSignalingState state) override {
      Recorder::onSignalingChange(state);
      if (std::exchange(seen_, true)) return;
      {
        std::unique_lock lock(meeting_.mutex);
        ++meeting_.arrived;
        meeting_.changed.notify_all();
        meeting_.changed.wait_for(lock, 5s, [&] { return meeting_.arrived == 2; });
      }
      if (auto other = other_.lock()) other->addIceCandidate({"candidate:1 1 UDP 2122260223 127.0.0.1 9 typ host", "0", 0});
      std::lock_guard lock(meeting_.mutex);
      ++meeting_.handedOver;
      meeting_.changed.notify_all();
    }
    std::weak_ptr<RtcPeerConnection> other_;

   private:
    Meeting& meeting_;
    bool seen_ = false;
  };
  Meeting meeting;
  auto rc = std::make_shared<Crossing>(meeting), rd = std::make_shared<Crossing>(meeting);
  auto c = factory->createPeerConnection({}, {}, rc);
  auto d = factory->createPeerConnection({}, {}, rd);
  ASSERT_TRUE(c && d);
  rc->other_ = d;
  rd->other_ = c;
  auto offer = waitForDescription([&](RtcSdpCompletion done) { c->offer(kReceiveBoth, std::move(done)); }, error);
  ASSERT_TRUE(offer) << error;
  // Neither completion is waited for here: each may come only after its observer's callback.
  c->setLocalDescription(*offer, [](std::string) {});
  d->setRemoteDescription(*offer, [](std::string) {});
  std::unique_lock lock(meeting.mutex);
  const bool bothMet = meeting.changed.wait_for(lock, 20s, [&] { return meeting.arrived == 2; });
  const bool bothReturned = meeting.changed.wait_for(lock, 20s, [&] { return meeting.handedOver == 2; });
  lock.unlock();
  ASSERT_TRUE(bothMet) << "the two signalling changes did not overlap";
  if (!bothReturned) {
    // The two engine threads wait for each other for good; closing either would wait too.
    ADD_FAILURE() << "the observers' calls to each other's connection never returned (deadlock)";
    std::fflush(stdout);
    std::_Exit(1);
  }
  c->close();
  d->close();
}

}  // namespace

// The full allocation stacks (OpenSSL is built without frame pointers), so that the suppression
// of GStreamer's DTLS state (tests/support/test_support.cpp) can see where it comes from.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
  qortest::enterPrivateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
