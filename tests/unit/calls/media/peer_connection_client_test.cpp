// The peer connection wrapper's event mapping, as a table of engine events and of what is set
// when they run, and the hop from the engine's thread to the main queue (order, weak hold, events
// raised before the delegate was set, a failed set-up without an engine).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "calls/media/peer_connection_client.h"
#include "platform/dispatch.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;

// Turns each delegate call into a line of text, so one vector comparison checks what was reported,
// with which values and in what order. `calls` has no lock: a test must read it on the thread that
// reports, or on the main queue when the events arrive there.
struct RecordingDelegate : PeerConnectionClientDelegate {
  void onStreamAdded(PeerConnectionClient&, std::shared_ptr<RtcMediaStream> stream) override {
    calls.push_back("stream " + (stream ? stream->streamId() : std::string("?")));
  }
  void didGenerateIceCandidate(PeerConnectionClient&, const RtcIceCandidate& c) override {
    calls.push_back("candidate " + c.sdp);
  }
  void onIceConnected(std::shared_ptr<VevorConnection> c) override { calls.push_back(named("connected", c)); }
  void onIceFailed(std::shared_ptr<VevorConnection> c) override { calls.push_back(named("failed", c)); }
  void onIceDisConnected(std::shared_ptr<VevorConnection> c) override { calls.push_back(named("disconnected", c)); }
  // Gives "?" when the record or its handle id is missing. An expected "connected 7" therefore
  // also checks that the client passed on the record it was made with.
  static std::string named(const char* what, const std::shared_ptr<VevorConnection>& c) {
    return std::string(what) + " " + (c && c->handleId ? std::to_string(*c->handleId) : "?");
  }
  std::vector<std::string> calls;
};

// Has no tracks, since the delegate above reads nothing but the id.
struct Stream : RtcMediaStream {
  std::string streamId() const override { return "ARDAMS"; }
  std::vector<std::shared_ptr<RtcAudioTrack>> audioTracks() const override { return {}; }
  std::vector<std::shared_ptr<RtcVideoTrack>> videoTracks() const override { return {}; }
};

// A factory whose connections do nothing; it keeps the observer it was given.
struct CapturingFactory : RtcPeerConnectionFactory {
  struct Connection : RtcPeerConnection {
    bool addAudioTrack(std::shared_ptr<RtcAudioTrack>, const std::vector<std::string>&) override { return true; }
    bool addVideoTrack(std::shared_ptr<RtcVideoTrack>, const std::vector<std::string>&) override { return true; }
    void offer(const RtcMediaConstraints&, RtcSdpCompletion) override {}
    void answer(const RtcMediaConstraints&, RtcSdpCompletion) override {}
    void setLocalDescription(const RtcSessionDescription&, RtcResultCompletion) override {}
    void setRemoteDescription(const RtcSessionDescription&, RtcResultCompletion) override {}
    void addIceCandidate(const RtcIceCandidate&) override {}
    std::optional<RtcSessionDescription> localDescription() const override { return std::nullopt; }
    std::optional<RtcSessionDescription> remoteDescription() const override { return std::nullopt; }
    std::vector<std::shared_ptr<RtcTransceiver>> transceivers() const override { return {}; }
    RtcIceConnectionState iceConnectionState() const override { return RtcIceConnectionState::newState; }
    void close() override {}
  };
  // Stands in for the engine's set-up: the observer is kept so that a test can raise events
  // through it, as the engine would from its own threads.
  std::shared_ptr<RtcPeerConnection> createPeerConnection(const RtcConfiguration& configuration,
                                                          const RtcMediaConstraints&,
                                                          std::shared_ptr<RtcPeerConnectionObserver> o) override {
    unifiedPlan = configuration.unifiedPlan;
    observer = o;
    return std::make_shared<Connection>();
  }
  std::shared_ptr<RtcAudioSource> createAudioSource(const RtcMediaConstraints&) override { return nullptr; }
  std::shared_ptr<RtcAudioTrack> createAudioTrack(std::shared_ptr<RtcAudioSource>, const std::string&) override {
    return nullptr;
  }
  std::shared_ptr<RtcVideoSource> createVideoSource() override { return nullptr; }
  std::shared_ptr<RtcVideoTrack> createVideoTrack(std::shared_ptr<RtcVideoSource>, const std::string&) override {
    return nullptr;
  }
  std::shared_ptr<RtcCameraCapturer> createCameraCapturer(std::shared_ptr<RtcVideoSource>) override { return nullptr; }
  std::vector<CallCamera> captureDevices() const override { return {}; }
  std::vector<std::string> videoCodecs() const override { return {"VP8"}; }

