/*
 * Runs the media side of a call from making the media-server client to tearing everything down.
 * The client is made on demand and reports back to the service as its delegate; those reports
 * write call-log rows, tell the host, update the participants or step the call's phase. An
 * outgoing call goes from client start to the room's creation, then to the row, the calling
 * message and the ringing timer. Teardown first leaves the rooms, then closes the channel, resets
 * the call state and drops the client, in that order. The client and the test parts are copied out
 * under the lock and used outside it.
 */
#include "calls/control/web_rtc_call_service.h"

#include <chrono>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/control/call_phases.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_side_events.h"
#include "calls/state/group_call_utils.h"
#include "calls/control/incoming_call_payload.h"
#include "calls/control/link_manager.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "calls/signalling/signal_server_manager.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "core/text_split.h"
#include "platform/dispatch.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"

namespace quorvane {

namespace {

// Counted from the end of a teardown, so the reconnection runs as a later main-queue task, after
// destroyResources has returned.
constexpr auto kReconnectCallServersDelay = std::chrono::milliseconds(500);

// An unset mode counts as MANY_TO_MANY here, whereas the outgoing row writes ONE_TO_MANY for it.
std::string callModeText(const std::optional<CallMode>& mode) {
  return mode ? toRaw(*mode) : toRaw(CallMode::MANY_TO_MANY);
}

}  // namespace

const std::shared_ptr<WebRtcCallService>& WebRtcCallService::shared() {
  static auto* service =
      new std::shared_ptr<WebRtcCallService>(std::make_shared<WebRtcCallService>());  // lives for the process
  return *service;
}

// ---------------------------------------------------------------- state and client

std::shared_ptr<GroupCallUtils> WebRtcCallService::groupCallUtils() const { return callservicestate::current(); }

// The service holds no reference of its own: the call lives in callservicestate, and null means no
// call, as teardown sets it.
void WebRtcCallService::setGroupCallUtils(std::shared_ptr<GroupCallUtils> state) {
  callservicestate::setCurrent(std::move(state));
}

// Hands out a shared copy, so the client stays alive for the caller even when a teardown drops it
// meanwhile.
std::shared_ptr<VevorWebRtc> WebRtcCallService::vevorWebRtc() const {
  std::lock_guard lock(mutex_);
  return client_;
}

bool WebRtcCallService::hasMediaClient() const { return vevorWebRtc() != nullptr; }

void WebRtcCallService::setClient(std::shared_ptr<VevorWebRtc> client) {
  std::lock_guard lock(mutex_);
  client_ = std::move(client);
}

// Takes the client out under the lock and clears its delegate outside. Unlike a teardown, this
// neither leaves the room nor releases the client.
void WebRtcCallService::dropMediaClient() {
  std::shared_ptr<VevorWebRtc> client;
  {
    std::lock_guard lock(mutex_);
    client = std::exchange(client_, nullptr);
  }
  if (client) client->delegate = nullptr;
}

void WebRtcCallService::clearDidReceivedSocketResponse() {
  if (auto client = vevorWebRtc()) {
    client->didReceivedSocketResponse = false;
    client->isJoinAnswerAwaited = true;
  }
}

// Replaces all parts at once; an unset member falls back to the shared part at its next use. A
// client made earlier is kept.
void WebRtcCallService::setPartsForTesting(Parts parts) {
  std::lock_guard lock(mutex_);
  parts_ = std::move(parts);
}

// The factory is copied out and run without the lock, because setClient() locks the same
// non-recursive mutex. Looking and storing are therefore two steps, which hold together only
// because callers stay on the main queue.
std::shared_ptr<VevorWebRtc> WebRtcCallService::makeClientIfNeeded() {
  std::function<std::shared_ptr<VevorWebRtc>()> make;
  std::shared_ptr<VevorWebRtc> client;
  {
    std::lock_guard lock(mutex_);
    client = client_;
    make = parts_.makeClient;
  }
  if (!client) {
    client = make ? make() : VevorWebRtc::make();
    setClient(client);
  }
  // Set at each call, for a client that existed already too. shared() supplies the owning pointer
  // that a bare this could not.
  if (client) client->setDelegate(shared());
  return client;
}

WebSocketChannel& WebRtcCallService::channel() {
  std::shared_ptr<WebSocketChannel> channel;
  {
    std::lock_guard lock(mutex_);
    channel = parts_.channel;
  }
  // A test's channel lives as long as its fixture, which outlives the call.
  return channel ? *channel : WebSocketChannel::shared();
}

void WebRtcCallService::exitRoom(const std::string& roomId, const std::string& jid) {
  std::function<void(const std::string&, const std::string&)> exit;
  {
    std::lock_guard lock(mutex_);
    exit = parts_.exitRoom;
  }
  if (exit) return exit(roomId, jid);
  SignalServerManager::shared().exitRoom(roomId, jid);
}

// ---------------------------------------------------------------- rows

void WebRtcCallService::saveRow(const Row& row) {
  // The snapshot only supplies the call type, and only when the row names none.
  const auto call = serviceCallSnapshot();
  CallLogManager::saveCallLog(RealmCallLog::makeCallLog(row.callId, row.fromUser, row.toUser, row.callTime,
                                                        row.startTime, row.endTime, RealmCallLog::kCallerDevice,
                                                        row.callType.value_or(call.logCallType()), row.callState,
                                                        row.callMode, row.userList, CallManager::shared().groupId()));
}

// Users ann and bob give "ann,bob" as both to-user and user list. An unset mode differs from
// ONE_TO_ONE and so is written as ONE_TO_MANY. Start and end time stay 0, as the call has not
// begun.
void WebRtcCallService::saveNewOutgoingRow(const std::string& roomId, const std::string& callerJid,
                                           const std::vector<std::string>& users, const std::optional<CallMode>& mode) {
  const std::string toUser = joinText(users, ",");
  saveRow({.callId = roomId,
           .fromUser = callerJid,
           .toUser = toUser,
           .callTime = callTimestampNow(),
           .callState = toRaw(CallState::OutgoingCall),
           .callMode = toRaw(mode == CallMode::ONE_TO_ONE ? CallMode::ONE_TO_ONE : CallMode::ONE_TO_MANY),
           .userList = toUser});
}

std::size_t WebRtcCallService::allCallUsersCount() { return CallManager::getAllCallUsersList().size(); }

// ---------------------------------------------------------------- start

void WebRtcCallService::initWithObserver() {
  // Made before the flag is checked, so with makeConnectionsOnly the client exists and has its
  // delegate but is not started.
  const auto client = makeClientIfNeeded();
  if (!client || CallManager::shared().makeConnectionsOnly()) return;
  client->initWithSocketObserver(true);
}

void WebRtcCallService::initWebRtcClient() {
  const auto client = makeClientIfNeeded();
  if (!client || CallManager::shared().makeConnectionsOnly()) return;
  // The empty state made without a call goes to the client only; it does not become the service's
  // current call.
  auto state = groupCallUtils();
  client->initWebRTCClient(state ? state : std::make_shared<GroupCallUtils>());
}

GroupCallDetails WebRtcCallService::makeGroupCallDetails() {
  const auto call = serviceCallSnapshot();
  const auto& f = call.fields;
  auto& manager = CallManager::shared();
  const std::string noTime = "0";
  // An empty invited list counts as no invitation, so the status is then "CALLING".
  const bool invitation = call.state && f.mInvitedUsersList && !f.mInvitedUsersList->empty();
  return GroupCallDetails{
      .roomId = call.state ? f.mRoomId.value_or("") : "",
      .groupId = call.state ? f.mGroupId.value_or("") : "",
      .callType = std::string(call.state && f.mCallType == CallType::Audio ? "audio" : "video"),
      .callMode = callModeText(call.state ? f.mCallMode : std::nullopt),
      .callTime = noTime,
      .toUser = std::nullopt,  // unset, as sessionStatus and callID
      .callFrom = manager.ownJID().value_or(""),
      .startTime = noTime,
      .endTime = noTime,
      .callStatus = std::string(invitation ? "INVITEUSERS" : "CALLING"),
      .sessionStatus = std::nullopt,
      .callID = std::nullopt,
      .status = std::string("call_status"),
      .roomLink = call.state ? f.mRoomLink : std::nullopt,
      .displayName = manager.myNamae(),
      .imageUrl = manager.myImageUrl(),
  };
}

void WebRtcCallService::requestToFormCallingPayload() {
  CallManager::processCallStatus("", CALLSTATUS::CALLING);
  // Taken after the CALLING report, so changes the host makes to the call during it are seen here.
  const auto call = serviceCallSnapshot();
  const auto& f = call.fields;
  const bool invitation = call.state && f.mInvitedUsersList && !f.mInvitedUsersList->empty();
  // With users ann and bob and nobody invited, a row is saved before the message goes out. With cy
  // invited no new row is written, yet the host still gets the message.
  if (!invitation && call.state && f.usersList)
    saveNewOutgoingRow(f.mRoomId.value_or(""), f.mCallerJid.value_or(""), *f.usersList, f.mCallMode);
  if (const auto host = CallManager::delegate()) {
    const auto invited = call.state && f.mInvitedUsersList ? *f.mInvitedUsersList : std::vector<std::string>{};
    host->sendCallMessage(makeGroupCallDetails(), CallParticipantsUtilities::shared().getCallUsersList(), invited);
  }
}

// ---------------------------------------------------------------- teardown

void WebRtcCallService::destroyResources() {
  // Checked here as well as in the overload, because the steps below run before it: a call made
  // during a teardown would otherwise report DISCONNECTED and save the final row again.
  if (tearingDown_) {
    LogWriter::shared().write("WebrtcCallService teardown already running: ignored");
    return;
  }
  CallManager::processCallStatus("", CALLSTATUS::DISCONNECTED);
  LogWriter::shared().write("WebrtcCallService Disconnect Socket");
  // Must precede the overload, which resets the call state and clears the service's reference to
  // it.
  callflow::endCallAndSaveLog();
  destroyResources(false);
}

void WebRtcCallService::destroyResources(bool keepRoom) {
  const auto state = groupCallUtils();
  // Returns before the flag is set; otherwise the flag would stay true and block later teardowns.
  // The local copy keeps the state alive to the end of the function.
  if (!state) return;
  // Tests and sets in one step. Calls out below, such as ending the system call, may come back
  // here and then stop at this line.
  if (tearingDown_.exchange(true)) {
    LogWriter::shared().write("WebrtcCallService teardown already running: ignored");
    return;
  }
  // The step clears the call's media flag with the phase.
  callphases::enter(state, keepRoom ? CallPhaseEvent::handedOver : CallPhaseEvent::ended);
  auto& socket = channel();
  // onSocketRoomCreated() returns early while this is set, so a leftover value would keep the next
  // outgoing call from being announced.
  socket.isRejoinCalled = false;
  CallFloors::system().endSystemCall();
  WebRTCTrackManager::shared().releaseLocalTracks();
  auto& manager = CallManager::shared();
  manager.setTempRoomId(std::nullopt);
  incomingcall::dropEngagedRoomsWaiting();
  CallManager::invalidateRingingTimer();
  LogWriter::shared().write("WebrtcCallService Destroy Resources");
  const auto client = vevorWebRtc();
  // Both leaves come before the channel is closed and the state, which holds the room id, is
  // reset. With keepRoom only these are skipped; the channel is still closed and the client
  // released.
  if (!keepRoom) {
    exitRoom(state->fields().mRoomId.value_or(""), manager.ownJID().value_or(""));
    if (client) client->leaveRoom();
  }
  socket.closeSocketAndInvalidateTimer();
  // CallManager may hold a different state object from the service's, so both are reset; when they
  // are the same object it is reset twice.
  if (const auto current = manager.groupCallUtils()) current->resetCallState();
  state->resetCallState();
  setGroupCallUtils(nullptr);
  if (client) {
    // Released before the delegate is cleared, so a report made during the release can still reach
    // the service.
    client->release();
    client->delegate = nullptr;
  }
  // The local copy still holds the client, so its destructor cannot run here under mutex_.
  setClient(nullptr);
  callSideEvents().resetLinkData();
  CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
  platform::DispatchQueue::main().asyncAfter(kReconnectCallServersDelay, [] { CallManager::connectCallServers(); });
  tearingDown_ = false;
}

void WebRtcCallService::destroyResourcesKeepingRoom() {
  // Comes before the overload's check for a call state, so the host is told even when there is no
  // call to tear down.
  CallManager::processCallStatus("", CALLSTATUS::DISCONNECTED);
  destroyResources(true);
}

// ---------------------------------------------------------------- fall-back to audio

void WebRtcCallService::disableVideo() {
  auto& participants = CallParticipantsUtilities::shared();
  // With more than one available user it is a group call, which keeps its video type.
  if (participants.getAvailableCallUsersList().size() > 1) return;
  const auto list = participants.callParticipantsArray();
  if (!list) return;
  std::size_t videoOff = 0;
  for (const auto& p : *list) {
    if (p.isRemoteVideoMuted == true) ++videoOff;
  }
  // Exactly two entries must have video off: two muted entries count 2 and go on, one muted of two
  // counts 1 and stops, and three muted count 3 and stop as well.
  if (videoOff != 2) return;
  auto& tracks = WebRTCTrackManager::shared();
  // The participant entries alone do not decide; the local track manager must also have the video
  // muted.
  if (!tracks.isVideoMuted) return;
  if (const auto state = groupCallUtils()) {
    // Both fields change in one update, before the host is notified, so a host that reads the call
    // on CHANGE_TO_AUDIO_CALL finds it as audio.
    state->update([](GroupCallUtils::Fields& f) {
      f.mCallType = CallType::Audio;
      f.isCallConversionRequestAvailable = false;
    });
  }
  tracks.stopCapture();
  // The track is disabled but kept, not dropped as in a teardown.
  if (tracks.localVideoTrack) tracks.localVideoTrack->setEnabled(false);
  callflow::notifyCallAction(CallAction::CHANGE_TO_AUDIO_CALL, "");
}

// ---------------------------------------------------------------- the client's events

void WebRtcCallService::onSocketRoomCreated() {
  // A rejoin creates the room again for a call already announced; a second payload, row and
  // ringing timer must not follow.
  if (channel().isRejoinCalled) return;
  const auto state = groupCallUtils();
  // An incoming call is only acknowledged. Any other, also one without a state, goes on to the
  // calling payload and the timer.
  if (state && state->fields().mCallDirection == CallDirection::Incoming) {
    callflow::sendReceivedAcknowledge();
    return;
  }
  requestToFormCallingPayload();
  CallManager::initiateRingingTimer();
}

void WebRtcCallService::onSocketRoomCreatedForIncoming() {
  CallManager::invalidateRingingTimer();
  if (CallManager::shared().isVoipCall()) {
    // The type is read before the teardown below, which clears the service's call state.
    const auto state = groupCallUtils();
    const bool video = state && state->fields().mCallType == CallType::Video;
    callSideEvents().showMissedCallNotification("", video ? CallType::Video : CallType::Audio);
  }
  // The overload is called directly, which leaves out the DISCONNECTED report and the
  // endCallAndSaveLog step of destroyResources().
  destroyResources(false);
}

void WebRtcCallService::onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<VideoTrack> track) {
  auto& participants = CallParticipantsUtilities::shared();
  // A track can arrive for a user on hold; marking that user CONNECTED would lose the hold.
  if (participants.getCallStatus(userId) != toRaw(CALLSTATUS::ON_HOLD))
    participants.updateCallStatus(userId, CALLSTATUS::CONNECTED);
  // The own user's status is updated above, but the own track is neither stored as a remote one
  // nor passed to the host.
  if (userId == CallManager::shared().ownJID()) return;
  // Copied here because the next line moves the track to the host.
  participants.setRemoteVideoTrack(userId, track);
  if (const auto host = CallManager::delegate()) host->onRemoteVideoTrackAdded(userId, std::move(track));
}

