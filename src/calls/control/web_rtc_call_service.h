// WebRtcCallService: the one call service of the process, between call control (CallManager, the
// call state GroupCallUtils) and the media layer. It owns the media-server client (VevorWebRtc) of
// the current call and is that client's delegate, holds the call service's reference to the call
// state (callservicestate::current()), writes the call-log rows of the call, reacts to the peers'
// call messages and tears the call's media and signalling down when the call ends.
//
// Code: web_rtc_call_service.cpp (start, calling payload, room and remote-video events, fall-back
// to audio, teardown), web_rtc_call_service_messages.cpp (the peers' call messages),
// web_rtc_call_service_actions.cpp (the actions the call state hands over). docs/calls.md shows a
// call's life across the calls-side classes.
//
// Call-log rows written here: callId the room id; callerDevice RealmCallLog::kCallerDevice;
// callType "audio" for an audio call, else "video" (also without a call); groupId
// CallManager::shared().groupId(); times QorCallUtils::generateTimestamp() read as a number (0
// when it is none); a stored row keeps its id, users, caller device and call time (the row
// builder's rule).
//
// Threads: the main queue. Calls from other queues are their callers' to move there. The call
// state reference is call-control state, read and written under callStateMutex() (never held
// across a call out); the media-server client pointer is guarded by the service's own lock.
//
// Where it differs from a literal reading of its protocol:
// - A teardown is never re-entered: one started while another runs (the system call screen's end
//   action, a second busy message) does nothing.
// - The debug-log lines carry the room id, the message type and the sender's socket id only,
//   never a payload or the call state (call links are bearer capabilities; names and image URLs
//   are personal data).
// - "isHold": a whole JSON number is taken as it is, a Boolean as 1 or 0, anything else counts as
//   absent.
// - Kept as the peer protocol has it: the sender of a call message is not verified (the
//   signalling server relays to the named room without checking "userJid").
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "calls/media/vevor_web_rtc_delegate.h"
#include "quorvane/call_enums.h"
#include "quorvane/group_call_details.h"

namespace quorvane {

class GroupCallUtils;
class VevorWebRtc;
class WebSocketChannel;

class WebRtcCallService : public VevorWebRtcDelegate {
 public:
  // Made on first use, kept for the process.
  static const std::shared_ptr<WebRtcCallService>& shared();

  // ---- the call state and the media-server client ----
  // The call service's call (callservicestate::current()); none between calls.
  std::shared_ptr<GroupCallUtils> groupCallUtils() const;
  void setGroupCallUtils(std::shared_ptr<GroupCallUtils> state);
  std::shared_ptr<VevorWebRtc> vevorWebRtc() const;
  bool hasMediaClient() const;
  // Clears the client's delegate and drops it (the call servers' disconnection).
  void dropMediaClient();
  // The client's didReceivedSocketResponse = false and the answer to a join awaited (when there is
  // a client): the busy path's join of a refused call's room.
  void clearDidReceivedSocketResponse();

  // ---- start ----
  // Makes the client when there is none and becomes its delegate; unless makeConnectionsOnly is
  // set, starts it as socket observer (it joins the signalling room, publishes nothing).
  void initWithObserver();
  // The same client, started for media with the call state (a new empty one without a call),
  // unless makeConnectionsOnly is set.
  void initWebRtcClient();
  // CALLING to the host, the new outgoing row (not for an invitation), then the host's
  // sendCallMessage with makeGroupCallDetails(), the participants and the invited users.
  void requestToFormCallingPayload();
  // The calling payload of the current call.
  static GroupCallDetails makeGroupCallDetails();

  // ---- teardown ----
  // DISCONNECTED with "" to the host, the end message and the final row (endCallAndSaveLog), then
  // destroyResources(false).
  void destroyResources();
  // Releases the call's media and signalling; keepRoom leaves the signalling and media-server
  // rooms as they are (the own user's other device took or ended the call). Nothing without a call
  // state. The call servers are connected again 0.5 s later on the main queue.
  void destroyResources(bool keepRoom);
  // DISCONNECTED with "" to the host, then destroyResources(true).
  void destroyResourcesKeepingRoom();

  // ---- fall-back to audio ----
  // A one-to-one call in which both sides have their video off becomes an audio call.
  void disableVideo();

  // ---- actions handed over by the call state ----
  // "MAKE_CALL" (ACTION_SHOW_CALL_UI), ACTION_VIDEO_CALL_CONVERSION, "INVITE_USERS"; every other
  // action only sets the state.
  void handleAction(CallAction action, std::shared_ptr<GroupCallUtils> state);