  // A strong reference, so the observer stays usable after the test has let go of the client.
  std::shared_ptr<RtcPeerConnectionObserver> observer;
  // Starts false, so a true value after make shows that the client asked for it in its
  // configuration.
  bool unifiedPlan = false;
};

// The handle id is what the client takes as its peerId and what the recorded lines show.
std::shared_ptr<VevorConnection> record(std::int64_t id) {
  auto r = std::make_shared<VevorConnection>();
  r->handleId = id;
  return r;
}

// Runs what is queued on the main queue (the test waits for it to drain).
void drainMain() {
  // Atomic because the main queue sets it while the test's thread polls it. The block goes in
  // behind those already queued, so once it has run, the events raised earlier have been handled.
  std::atomic<bool> done{false};
  platform::DispatchQueue::main().async([&] { done = true; });
  qortest::waitUntil([&] { return done.load(); });
}

// The handlers are called directly on the test's thread, without the hop to the main queue, so the
// result can be read at once. Of the ICE states, connected, failed and disconnected are reported,
// and these need both a delegate and a record. Completed, closed, checking and new stay silent
// even with both. A stream needs the delegate but no record.
TEST(PeerConnectionClient, EventMappingTable) {
  enum class Event { stream, candidate, connected, completed, failed, disconnected, closed, checking, fresh };
  struct Case {
    Event event;
    bool delegateSet;
    bool recordSet;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {Event::stream, true, true, {"stream ARDAMS"}},
      {Event::stream, true, false, {"stream ARDAMS"}},
      {Event::stream, false, true, {}},
      {Event::candidate, true, true, {"candidate candidate:1"}},
      {Event::candidate, false, true, {}},
      {Event::connected, true, true, {"connected 7"}},
      {Event::connected, false, true, {}},
      {Event::connected, true, false, {}},
      {Event::completed, true, true, {}},
      {Event::failed, true, true, {"failed 7"}},
      {Event::failed, true, false, {}},
      {Event::disconnected, true, true, {"disconnected 7"}},
      {Event::disconnected, false, true, {}},
      {Event::closed, true, true, {}},
      {Event::checking, true, true, {}},
      {Event::fresh, true, true, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // A new factory and client for each case, so a delegate or record removed in one case is back
    // in the next.
    auto factory = std::make_shared<CapturingFactory>();
    auto client = PeerConnectionClient::make(record(7), {}, {}, factory);
    EXPECT_TRUE(factory->unifiedPlan);
    EXPECT_EQ(client->peerId, 7);
    auto delegate = std::make_shared<RecordingDelegate>();
    client->setDelegate(delegate);
    // The delegate is set first and then taken away, so an empty list shows that clearing it stops
    // the reports to an object that is still alive.
    if (!c.delegateSet) client->setDelegate(nullptr);
    if (!c.recordSet) client->vevorConnection = nullptr;
    // Taken after the delegate was set, because what counts is when an event was raised: the next
    // test shows that one raised before the delegate was set is dropped.
    const auto raised = client->raise();
    switch (c.event) {
      case Event::stream: client->streamAdded(raised, std::make_shared<Stream>()); break;
      case Event::candidate: client->iceCandidateGenerated(raised, {"candidate:1", "0", 0}); break;
      case Event::connected: client->iceConnectionChanged(raised, RtcIceConnectionState::connected); break;
      case Event::completed: client->iceConnectionChanged(raised, RtcIceConnectionState::completed); break;
      case Event::failed: client->iceConnectionChanged(raised, RtcIceConnectionState::failed); break;
      case Event::disconnected: client->iceConnectionChanged(raised, RtcIceConnectionState::disconnected); break;
      case Event::closed: client->iceConnectionChanged(raised, RtcIceConnectionState::closed); break;
      case Event::checking: client->iceConnectionChanged(raised, RtcIceConnectionState::checking); break;
      case Event::fresh: client->iceConnectionChanged(raised, RtcIceConnectionState::newState); break;
    }
    EXPECT_EQ(delegate->calls, c.expected);
  }
}

// Uses the observer the factory kept, so the events take the whole way from a foreign thread
// through the main queue to the delegate.
TEST(PeerConnectionClient, EngineEventsReachTheMainQueueInOrderAndOnlyAfterTheDelegateWasSet) {
  auto factory = std::make_shared<CapturingFactory>();
  auto client = PeerConnectionClient::make(record(3), {}, {}, factory);
  ASSERT_TRUE(factory->observer);
  auto delegate = std::make_shared<RecordingDelegate>();
  // Raised on an engine thread before the delegate is set: not reported, though it runs later.
  std::thread([&] { factory->observer->onAddStream(std::make_shared<Stream>()); }).join();
  // Set on the main queue, where the events are handled, so the change cannot run at the same time
  // as a handler.
  platform::DispatchQueue::main().sync([&] { client->setDelegate(delegate); });
  // One thread raises all five, which gives them a definite order, and join makes sure they have
  // all been raised before drainMain queues its block.
  std::thread([&] {
    factory->observer->onIceCandidate({"candidate:a", "0", 0});
    factory->observer->onIceConnectionChange(RtcIceConnectionState::checking);
    factory->observer->onIceConnectionChange(RtcIceConnectionState::connected);
    factory->observer->onIceCandidate({"candidate:b", "0", 0});
    factory->observer->onNegotiationNeeded();
  }).join();
  drainMain();
  std::vector<std::string> seen;
  // Copied on the main queue, because that is where the delegate writes its list.
  platform::DispatchQueue::main().sync([&] { seen = delegate->calls; });
  // Five events give three lines: checking and the negotiation request report nothing, and the
  // rest keep the order in which they were raised.
  EXPECT_EQ(seen, (std::vector<std::string>{"candidate candidate:a", "connected 3", "candidate candidate:b"}));

  // The engine holds the client weakly: once it is gone, events change nothing.
  auto observer = factory->observer;
  // After reset the weak pointer must be expired at once. If the observer or anything queued still
  // held the client strongly, this would fail.
  std::weak_ptr<PeerConnectionClient> weak = client;
  client.reset();
  EXPECT_TRUE(weak.expired());
  // The observer outlives its client here. Nothing is compared afterwards: the check is that the
  // event and the drained queue run through without touching the destroyed client.
  observer->onIceConnectionChange(RtcIceConnectionState::failed);
  drainMain();
}

TEST(PeerConnectionClient, WithoutAnEngineTheSetUpFails) {
  // Made and given its delegate in one block of the main queue, as the media-server client does.
  std::shared_ptr<PeerConnectionClient> client;
  auto delegate = std::make_shared<RecordingDelegate>();
  // With no factory, make cannot create a connection and the failure is reported to the delegate
  // later on the main queue. Keeping both calls in one block means the delegate is in place before
  // that report can run; made on another thread, the client could report before setDelegate.
  platform::DispatchQueue::main().sync([&] {
    client = PeerConnectionClient::make(record(5), {}, {}, nullptr);
    client->setDelegate(delegate);
  });
  // The client itself exists even though its set-up failed, so a caller must be ready for a null
  // peerConnection.
  EXPECT_EQ(client->peerConnection, nullptr);
  drainMain();
  std::vector<std::string> seen;
  platform::DispatchQueue::main().sync([&] { seen = delegate->calls; });
  // Exactly one failure, carrying the record given to make. It arrives although make ran before
  // the delegate was set, unlike the early stream event in the test above.
  EXPECT_EQ(seen, (std::vector<std::string>{"failed 5"}));
}

}  // namespace
