/*
 * Creates a peer connection and turns its engine events into delegate calls on the main queue. The
 * observer stamps each event with a number from the client's counter on the raising thread, then
 * queues it. Setting a delegate takes a number from the same counter, so comparing the two tells
 * whether the event came before the delegate.
 */
#include "calls/media/peer_connection_client.h"

#include <limits>
#include <string>

#include "platform/debug_print.h"
#include "platform/dispatch.h"

namespace quorvane {
namespace {

// The engine's observer: carries each event to the main queue for the client, held weakly.
class MainQueueEvents final : public RtcPeerConnectionObserver {
 public:
  // The client owns the peer connection that is given this observer, so a strong reference here
  // could form a cycle and keep both alive.
  explicit MainQueueEvents(std::weak_ptr<PeerConnectionClient> client) : client_(std::move(client)) {}

  void onAddStream(std::shared_ptr<RtcMediaStream> stream) override {
    post([stream](PeerConnectionClient& c, std::uint64_t raised) { c.streamAdded(raised, stream); });
  }
  void onIceCandidate(const RtcIceCandidate& candidate) override {
    post([candidate](PeerConnectionClient& c, std::uint64_t raised) { c.iceCandidateGenerated(raised, candidate); });
  }
  void onIceConnectionChange(RtcIceConnectionState state) override {
    post([state](PeerConnectionClient& c, std::uint64_t raised) { c.iceConnectionChanged(raised, state); });
  }
  void onSignalingChange(RtcSignalingState state) override {
    // Events that are only printed ignore their number, so they show up with or without a
    // delegate.
    post([state](PeerConnectionClient& c, std::uint64_t) { c.otherEvent("signalling state " + std::to_string(int(state))); });
  }
  void onRemoveStream(std::shared_ptr<RtcMediaStream>) override {
    post([](PeerConnectionClient& c, std::uint64_t) { c.otherEvent("stream removed"); });
  }
  void onNegotiationNeeded() override {
    post([](PeerConnectionClient& c, std::uint64_t) { c.otherEvent("negotiation needed"); });
  }
  void onIceGatheringChange(RtcIceGatheringState state) override {
    post([state](PeerConnectionClient& c, std::uint64_t) {
      c.otherEvent("gathering state " + std::to_string(int(state)));
    });
  }

 private:
  template <typename Call>
  void post(Call call) {
    auto now = client_.lock();
    if (!now) return;
    // The number has to be taken here, before queuing. Taken inside the queued task, it would
    // count an event raised before setDelegate as a later one.
    const std::uint64_t raised = now->raise();
    // The task holds the client weakly too, so an event still waiting when the client goes is
    // dropped.
    platform::DispatchQueue::main().async([client = client_, raised, call = std::move(call)] {
      if (auto strong = client.lock()) call(*strong, raised);
    });
  }
  std::weak_ptr<PeerConnectionClient> client_;
};

std::string handleText(const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : "none"; }

}  // namespace

std::shared_ptr<PeerConnectionClient> PeerConnectionClient::make(
    std::shared_ptr<VevorConnection> vevorConnection, RtcConfiguration configuration,
    const RtcMediaConstraints& constraints, const std::shared_ptr<RtcPeerConnectionFactory>& factory) {
  // The constructor is private, so std::make_shared cannot reach it. The shared pointer must exist
  // before the observer is built, since the observer takes its weak reference from it.
  std::shared_ptr<PeerConnectionClient> client(new PeerConnectionClient());
  client->vevorConnection = std::move(vevorConnection);
  configuration.unifiedPlan = true;
  auto observer = std::make_shared<MainQueueEvents>(client);
  if (factory) client->peerConnection = factory->createPeerConnection(configuration, constraints, observer);
  // A copy taken once: a later change of the record's handleId does not reach peerId.
  client->peerId = client->vevorConnection ? client->vevorConnection->handleId : std::nullopt;
  if (!client->peerConnection) {
    qorPrint("#call no peer connection for handle " + handleText(client->peerId) + ": a failed set-up");
    // Reported to the delegate set right after creation, like a connection whose ICE failed.
    platform::DispatchQueue::main().async([weak = std::weak_ptr<PeerConnectionClient>(client)] {
      // The largest possible number passes the check in delegateFor. A number from raise() taken
      // here would be lower than the one setDelegate takes later, and the failure would be lost.
      if (auto strong = weak.lock())
        strong->iceConnectionChanged(std::numeric_limits<std::uint64_t>::max(), RtcIceConnectionState::failed);
    });
  }
  return client;
}

// Takes a number even when clearing or replacing. If two events took 1 and 2, the delegate gets 3:
// those two are withheld from it even if they run later, and the next event, 4, is reported.
void PeerConnectionClient::setDelegate(std::shared_ptr<PeerConnectionClientDelegate> delegate) {
  delegate_ = std::move(delegate);
  delegateSince_ = raise();
}

std::shared_ptr<PeerConnectionClientDelegate> PeerConnectionClient::delegateFor(std::uint64_t raised) const {
  return raised > delegateSince_ ? delegate_ : nullptr;
}

void PeerConnectionClient::streamAdded(std::uint64_t raised, std::shared_ptr<RtcMediaStream> stream) {
  if (auto d = delegateFor(raised)) d->onStreamAdded(*this, std::move(stream));
}

void PeerConnectionClient::iceCandidateGenerated(std::uint64_t raised, const RtcIceCandidate& candidate) {
  if (auto d = delegateFor(raised)) d->didGenerateIceCandidate(*this, candidate);
}

void PeerConnectionClient::iceConnectionChanged(std::uint64_t raised, RtcIceConnectionState state) {
  // Both are held in locals for the whole call, so a delegate that clears this client's delegate
  // or record while handling the event does not destroy them under itself.
  auto d = delegateFor(raised);
  auto connection = vevorConnection;
  switch (state) {
    case RtcIceConnectionState::connected:
      if (d && connection) d->onIceConnected(connection);
      break;
    case RtcIceConnectionState::failed:
      if (d && connection) d->onIceFailed(connection);
      break;
    case RtcIceConnectionState::disconnected:
      if (d && connection) d->onIceDisConnected(connection);
      break;
    case RtcIceConnectionState::closed:
      qorPrint("#call ICE closed for handle " + handleText(peerId));
      break;
    case RtcIceConnectionState::newState:
    case RtcIceConnectionState::checking:
    case RtcIceConnectionState::completed:
      break;
  }
}

void PeerConnectionClient::otherEvent(std::string_view what) {
  qorPrint("#call peer connection of handle " + handleText(peerId) + ": " + std::string(what));
}

}  // namespace quorvane
