// VevorWebRtc: the media-server client of one call. It ties three parties together: the
// media-server channel (WebSocketChannel, whose delegate it is), the signalling room control
// (SignalServerManager::shared(), whose events delegate it is during a call) and the peer
// connections, one per media-server handle (PeerConnectionClient, whose delegate it is), kept in
// VevorConnection records. It reports to the call service through VevorWebRtcDelegate.
//
// Set-up and the signalling room (vevor_web_rtc.cpp), the peer connections, offer and answer,
// trickle and remote streams (vevor_web_rtc_peers.cpp), the ICE states and the 45 s reconnection
// timer (vevor_web_rtc_ice.cpp). docs/calls.md shows the call set-up across the two servers.
//
// Threads: the main queue only. The channel, the room control, the peer connection wrapper and
// the timer deliver there; the engine's offer, answer and description results come on its own
// threads and are carried to the main queue, holding the client weakly. webRTCQueue is kept only
// as the mark of a live client: release() clears it, after which ICE states are ignored.
//
// Where it differs from a literal reading of its protocol (each an obvious fault mended):
// - Every configured ICE server goes to each peer connection, not only the first entry (with
//   relay-only gathering a STUN entry first would leave no candidate at all).
// - A failed offer, answer, local or remote description is never sent on: for the publisher the
//   call's media ends (WebRtcCallService.destroyResources(), as on the reconnection timeout); for
//   a subscriber that handle's connection is closed and removed and the call goes on.
// - A reconnection timer still pending stays when a publisher's failure comes: it counts from the
//   first loss of the media.
// - The connection of each other participant is watched too (its received media, not any packet:
//   the media server's own checks go on when the peer behind it is gone): when it goes silent the
//   host hears RECONNECTING about that participant and, when it carries media again, RECONNECTED;
//   when it leaves while silent (the media server's session time-out), CALL_TIME_OUT about them
//   instead of a hang-up. A one-to-one call whose peer went silent is reconnecting, and the
//   reconnection timer, armed then, ends it if nothing comes back.
// - Nothing is joined without an own JID: the join by socket id and the link join log and stop.
// - A "joined" event without a text "jid" gives no participant.
// - A renegotiation of the publisher's connection that has no video track yet adds it when the
//   call is a video call or the own video is on: a voice call switched to video otherwise offers
//   audio alone and no video reaches anyone.
// - The reconnection-success message names as the old socket id the one this client last joined
//   with (currentSocketId): the room control has stored the new id as the own one already.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calls/signalling/call_control.h"
#include "calls/media/peer_connection_client.h"
#include "calls/media/vevor_connection.h"
#include "calls/media/vevor_web_rtc_delegate.h"
#include "calls/media/websocket_channel_delegate.h"
#include "calls/signalling/socket_events_delegate.h"
#include "quorvane/call_records.h"
#include "rtc/rtc_engine.h"