  // ---- VevorWebRtcDelegate ----
  void didReceiveSocketMessage(const std::string& from, const std::string& eventType, const nlohmann::json& payload,
                               const std::string& room) override;
  void onSocketRoomCreated() override;
  void onSocketRoomCreatedForIncoming() override;
  void onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<VideoTrack> track) override;
  void onUserConnected(const std::string& userId) override;
  void callDidAnswered() override;
  void endCallAsBusy() override;
  void joinNextEngagedRoom() override;
  std::optional<std::string> linkRoomLink() override;
  void completeLinkJoin(bool success, const std::optional<QorError>& error) override;
  void callMediaFlowing() override;
  void callMediaUp() override;
  void callMediaLost() override;
  void callMediaBack() override;
  void reportOutgoingCallConnected() override;
  void stopPlayingTone() override;
  void playReconnectingTone() override;
  void initiateRingingTimer() override;
  void invalidateRingingTimer() override;
  void disconnectCallServers() override;

  // ---- tests ----
  // What the service uses instead of the shared parts (unset: VevorWebRtc::make(),
  // WebSocketChannel::shared(), SignalServerManager::shared().exitRoom).
  struct Parts {
    std::function<std::shared_ptr<VevorWebRtc>()> makeClient;
    std::shared_ptr<WebSocketChannel> channel;
    std::function<void(const std::string& roomId, const std::string& jid)> exitRoom;
  };
  void setPartsForTesting(Parts parts);

  WebRtcCallService(const WebRtcCallService&) = delete;
  WebRtcCallService& operator=(const WebRtcCallService&) = delete;
  WebRtcCallService() = default;

 private:
  // The client, made when there is none, with this service as its delegate.
  std::shared_ptr<VevorWebRtc> makeClientIfNeeded();
  WebSocketChannel& channel();
  void exitRoom(const std::string& roomId, const std::string& jid);
  void setClient(std::shared_ptr<VevorWebRtc> client);

  // A call-log row of the current call, built with the conventions above and saved.
  struct Row {
    std::string callId{};
    std::string fromUser{};
    std::optional<std::string> toUser{};
    double callTime = 0;
    double startTime = 0;
    double endTime = 0;
    std::string callState{};
    std::string callMode{};
    std::string userList{};
    std::optional<std::string> callType{};  // none: the call state's type
  };
  static void saveRow(const Row& row);
  // The stored row of a call not started yet, ended now by the sender's answer (a row without a
  // state gets `missingState`); nothing without such a row. Answers the state written, if any.
  static std::optional<std::string> endUnstartedRow(const std::string& roomId, const std::string& userJid,
                                                    const std::string& missingState);
  // The stored row with the invited users after its own (`callMode` none: the stored mode; a row
  // without a state gets `missingState`).
  static void addInvitedToRow(const std::string& roomId, const std::vector<std::string>& invited,
                              const std::string& missingState, const std::optional<std::string>& callMode);
  // A new outgoing row of the call to `users` (to-user text and user list both the users joined by
  // ","), placed now, mode "onetoone" for ONE_TO_ONE and "onetomany" otherwise.
  static void saveNewOutgoingRow(const std::string& roomId, const std::string& callerJid,
                                 const std::vector<std::string>& users, const std::optional<CallMode>& mode);
  // Every entry of the participant list, the own user's included (none without a list).
  static std::size_t allCallUsersCount();

  // The reactions to the call messages (web_rtc_call_service_messages.cpp).
  void attended(const std::string& roomId, const std::string& userJid);
  void busy(const std::string& roomId, const std::string& userJid);
  void ended(const std::string& roomId, const std::string& userJid);
  void engaged(const std::string& roomId, const std::string& userJid);
  void videoMute(const std::string& userJid, const nlohmann::json& payload);
  void callConversionResponse(const std::string& roomId, const std::string& userJid, const nlohmann::json& payload);

  // The actions (web_rtc_call_service_actions.cpp).
  void showCallUi(const std::shared_ptr<GroupCallUtils>& state);
  void inviteUsers(const std::shared_ptr<GroupCallUtils>& state);

  mutable std::mutex mutex_;
  std::shared_ptr<VevorWebRtc> client_;  // guarded by mutex_
  Parts parts_;                          // guarded by mutex_
  std::atomic<bool> tearingDown_{false};
};

}  // namespace quorvane