void WebRtcCallService::onUserConnected(const std::string& userId) {
  CallManager::processCallStatus(userId, CALLSTATUS::CONNECTED);
}

// ---- the call's reports from the client: the answer, the busy end, the join by link, the phase
// steps, the call screen, the tones, the ringing timer and the call servers go through call
// control's own ways to them ----

void WebRtcCallService::callDidAnswered() { callflow::callDidAnswered(); }
void WebRtcCallService::endCallAsBusy() { callflow::endCallAsBusy(); }
void WebRtcCallService::joinNextEngagedRoom() { incomingcall::joinNextEngagedRoom(); }
std::optional<std::string> WebRtcCallService::linkRoomLink() { return LinkManager::shared().roomLink(); }
// The handler's result, false when no join by link was pending, is dropped.
void WebRtcCallService::completeLinkJoin(bool success, const std::optional<QorError>& error) {
  LinkManager::shared().completionHandler(success, error);
}

// The call is looked up at each report, not remembered, so the step goes to the call current at
// that moment. The other media reports work the same way.
void WebRtcCallService::callMediaFlowing() {
  callphases::enter(callservicestate::current(), CallPhaseEvent::mediaFlowing);
}
void WebRtcCallService::callMediaUp() { callphases::enter(callservicestate::current(), CallPhaseEvent::mediaUp); }
void WebRtcCallService::callMediaLost() {
  callphases::enter(callservicestate::current(), CallPhaseEvent::mediaLost);
}
void WebRtcCallService::callMediaBack() {
  callphases::enter(callservicestate::current(), CallPhaseEvent::mediaBack);
}
void WebRtcCallService::reportOutgoingCallConnected() { CallFloors::system().reportOutgoingCallConnected(); }
void WebRtcCallService::stopPlayingTone() { CallFloors::audio().stopPlayingTone(); }
void WebRtcCallService::playReconnectingTone() { CallFloors::audio().playReconnectingTone(); }
void WebRtcCallService::initiateRingingTimer() { CallManager::initiateRingingTimer(); }
void WebRtcCallService::invalidateRingingTimer() { CallManager::invalidateRingingTimer(); }
void WebRtcCallService::disconnectCallServers() { CallManager::disconnectCallServers(); }

}  // namespace quorvane