namespace quorvane {

class GroupCallUtils;
class WebSocketChannel;
namespace platform {
class DispatchQueue;
class Timer;
}  // namespace platform

class VevorWebRtc : public WebSocketChannelDelegate,
                    public SocketEventsDelegate,
                    public PeerConnectionClientDelegate,
                    public std::enable_shared_from_this<VevorWebRtc> {
 public:
  static constexpr std::chrono::seconds kReconnectionTimeout{45};
  static constexpr std::chrono::milliseconds kRejoinConnectedDelay{1500};

  // The signalling room control as the client uses it (SignalServerManager::shared() by default).
  struct SignalRoom {
    std::function<bool()> isSocketConnected;
    std::function<void()> connectToSignalServer;
    std::function<void(const std::string& roomId, const std::string& jid, const std::string& callType,
                       const std::string& joinMode)>
        createAndJoinRoom;
    std::function<void(std::shared_ptr<SocketEventsDelegate>)> setSocketEventsDelegate;
  };

  // A client on WebSocketChannel::shared() and SignalServerManager::shared(); tests give their own.
  static std::shared_ptr<VevorWebRtc> make();
  static std::shared_ptr<VevorWebRtc> make(std::shared_ptr<WebSocketChannel> channel, SignalRoom signalRoom);

  // ---- fields (main queue) ----
  // The call service, held strongly: its room and remote-media events go here and are skipped
  // once it is cleared (the call service lets go of the client).
  std::shared_ptr<VevorWebRtcDelegate> delegate;
  std::string currentSocketId;
  CallControl callControlManager;
  // By the decimal text of the handle id.
  std::map<std::string, std::shared_ptr<VevorConnection>> peerConnectionDict;
  std::shared_ptr<RtcPeerConnectionFactory> factory;
  std::shared_ptr<platform::Timer> reconnectionTimer;
  std::shared_ptr<RtcPeerConnection> publisherPeerConnection;
  bool didReceivedSocketResponse = false;  // spelled so
  // This device's own createAndJoinRoom awaits its answer ("created", "join" or "failure"): a
  // "join" is acted on only then; any other is dropped and logged (a peer or server may send one).
  bool isJoinAnswerAwaited = false;
  bool isSignalServerRejoinedCalled = false;
  // The publisher's connection was lost (disconnected or failed) during a connected call: its
  // next connected state is a reconnection. The first connected state of a call is none.
  bool isPublisherConnectionLost = false;
  // The remote users told connected in this call: a second stream of a user (another subscriber
  // handle, a re-offer) is no change of their status. A user leaves it when their last feed leaves.
  std::set<std::string> usersToldConnected;
  platform::DispatchQueue* webRTCQueue = nullptr;  // "webRTCQueue"; none before set-up and after release()
  std::shared_ptr<GroupCallUtils> groupCallUtils;

  // ---- set-up and end (vevor_web_rtc.cpp) ----
  // Sets `delegate`. A non-null one is also kept, until the client is destroyed, for the call's
  // reports (VevorWebRtcDelegate's second group): those come during and after
  // the teardown that clears `delegate` (release(), the channel's last leave, an engine failure
  // carried to the main queue) and must still reach the call service.
  void setDelegate(std::shared_ptr<VevorWebRtcDelegate> newDelegate);
  void initWebRTCClient(std::shared_ptr<GroupCallUtils> state);
  void initWithSocketObserver(bool joinSignalRoom);
  void leaveRoom();
  // Frees every resource of the call; the client stays alive until it returns.
  void release();
  void clearPeerConnectionDictionary();

  // ---- SocketEventsDelegate ----
  void socketError() override;
  void socketIdCreated(const std::string& socketId) override;
  void socketMessageReceived(const nlohmann::json& message) override;
  void socketRoomCreated(const nlohmann::json& room) override;
  void socketRoomJoin(const nlohmann::json& room) override;
  void socketRoomJoined(const nlohmann::json& participant) override;
  void subscribedToRoom(bool subscribed, const nlohmann::json& details) override;

  // ---- WebSocketChannelDelegate ----
  void onRoomCreated(const std::string& roomId) override;
  void onPublisherJoined(std::int64_t handleId) override;
  void onPublisherRemoteJsep(std::int64_t handleId, const nlohmann::json& jsep) override;
  void subscriberHandleRemoteJsep(std::int64_t handleId, const nlohmann::json& jsep, const std::string& display) override;
  void onLeaving(const std::string& handleId) override;

  // ---- peer connections (vevor_web_rtc_peers.cpp) ----
  std::shared_ptr<RtcPeerConnection> createPeerConnection(std::int64_t handleId, bool isPublisher);
  std::shared_ptr<RtcPeerConnection> createPublisherPeerConnection(std::int64_t handleId, bool isPublisher);
  // Adds the local video track (made now) to the publisher's connection in a video call or while
  // the own video is not muted, and tells the host.
  void addLocalVideoTrackWhenWanted(RtcPeerConnection& connection);
  void offerPeerConnection(std::int64_t handleId, bool isRenegotiation);
  void renegotiatePublisher();
  RtcMediaConstraints defaultOfferConstraints(bool isRenegotiation) const;
  std::vector<RtcIceServer> makeIceServers() const;
  void removeDeadPeerConnection(std::int64_t handleId, const std::string& display);
  int getVevorConnectionCount(const std::string& display) const;
  void onRemoteAudioStreamAdded(const std::shared_ptr<VevorConnection>& connection);
  // The participant of a subscriber connection whose stream and path are both up: connected.
  void onParticipantMediaUp(const std::shared_ptr<VevorConnection>& connection);
  // Counts the connection's remote video frames (once per track), then tells the delegate.
  void onRemoteVideoStreamAdded(const std::shared_ptr<VevorConnection>& connection);
  // What each remote participant's connections received: the frames decoded, the loudest of their
  // remote audio tracks' levels (CallManager::getMediaStatistics).
  std::vector<CallMediaStatistics> receivedMediaStatistics() const;

  // ---- PeerConnectionClientDelegate ----
  void onStreamAdded(PeerConnectionClient& client, std::shared_ptr<RtcMediaStream> stream) override;
  void didGenerateIceCandidate(PeerConnectionClient& client, const RtcIceCandidate& candidate) override;
  // vevor_web_rtc_ice.cpp
  void onIceConnected(std::shared_ptr<VevorConnection> connection) override;
  void onIceFailed(std::shared_ptr<VevorConnection> connection) override;
  void onIceDisConnected(std::shared_ptr<VevorConnection> connection) override;
  // The reconnection timer's action (the system's `reconnectionTimer(_:)`; the field has the name):
  // the participants whose media was lost hear CALL_TIME_OUT (the connection was lost: no hang-up),
  // then the call ends.
  void reconnectionTimerFired();
  // The 45 s reconnection timer, armed when the call's media is lost (a timer already pending
  // stays: it counts from the first loss) and stopped when it is back.
  void startReconnectionTimer();
  void stopReconnectionTimer();
  // The participants whose media stopped arriving (their connection silent), or every other
  // participant when the own connection is silent; in the order of their handles.
  std::vector<std::string> usersWithMediaLost() const;

  const std::shared_ptr<WebSocketChannel>& channel() const { return channel_; }

 private:
  VevorWebRtc(std::shared_ptr<WebSocketChannel> channel, SignalRoom signalRoom);

  // The join of the signalling room when a socket id is known (socketIdCreated's reaction).
  void joinWithSocketId(const std::string& socketId);
  void roomCreatedReaction(const nlohmann::json& room);
  // The answer ("join", or "created" when the refused caller had already left the room) to the
  // busy join of a call refused during this one: that call is answered "ENGAGED", its row ended,
  // and the next refused call joined. False when no busy join awaits (tempRoomId unset) or the
  // answer names another room.
  bool answerRefusedCall(const nlohmann::json& answer);
  // Adds JIDs to the user list of the stored call-log row of the call state's room (and sets its
  // mode when given), when both exist.
  void mergeCallLogUsers(const std::vector<std::string>& jids, const std::optional<std::string>& callMode);
  void completeLinkJoin();
  // Makes one of the call's reports to the kept delegate (see setDelegate); dropped with a log line
  // by a client never given one.
  template <class... Params, class... Args>
  void report(void (VevorWebRtcDelegate::*what)(Params...), Args&&... args) {
    const auto to = reportsTo_;  // a copy: the report may end the call and set another delegate
    if (!to) return reportDropped();
    ((*to).*what)(std::forward<Args>(args)...);
  }
  void reportDropped() const;
  // The display of a record's handle (of handle 0 when it has none).
  std::string displayOf(const VevorConnection& connection) const;
  std::shared_ptr<VevorConnection> recordOf(const PeerConnectionClient& client) const;
  // Closes a record's connection and unties the wrapper and the record.
  static void tearDown(VevorConnection& record);
  // The engine's negotiation results, back on the main queue.
  void publisherNegotiationFailed(const std::string& step);
  void subscriberNegotiationFailed(std::int64_t handleId, const std::shared_ptr<PeerConnectionClient>& client,
                                   const std::string& step);
  void answerSubscriber(std::int64_t handleId, const std::shared_ptr<PeerConnectionClient>& client, bool reused);
  bool isCurrent(std::int64_t handleId, const std::shared_ptr<PeerConnectionClient>& client) const;

  // A connection's path went silent (disconnected, failed) or carries packets again (connected):
  // the call's media is lost when the own connection or every other participant's is silent.
  // When it is lost call control hears it (the call's phase goes to reconnecting) and the
  // reconnection timer is armed; when it is back the timer is stopped and call control hears it.
  void pathChanged(const VevorConnection& connection, bool silent);
  bool mediaLost() const;
  std::pair<bool, bool> silentKinds() const;  // own media lost, every other participant's lost
  bool isSilent(const VevorConnection& connection) const;
  // Another participant's connection went silent: RECONNECTING about them, once.
  void otherMediaStopped(const VevorConnection& connection);
  void mediaNeverConnected();

  std::shared_ptr<WebSocketChannel> channel_;
  SignalRoom signalRoom_;
  std::set<std::string> silentPaths_;  // the handle texts of the connections found silent
  std::shared_ptr<VevorWebRtcDelegate> reportsTo_;  // the last delegate set (setDelegate)
};

}  // namespace quorvane
