// The call service's reactions to the peers' call messages (the signalling "message" events the
// media-server client hands over).
#include <algorithm>
#include <chrono>
#include <cmath>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_phase.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_side_events.h"
#include "calls/state/group_call_utils.h"
#include "calls/state/signal_message_type.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "quorvane/call_manager.h"

namespace quorvane {

namespace {

using Json = nlohmann::json;

std::optional<bool> flagAt(const Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string userJidOf(const Json& payload) {
  if (!payload.is_object()) return "";
  const auto it = payload.find("userJid");
  return it != payload.end() && it->is_string() ? it->get<std::string>() : "";
}

// "isHold": a whole JSON number as it is, a Boolean as 1 or 0; anything else is absent.
std::optional<std::int64_t> holdAt(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find("isHold");
  if (it == payload.end()) return std::nullopt;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? std::nullopt
                                                     : std::optional<std::int64_t>(static_cast<std::int64_t>(v));
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

const std::string kMissedCall = "MissedCall";

std::string ownJid() { return CallManager::shared().ownJID().value_or(""); }
}  // namespace

std::optional<std::string> WebRtcCallService::endUnstartedRow(const std::string& roomId, const std::string& userJid,
                                                              const std::string& missingState) {
  const auto stored = RealmCallLog::fetch(roomId);
  if (!stored || stored->startTime != 0) return std::nullopt;
  const std::string callState = stored->callState.value_or(missingState);
  saveRow({.callId = roomId,
           .fromUser = ownJid(),
           .toUser = userJid,
           .callTime = stored->callTime,
           .startTime = stored->startTime,
           .endTime = callTimestampNow(),
           .callState = callState,
           .callMode = stored->callMode.value_or(""),
           .userList = stored->userList.value_or("")});
  return callState;
}

void WebRtcCallService::didReceiveSocketMessage(const std::string& from, const std::string& eventType,
                                                const nlohmann::json& payload, const std::string& room) {
  const auto type = fromRaw<SignalMessageType>(eventType);
  const std::string userJid = userJidOf(payload);
  // The payload stays out of the log: it carries JIDs and, for some types, call links.
  LogWriter::shared().write("WebrtcCallService Socket didReceive Message from : " + from +
                            ", eventType : " + eventType + ", room : " + room);
  const auto state = groupCallUtils();
  const auto roomId = state ? state->fields().mRoomId : std::nullopt;
  if (!roomId || *roomId != room || !type) return;

  auto& participants = CallParticipantsUtilities::shared();
  switch (*type) {
    case SignalMessageType::ATTENDED:
      return attended(room, userJid);
    case SignalMessageType::AUDIO_MUTE:
      if (const auto muted = flagAt(payload, "isMute")) {
        participants.updateAudioMuteStatus(userJid, *muted);
        CallManager::notifyMuteStatusUpdated(
            *muted ? MuteEvent::ACTION_REMOTE_AUDIO_MUTE : MuteEvent::ACTION_REMOTE_AUDIO_UN_MUTE, userJid);
      }
      return;
    case SignalMessageType::BUSY:
      return busy(room, userJid);
    case SignalMessageType::ENDED:
      return ended(room, userJid);
    case SignalMessageType::RECEIVED:
      participants.updateCallStatus(userJid, CALLSTATUS::RINGING);
      CallManager::processCallStatus(userJid, CALLSTATUS::RINGING);
      return;
    case SignalMessageType::ENGAGED:
      return engaged(room, userJid);
    case SignalMessageType::exit:
      CallFloors::audio().stopPlayingTone();
      return;
    case SignalMessageType::SOCKET_RECONNECT:
      CallManager::processCallStatus(userJid, CALLSTATUS::RECONNECTED);
      return;
    case SignalMessageType::VIDEO_MUTE:
      return videoMute(userJid, payload);
    case SignalMessageType::CALL_STATUS:
      if (const auto hold = holdAt(payload)) {
        participants.updateCallStatus(userJid, *hold == 1 ? CALLSTATUS::ON_HOLD : CALLSTATUS::CONNECTED);
        CallManager::processCallStatus(userJid, *hold == 1 ? CALLSTATUS::ON_HOLD : CALLSTATUS::ON_RESUME);
      }
      return;
    case SignalMessageType::CALL_CONVERSION:
      if (const auto request = flagAt(payload, "isRequest")) {
        if (*request) {
          state->update([](GroupCallUtils::Fields& f) { f.isCallConversionRequestAvailable = true; });
          callflow::notifyCallAction(CallAction::ACTION_VIDEO_CALL_CONVERSION, userJid);
        } else {
          disableVideo();
        }
      }
      return;
    case SignalMessageType::CALL_CONVERSION_RESPONSE:
      return callConversionResponse(room, userJid, payload);
    case SignalMessageType::offer:
    case SignalMessageType::answer:
    case SignalMessageType::candidate:
    case SignalMessageType::PING:
    case SignalMessageType::isHold:
    case SignalMessageType::PONG:
    case SignalMessageType::CALL_CONNECTION:
    case SignalMessageType::CALL_CONNECTION_ACK:
      return;
  }
}

void WebRtcCallService::attended(const std::string& roomId, const std::string& userJid) {
  // A participant whose media is up (or on hold) sends "ATTENDED" again when their signalling
  // rejoins: an answered participant's status is never set back by it.
  auto& participants = CallParticipantsUtilities::shared();
  const auto now = participants.getCallStatus(userJid);
  if (now != toRaw(CALLSTATUS::CONNECTED) && now != toRaw(CALLSTATUS::ON_HOLD))
    participants.updateCallStatus(userJid, CALLSTATUS::ATTENDED);
  CallFloors::audio().stopPlayingTone();
  const auto call = serviceCallSnapshot();
  const auto direction = CallManager::getCallDirection();
  const auto stored = RealmCallLog::fetch(roomId);
  if ((call.fields.mIsCallConnected || direction == CallDirection::Outgoing) && stored && stored->startTime == 0) {
    saveRow(
        {.callId = roomId,
         .fromUser = ownJid(),
         .toUser = userJid,
         .callTime = stored->callTime,
         .startTime = callTimestampNow(),
         .callState = toRaw(direction == CallDirection::Incoming ? CallState::IncomingCall : CallState::OutgoingCall),
         .callMode = stored->callMode.value_or(""),
         .userList = stored->userList.value_or("")});
  }
  if (userJid == ownJid()) destroyResourcesKeepingRoom();
}

void WebRtcCallService::busy(const std::string& roomId, const std::string& userJid) {
  if (userJid == ownJid()) return destroyResourcesKeepingRoom();
  if (endUnstartedRow(roomId, userJid, kMissedCall) == kMissedCall && allCallUsersCount() == 1)
    callSideEvents().showMissedCallNotification("", CallManager::getCallType());
  CallParticipantsUtilities::shared().removeParticipant(userJid);
  if (allCallUsersCount() == 1) {
    CallManager::invalidateRingingTimer();
    destroyResources(false);
  }
  callflow::notifyCallAction(CallAction::ACTION_REMOTE_BUSY, userJid);
}

void WebRtcCallService::ended(const std::string& roomId, const std::string& userJid) {
  // While this side's own media is lost (the call is reconnecting) an end message is the peer's
  // library giving up on the same lost connection (its reconnection timer ran out first): it is
  // told as the lost connection this side's own timer would have told, never as a hang-up. So is
  // one that comes while this side's own attempt, in a call that never had media, has waited for
  // its path long past what a working path takes (a relay that cannot be reached): the peer's
  // attempt failed first, and this side's would end the same way.
  const auto callFields = serviceCallSnapshot().fields;
  const bool reconnecting = callFields.phase == CallPhase::reconnecting;
  const bool attemptFailing = callFields.isOwnAttemptFailing(std::chrono::steady_clock::now());
  const bool connectionLost = reconnecting || attemptFailing;
  if (connectionLost)
    LogWriter::shared().write("WebrtcCallService end message while " +
                              std::string(reconnecting ? "reconnecting" : "the own connection's attempt fails") +
                              ", room : " + roomId + ": told as the lost connection");
  CallFloors::audio().stopPlayingTone();
  const auto stored = RealmCallLog::fetch(roomId);
  const std::string callState = stored ? stored->callState.value_or(kMissedCall) : kMissedCall;
  const std::string callMode = stored ? stored->callMode.value_or("") : "";
  const std::string userList = stored ? stored->userList.value_or("") : "";
  const double callTime = stored ? stored->callTime : 0;
  // The caller's own row of a call nobody answered closes here as on BUSY: a callee's end (its own
  // ring-out) can come before the caller's time-out, which then finds no call left to close. The
  // caller missed nothing, so only a callee is told of a missed call.
  const bool caller = CallManager::getCallDirection() == CallDirection::Outgoing;
  if (!stored || stored->startTime != 0 || caller) {
    saveRow({.callId = roomId,
             .fromUser = ownJid(),
             .toUser = userJid,
             .callTime = callTime,
             .startTime = stored ? stored->startTime : 0,
             .endTime = callTimestampNow(),
             .callState = callState,
             .callMode = callMode,
             .userList = userList});
  } else {
    saveRow({.callId = roomId,
             .fromUser = ownJid(),
             .toUser = userJid,
             .callTime = callTime,
             .callState = callState,
             .callMode = callMode,
             .userList = userList});
    callSideEvents().showMissedCallNotification("", CallManager::getCallType());
  }
  auto& participants = CallParticipantsUtilities::shared();
  const auto listed = participants.callParticipantsArray();
  const bool wasListed = listed && std::any_of(listed->begin(), listed->end(), [&](const auto& p) {
                           return p.remoteUserJId == userJid;
                         });
  participants.removeParticipant(userJid);
  const auto call = serviceCallSnapshot();
  const bool callerEnded = call.fields.mCallerJid && *call.fields.mCallerJid == userJid;
  const bool connected = call.fields.mIsCallConnected;
  bool over = false;
  if (allCallUsersCount() == 1) {
    over = true;
  } else if (callerEnded && participants.getCallAttendedUsersList().empty() && !connected) {
    over = true;
  } else if (connected && participants.getRingingStatusUserList().empty() &&
             participants.getCallAttendedUsersList().empty()) {
    over = true;
  }
  if (connectionLost) {
    // As the reconnection timer ends a call: CALL_TIME_OUT about the sender, then the teardown that
    // reports the call DISCONNECTED, sends the end message and closes the row. A sender the media
    // server's leave took off the list already was told lost then.
    if (wasListed) CallManager::processCallStatus(userJid, CALLSTATUS::CALL_TIME_OUT);
    if (over) {
      CallManager::invalidateRingingTimer();
      destroyResources();
    }
    WebRTCTrackManager::shared().triggerAdaptiveResolution();
    return;
  }
  if (over) {
    CallManager::invalidateRingingTimer();
    destroyResources(false);
  }
  WebRTCTrackManager::shared().triggerAdaptiveResolution();
  CallManager::processCallStatus(userJid, CALLSTATUS::DISCONNECTED);
}

void WebRtcCallService::engaged(const std::string& roomId, const std::string& userJid) {
  endUnstartedRow(roomId, userJid, "");
  auto& participants = CallParticipantsUtilities::shared();
  participants.removeParticipant(userJid);
  if (participants.getCallUsersList().empty()) {
    CallManager::invalidateRingingTimer();
    destroyResources(false);
  }
  callflow::notifyCallAction(CallAction::ACTION_REMOTE_ENGAGED, userJid);
  CallFloors::audio().stopPlayingTone();
}

void WebRtcCallService::videoMute(const std::string& userJid, const nlohmann::json& payload) {
  auto& participants = CallParticipantsUtilities::shared();
  const bool wasMuted = participants.getVideoMuteStatus(userJid);
  const auto muted = flagAt(payload, "isMute");
  if (!muted) return;
  participants.updateVideoMuteStatus(userJid, *muted);
  CallManager::notifyMuteStatusUpdated(
      *muted ? MuteEvent::ACTION_REMOTE_VIDEO_MUTE : MuteEvent::ACTION_REMOTE_VIDEO_UN_MUTE, userJid);
  if (*muted != wasMuted) disableVideo();
}

void WebRtcCallService::callConversionResponse(const std::string& roomId, const std::string& userJid,
                                               const nlohmann::json& payload) {
  const auto stored = RealmCallLog::fetch(roomId);
  saveRow({.callId = roomId,
           .fromUser = ownJid(),
           .toUser = userJid,
           .callTime = stored ? stored->callTime : 0,
           .startTime = stored ? stored->startTime : 0,
           .endTime = stored ? stored->endTime : 0,
           .callState = stored ? stored->callState.value_or(kMissedCall) : kMissedCall,
           .callMode = stored ? stored->callMode.value_or("") : "",
           .userList = stored ? stored->userList.value_or("") : ""});
  if (const auto accepted = flagAt(payload, "isRequest")) {
    if (*accepted) {
      if (!WebRTCTrackManager::shared().localVideoTrack) {
        if (const auto client = vevorWebRtc()) client->renegotiatePublisher();
      }
      CallParticipantsUtilities::shared().updateVideoMuteStatus(userJid, false);
    }
    callflow::notifyCallAction(*accepted ? CallAction::ACTION_VIDEO_CALL_CONVERSION_ACCEPTED
                                            : CallAction::ACTION_VIDEO_CALL_CONVERSION_REJECTED,
                                  userJid);
  }
  if (const auto state = groupCallUtils())
    state->update([](GroupCallUtils::Fields& f) { f.isCallConversionRequestAvailable = false; });
}

}  // namespace quorvane
