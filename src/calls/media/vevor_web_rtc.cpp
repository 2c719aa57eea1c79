/*
 * Links the signalling-room events of one call to the call state, the participants, the stored
 * call log and the media channel. Set-up makes the client the delegate of the channel and the room
 * control, then attaches the publisher; onRoomCreated stores the room id and leads, at once or
 * after a connect, to joinWithSocketId. The answer comes back as socketRoomCreated or
 * socketRoomJoin, and isJoinAnswerAwaited and didReceivedSocketResponse decide whether a join is
 * acted on. socketError during a connected call sets isSignalServerRejoinedCalled, which makes the
 * next join a rejoin. release() frees the resources and reports last.
 */
#include "calls/media/vevor_web_rtc.h"

#include <set>

#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/state/call_side_events.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "calls/signalling/signal_server_manager.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "core/text_split.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "platform/system_log.h"
#include "quorvane/call_log_manager.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/call_utils.h"

namespace quorvane {
namespace {

using Fields = GroupCallUtils::Fields;

// The call state (the call service's call), copied; none between calls.
std::optional<Fields> callState() {
  // A snapshot: it does not follow later changes, so a method that writes through updateCallState
  // must call this again to see them, as socketRoomJoin does.
  auto state = callservicestate::current();
  if (!state) return std::nullopt;
  return state->fields();
}

// Does nothing between calls. Callers pass lambdas that capture locals by reference, so this
// relies on update() running the change before it returns.
void updateCallState(const std::function<void(Fields&)>& change) {
  if (auto state = callservicestate::current()) state->update(change);
}

// "audio" for an audio call, "video" otherwise (also without a call state).
std::string callTypeText(const std::optional<Fields>& state) {
  return state && state->mCallType == CallType::Audio ? "audio" : "video";
}

// Gives none for a non-object, a missing key or a value that is not text: {"id": 7} has no text
// "id". The type test matters because get<std::string>() throws on a number.
std::optional<std::string> textOf(const nlohmann::json& event, const char* key) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Each function looks up the shared manager when it is called, so nothing here holds a reference
// to it.
VevorWebRtc::SignalRoom sharedSignalRoom() {
  return {[] { return SignalServerManager::shared().isSocketConnected(); },
          [] { SignalServerManager::shared().connectToSignalServer(); },
          [](const std::string& roomId, const std::string& jid, const std::string& callType,
             const std::string& joinMode) { SignalServerManager::shared().createAndJoinRoom(roomId, jid, callType, joinMode); },
          [](std::shared_ptr<SocketEventsDelegate> d) { SignalServerManager::shared().setSocketEventsDelegate(std::move(d)); }};
}

}  // namespace

std::shared_ptr<VevorWebRtc> VevorWebRtc::make() {
  // shared_from_this() throws unless a shared_ptr already owns the shared channel.
  return make(WebSocketChannel::shared().shared_from_this(), sharedSignalRoom());
}

std::shared_ptr<VevorWebRtc> VevorWebRtc::make(std::shared_ptr<WebSocketChannel> channel, SignalRoom signalRoom) {
  // std::make_shared cannot reach the private constructor. A shared_ptr must own the client, since
  // set-up calls shared_from_this().
  return std::shared_ptr<VevorWebRtc>(new VevorWebRtc(std::move(channel), std::move(signalRoom)));
}

// No delegate is registered here: shared_from_this() does not work until the constructor has
// returned.
VevorWebRtc::VevorWebRtc(std::shared_ptr<WebSocketChannel> channel, SignalRoom signalRoom)
    : channel_(std::move(channel)), signalRoom_(std::move(signalRoom)) {}

// ---- set-up ----

void VevorWebRtc::setDelegate(std::shared_ptr<VevorWebRtcDelegate> newDelegate) {
  // Tested before the move below empties newDelegate. Null clears `delegate` but leaves reportsTo_
  // alone.
  if (newDelegate) reportsTo_ = newDelegate;
  delegate = std::move(newDelegate);
}

void VevorWebRtc::reportDropped() const {
  LogWriter::shared().write("Vevor report dropped: the client has no delegate");
}

// Both delegates are set before the publisher is attached, so the events that follow find this
// client. An ordinary call joins the signalling room only from onRoomCreated; the observer call
// below, given false, can join only by link.
void VevorWebRtc::initWebRTCClient(std::shared_ptr<GroupCallUtils> state) {
  LogWriter::shared().write("Vevor WebRTC Int");
  webRTCQueue = &platform::DispatchQueue::serial("webRTCQueue");
  CallManagerState::shared().setMakeConnectionsOnly(false);
  channel_->delegate = shared_from_this();
  signalRoom_.setSocketEventsDelegate(shared_from_this());
  groupCallUtils = std::move(state);
  if (groupCallUtils) {
    const auto f = groupCallUtils->fields();
    if (f.mCallDirection == CallDirection::Outgoing && f.callUsers && !f.callUsers->empty()) {
      CallParticipantsUtilities::shared().addCallUsers(*f.callUsers);
    }
  }
  peerConnectionDict.clear();
  factory = WebRTCTrackManager::shared().createPeerConnectionFactory();
  initWithSocketObserver(false);
  channel_->attachPublisherForCall(CallManagerState::shared().vevorWebSocketUrl().value_or(""));
}

// A link call on a connected socket joins at once, whatever joinSignalRoom says. Otherwise false
// stops after registering the delegate, while true connects, leaving the join to socketIdCreated,
// or joins with the stored socket id.
void VevorWebRtc::initWithSocketObserver(bool joinSignalRoom) {
  signalRoom_.setSocketEventsDelegate(shared_from_this());
  const bool connected = signalRoom_.isSocketConnected();
  const auto state = callState();
  if (connected && state && state->isJoinedViaLink) {
    const std::string socketId = state->mLocalUserSocketId.value_or("");
    currentSocketId = socketId;
    CallManagerState::shared().setOwnSocketId(socketId);
    const std::string ownJid = CallManagerState::shared().ownJID().value_or("");
    if (ownJid.empty()) {
      LogWriter::shared().write("Vevor link join without an own JID: not joined");
      return;
    }
    // Set before the request: socketRoomJoin would drop an answer delivered before the call below
    // returns.
    isJoinAnswerAwaited = true;
    signalRoom_.createAndJoinRoom(state->mRoomId.value_or(""), ownJid, callTypeText(state), "link");
    return;
  }
  if (!joinSignalRoom) return;
  if (!connected) {
    signalRoom_.connectToSignalServer();
    return;
  }
  // A connected socket with no stored id joins nothing here; socketIdCreated does it when an id
  // comes.
  if (auto id = CallManagerState::shared().ownSocketId()) joinWithSocketId(*id);
}

void VevorWebRtc::socketIdCreated(const std::string& socketId) { joinWithSocketId(socketId); }

void VevorWebRtc::joinWithSocketId(const std::string& socketId) {
  auto& manager = CallManagerState::shared();
  const std::string ownJid = manager.ownJID().value_or("");
  if (ownJid.empty()) {
    LogWriter::shared().write("Vevor socket id without an own JID: not joined");
    return;
  }
  const auto state = callState();
  const std::string roomId = state ? state->mRoomId.value_or("") : "";
  // After a socket loss in a connected call the room is told of the reconnection before the join.
  // With currentSocketId "A" and a new id "B", the message names "A" as old and "B" as new, so
  // currentSocketId may be overwritten only afterwards.
  if (isSignalServerRejoinedCalled) {
    const std::string callType = state && state->mCallType ? toRaw(*state->mCallType) : "";
    callControlManager.sendCallAttendedMessage(socketId, callType, roomId, ownJid);
    // The room control stores the new id as the own socket id before it tells this client, so the
    // id this client joined with is the previous one.
    const std::string oldSocketId = currentSocketId.empty() ? manager.ownSocketId().value_or("") : currentSocketId;
    callControlManager.sendReconnectionSuccessMessage(
        socketId, roomId, oldSocketId, socketId, state && state->mCallType == CallType::Video ? "video" : "audio");
  }
  currentSocketId = socketId;
  manager.setOwnSocketId(socketId);
  // Only an outgoing call opens itself to another join answer here. For an incoming one the flag
  // stays as it was, and socketError is what clears it for a rejoin.
  if (state && state->mCallDirection == CallDirection::Outgoing) didReceivedSocketResponse = false;
  isJoinAnswerAwaited = true;
  signalRoom_.createAndJoinRoom(roomId, ownJid, callTypeText(state), "call");
}

// ---- the signalling room ----

bool VevorWebRtc::answerRefusedCall(const nlohmann::json& answer) {
  auto& manager = CallManagerState::shared();
  const auto tempRoomId = manager.tempRoomId();
  if (!tempRoomId || tempRoomId->empty()) return false;
  // Only a different room name rules the answer out; an answer without a text "room" is taken as
  // the refused call's.
  if (const auto room = textOf(answer, "room"); room && *room != *tempRoomId) return false;
  report(&VevorWebRtcDelegate::endCallAsBusy);
  if (auto row = RealmCallLog::fetch(*tempRoomId))
    callSideEvents().showMissedCallNotification("", row->callType == "audio" ? CallType::Audio : CallType::Video);
  // Answered, with or without its row: the next join answer is no longer this call's.
  manager.setTempRoomId(std::nullopt);
  // Both temporary values are cleared before the next refused call is joined; clearing them
  // afterwards could wipe what that join had set.
  manager.setTempIsGroupCall(false);
  report(&VevorWebRtcDelegate::joinNextEngagedRoom);
  return true;
}

void VevorWebRtc::socketRoomCreated(const nlohmann::json& room) {
  isJoinAnswerAwaited = false;
  // The refused caller left before the busy join arrived: the room was made anew for this device
  // alone. That answers the busy join; the call going on is not concerned.
  if (answerRefusedCall(room)) return;
  const auto state = callState();
  bool ended = false;
  // "Created" means nobody was in the room. That ends a connected call that was rejoining, and an
  // incoming call on its first join. An outgoing call's first join goes on, as does a rejoin
  // before the call was connected: there both halves are false.
  if (state) {
    const bool incoming = state->mCallDirection == CallDirection::Incoming;
    ended = (state->mIsCallConnected && isSignalServerRejoinedCalled) || (incoming && !isSignalServerRejoinedCalled);
  }
  if (ended) {
    LogWriter::shared().write("Vevor signalling room created where one was expected: call ended");
    if (delegate) delegate->onSocketRoomCreatedForIncoming();
    return;
  }
  roomCreatedReaction(room);
}

void VevorWebRtc::roomCreatedReaction(const nlohmann::json& room) {
  if (groupCallUtils) {
    const auto users = groupCallUtils->fields().callUsers;
    if (users && !users->empty()) CallParticipantsUtilities::shared().addCallUsers(*users);
  }
  const auto roomLink = textOf(room, "roomLink");
  const auto id = textOf(room, "id");
  // A link or id the answer lacks leaves the stored value untouched.
  updateCallState([&](Fields& f) {
    if (roomLink) f.mRoomLink = roomLink;
    if (id) f.myId = id;
  });
  if (delegate) delegate->onSocketRoomCreated();
}

// Before the call is connected nothing changes, so the next join still counts as a first one.
// Clearing didReceivedSocketResponse lets the rejoin's answer past the check in socketRoomJoin.
void VevorWebRtc::socketError() {
  const auto state = callState();
  if (state && state->mIsCallConnected) {
    isSignalServerRejoinedCalled = true;
    didReceivedSocketResponse = false;
  }
}

void VevorWebRtc::socketRoomJoin(const nlohmann::json& joinAnswer) {
  if (!isJoinAnswerAwaited) {
    platform::systemLog("Signalling join while no join of ours awaits its answer: dropped");
    return;
  }
  // Lets one join through per reset of the flag, so a repeated answer does not run the steps below
  // twice.
  if (didReceivedSocketResponse) return;
  didReceivedSocketResponse = true;
  isJoinAnswerAwaited = false;
  auto& manager = CallManagerState::shared();

  // Comes before any write, so that the refused call's answer cannot replace the current call's
  // link, id or participants.
  if (answerRefusedCall(joinAnswer)) return;

  // The room holds at most kMaxPublishers members: a longer peer list is cut to that many.
  nlohmann::json room = joinAnswer;
  // The cut is made on the copy and drops entries from the end: two peers over the limit lose the
  // last two. Both participant updates below get the shortened list.
  if (room.is_object()) {
    if (auto peers = room.find("peers"); peers != room.end() && peers->is_array() &&
                                         peers->size() > WebSocketChannel::kMaxPublishers) {
      LogWriter::shared().write("Vevor signalling join with " + std::to_string(peers->size()) +
                                " peers: cut to the room's size");
      peers->erase(peers->begin() + WebSocketChannel::kMaxPublishers, peers->end());
    }
  }

  const auto roomLink = textOf(room, "roomLink");
  const auto id = textOf(room, "id");
  updateCallState([&](Fields& f) {
    if (roomLink) f.mRoomLink = roomLink;
    if (id) f.myId = id;
  });

  // Read after the update above, so the snapshot includes the new link and id.
  const auto state = callState();
  const std::string roomId = state ? state->mRoomId.value_or("") : "";
  const std::string ownJid = manager.ownJID().value_or("");
  auto& tracks = WebRTCTrackManager::shared();
  const bool audioMuted = tracks.isAudioMuted;
  const bool videoMuted = tracks.isVideoMuted;
  // The own mute states go to the room under the socket id this client joined with, then into the
  // own participant entry, so both show the same values.
  callControlManager.sendMuteMessage(currentSocketId, roomId, ownJid, audioMuted);
  callControlManager.sendVideoBlockMessage(currentSocketId, roomId, ownJid, videoMuted);

  auto& participants = CallParticipantsUtilities::shared();
  participants.addOrUpdateParticipant(room);
  participants.updateAudioMuteStatus(ownJid, audioMuted);
  participants.updateVideoMuteStatus(ownJid, videoMuted);
  std::vector<std::string> peers;
  for (const auto& p : participants.updatePeerStatus(room)) {
    if (p.remoteUserJId) peers.push_back(*p.remoteUserJId);
  }

  // Copied because the flag is cleared below, while the last branch still has to tell a rejoin
  // from a first join.
  const bool rejoined = isSignalServerRejoinedCalled;
  if (!rejoined) {
    report(&VevorWebRtcDelegate::initiateRingingTimer);
  } else {
    mergeCallLogUsers(peers, std::nullopt);
    // After a rejoin the mute states of the others are announced again, since they may have
    // changed while the socket was down. An unset state counts as not muted.
    for (const auto& p : participants.callParticipantsArray().value_or(std::vector<CallParticipantsStatus>{})) {
      const std::string jid = p.remoteUserJId.value_or("");
      if (jid == ownJid) continue;
      CallManagerState::notifyMuteStatusUpdated(
          p.isRemoteAudioMuted.value_or(false) ? MuteEvent::ACTION_REMOTE_AUDIO_MUTE : MuteEvent::ACTION_REMOTE_AUDIO_UN_MUTE,
          jid);
      CallManagerState::notifyMuteStatusUpdated(
          p.isRemoteVideoMuted.value_or(false) ? MuteEvent::ACTION_REMOTE_VIDEO_MUTE : MuteEvent::ACTION_REMOTE_VIDEO_UN_MUTE,
          jid);
    }
    isSignalServerRejoinedCalled = false;
  }

  const bool viaLink = state && state->isJoinedViaLink;
  if (viaLink) {
    report(&VevorWebRtcDelegate::callDidAnswered);
    completeLinkJoin();
  } else if (rejoined) {
    // The call goes on in the room it had: it is neither placed nor reported again (no calling
    // payload, no incoming call on the call screen, no "RECEIVED", no ringing timer).
    LogWriter::shared().write("Vevor signalling room rejoined: the call goes on");
  } else if (delegate) {
    // A first join of an existing room gives the same event as a newly created one.
    delegate->onSocketRoomCreated();
  }
}

// Compares the link the call service waits on with the call's own. Waiting on "r1" while the call
// has "r2" reports failure 403; equal links, or both absent, report success. The link data is
// reset either way.
void VevorWebRtc::completeLinkJoin() {
  const auto state = callState();
  const auto waiting = reportsTo_ ? reportsTo_->linkRoomLink() : std::nullopt;
  const auto ours = state ? state->mRoomLink : std::nullopt;
  if (waiting == ours) {
    report(&VevorWebRtcDelegate::completeLinkJoin, true, std::nullopt);
  } else {
    report(&VevorWebRtcDelegate::completeLinkJoin, false, QorError::unexpected("Another Call attended", 403));
  }
  callSideEvents().resetLinkData();
}

void VevorWebRtc::mergeCallLogUsers(const std::vector<std::string>& jids, const std::optional<std::string>& callMode) {
  const auto state = callState();
  if (!state || !state->mRoomId) return;
  const auto row = RealmCallLog::fetch(*state->mRoomId);
  if (!row) return;
  std::string userList;
  if (row->userList) {
    // The stored JIDs and the new ones, each once (stored duplicates go too).
    std::vector<std::string> users = splitText(*row->userList, ',');
    // Stored JIDs come first and keep their order: "a,b,a" merged with b and c gives "a,b,c".
    users.insert(users.end(), jids.begin(), jids.end());
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (auto& u : users) {
      // The set keeps its own copy, so moving u out afterwards is harmless.
      if (seen.insert(u).second) unique.push_back(std::move(u));
    }
    userList = joinText(unique, ",");
  }
  // The row is rebuilt under the same room id from its stored values. The call type comes from the
  // current state, a given callMode replaces the stored one, and a missing call state becomes
  // "MissedCall".
  auto updated = RealmCallLog::makeCallLog(*state->mRoomId, row->fromUser.value_or(""), row->toUser, row->callTime,
                                           row->startTime, 0, RealmCallLog::kCallerDevice, callTypeText(state),
                                           row->callState.value_or("MissedCall"),
                                           callMode ? *callMode : row->callMode.value_or(""), userList,
                                           CallManagerState::shared().groupId());
  CallLogManager::saveCallLog(updated);
}

void VevorWebRtc::socketRoomJoined(const nlohmann::json& participant) {
  const auto jid = textOf(participant, "jid");
  if (!jid || jid->empty()) {
    LogWriter::shared().write("Vevor joined event without a jid: dropped");
    return;
  }
  const auto p = CallParticipantsUtilities::shared().addOrUpdateParticipant(participant);
  // Participants who did not come by link are only recorded; the status event, call type and call
  // log stay as they are.
  if (p.joinMode != "link") return;
  if (auto d = CallManagerState::delegate()) d->onCallStatusUpdated(CALLSTATUS::USER_JOINED, *jid);
  // An unknown video state counts as off, so it cannot turn a voice call into a video call.
  const bool videoOff = p.isRemoteVideoMuted.value_or(true);
  updateCallState([&](Fields& f) {
    // Audio stays Audio only while the joiner's video is off; Audio with video on becomes Video,
    // and a Video call never goes back.
    f.mCallType = f.mCallType == CallType::Audio && videoOff ? CallType::Audio : CallType::Video;
  });
  // Runs after the type change, because the row takes its call type from the call state.
  mergeCallLogUsers({*jid}, std::string("onetomany"));
}

void VevorWebRtc::socketMessageReceived(const nlohmann::json& message) {
  if (!delegate) return;
  // The delegate gets an object even when the payload is missing or of another type; missing texts
  // arrive empty.
  nlohmann::json payload = nlohmann::json::object();
  if (message.is_object()) {
    if (auto it = message.find("payload"); it != message.end() && it->is_object()) payload = *it;
  }
  delegate->didReceiveSocketMessage(textOf(message, "from").value_or(""), textOf(message, "type").value_or(""),
                                    payload, textOf(message, "room").value_or(""));
}

void VevorWebRtc::subscribedToRoom(bool subscribed, const nlohmann::json& details) {
  if (subscribed) return;
  // A failed subscription also ends the wait, so a later "join" is dropped. The call is
  // disconnected only when the details hold both a text "reason" and a text "message".
  isJoinAnswerAwaited = false;
  if (!textOf(details, "reason") || !textOf(details, "message")) return;
  CallManagerState::processCallStatus("", CALLSTATUS::DISCONNECTED);
  callSideEvents().disconnectCall();
}

// ---- the media-server room ----

void VevorWebRtc::onRoomCreated(const std::string& roomId) {
  CallDefaults::setRoomId(roomId);
  // Must precede the join below: joinWithSocketId reads the room id from the call state.
  updateCallState([&](Fields& f) { f.mRoomId = roomId; });
  auto& tracks = WebRTCTrackManager::shared();
  if (groupCallUtils && groupCallUtils->fields().mCallType == CallType::Video) {
    tracks.isVideoMuted = false;
    if (tracks.localVideoTrack) tracks.localVideoTrack->setEnabled(true);
  }
  tracks.isAudioMuted = false;
  if (tracks.localAudioTrack) tracks.localAudioTrack->setEnabled(true);
  signalRoom_.setSocketEventsDelegate(shared_from_this());
  // Joins now only on a live socket with no channel rejoin under way; otherwise the join waits for
  // socketIdCreated after the connect.
  if (signalRoom_.isSocketConnected() && !channel_->isRejoinCalled) {
    if (auto id = CallManagerState::shared().ownSocketId()) joinWithSocketId(*id);
  } else {
    signalRoom_.connectToSignalServer();
  }
}

void VevorWebRtc::leaveRoom() {
  channel_->leaveRoom();
  // The connection is closed but still held; release() lets go of it.
  if (publisherPeerConnection) publisherPeerConnection->close();
}

void VevorWebRtc::release() {
  // Dropping connections and the last report can make other owners let go of this client, which
  // must outlive the lines below.
  auto keepAlive = shared_from_this();
  if (publisherPeerConnection) publisherPeerConnection->close();
  publisherPeerConnection.reset();
  // The connections go before the factory is released.
  clearPeerConnectionDictionary();
  factory.reset();
  if (reconnectionTimer) reconnectionTimer->invalidate();
  reconnectionTimer.reset();
  silentPaths_.clear();
  isSignalServerRejoinedCalled = false;
  isPublisherConnectionLost = false;
  usersToldConnected.clear();
  webRTCQueue = nullptr;
  // Last, when timers, flags and connections are already reset, so whatever the call service does
  // in response meets a finished client.
  report(&VevorWebRtcDelegate::disconnectCallServers);
}

void VevorWebRtc::clearPeerConnectionDictionary() {
  // Records are torn down first and the map emptied after the loop, as erasing inside it would
  // invalidate the iterator.
  for (auto& [key, record] : peerConnectionDict) {
    if (record) tearDown(*record);
  }
  peerConnectionDict.clear();
}

// Unties record and wrapper in both directions. The caller must hold the record throughout, since
// resetting vevorConnection may drop another reference to it. The local copy keeps the wrapper
// alive until its connection is closed and its delegate cleared. A record without a wrapper is
// left as it is.
void VevorWebRtc::tearDown(VevorConnection& record) {
  if (auto client = record.connection) {
    if (client->peerConnection) client->peerConnection->close();
    client->peerConnection.reset();
    client->vevorConnection.reset();
    client->setDelegate(nullptr);
  }
  record.connection.reset();
}

}  // namespace quorvane
