// PeerConnectionClient: the peer connection of one media-server handle and the engine's observer
// of it. The engine reports on its own threads; every event (in the order raised) is carried to
// the main queue, where the few that matter become calls of the delegate:
//   remote stream added            delegate set: onStreamAdded
//   local ICE candidate            delegate set: didGenerateIceCandidate
//   ICE connected                  delegate and vevorConnection set: onIceConnected
//   ICE failed / disconnected      the same: onIceFailed / onIceDisConnected
//   ICE closed                     a debug print with the handle id
//   ICE new, checking, completed   nothing (completed never counts as connected)
//   anything else                  a debug print
// An event finds the delegate and the record as they are when it runs on the main queue: once
// either is cleared nothing more is reported; and an event raised before the delegate was set (a
// stream added at once, say) is not reported to it later, though it reaches the main queue after. The engine holds the client weakly. When the call engine cannot be opened,
// or makes no connection, the client reports a failed ICE state (a failed set-up).
//
// The other engine observer events (negotiation needed, signalling and gathering states, removed
// streams) only print.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "calls/media/vevor_connection.h"
#include "rtc/rtc_engine.h"

namespace quorvane {

class PeerConnectionClient;

// Told of what matters for the media-server client, on the main queue.
class PeerConnectionClientDelegate {
 public:
  virtual ~PeerConnectionClientDelegate() = default;
  virtual void onStreamAdded(PeerConnectionClient& client, std::shared_ptr<RtcMediaStream> stream) = 0;
  virtual void didGenerateIceCandidate(PeerConnectionClient& client, const RtcIceCandidate& candidate) = 0;
  virtual void onIceConnected(std::shared_ptr<VevorConnection> connection) = 0;
  virtual void onIceFailed(std::shared_ptr<VevorConnection> connection) = 0;
  virtual void onIceDisConnected(std::shared_ptr<VevorConnection> connection) = 0;
};

class PeerConnectionClient : public std::enable_shared_from_this<PeerConnectionClient> {
 public:
  // Stores the record, sets unified plan, asks the factory (null: the engine could not be opened)
  // for the connection with this client as its observer, and copies the record's handle id.
  static std::shared_ptr<PeerConnectionClient> make(std::shared_ptr<VevorConnection> vevorConnection,
                                                    RtcConfiguration configuration,
                                                    const RtcMediaConstraints& constraints,
                                                    const std::shared_ptr<RtcPeerConnectionFactory>& factory);

  // Main queue only.
  std::optional<std::int64_t> peerId;
  std::shared_ptr<VevorConnection> vevorConnection;
  std::shared_ptr<RtcPeerConnection> peerConnection;
  const std::shared_ptr<PeerConnectionClientDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<PeerConnectionClientDelegate> delegate);

  // The engine's events as they run on the main queue (the mapping above), each with the number
  // it took when raised (raise(), any thread).
  std::uint64_t raise() { return ++sequence_; }
  void streamAdded(std::uint64_t raised, std::shared_ptr<RtcMediaStream> stream);
  void iceCandidateGenerated(std::uint64_t raised, const RtcIceCandidate& candidate);
  void iceConnectionChanged(std::uint64_t raised, RtcIceConnectionState state);
  void otherEvent(std::string_view what);

 private:
  PeerConnectionClient() = default;
  // The delegate, if it was set before the event was raised.
  std::shared_ptr<PeerConnectionClientDelegate> delegateFor(std::uint64_t raised) const;

  std::shared_ptr<PeerConnectionClientDelegate> delegate_;
  std::uint64_t delegateSince_ = 0;
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace quorvane
