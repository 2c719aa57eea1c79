// CallManager: the in-call actions (microphone and own video off and on, hold and resume, the
// switch between a voice and a video call, the camera) and the queries about mute state and
// participants. The actions run on the main queue: a host call is queued there (the call screen's
// actions and the permission answers arrive there), so the track manager, whose tracks and
// capture are confined to the main queue, is only touched there.
#include <utility>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/control/call_phases.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_state_lock.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "platform/dispatch.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"

namespace quorvane {

namespace {

const char* text(bool b) { return b ? "true" : "false"; }

CallParticipantsUtilities& participants() { return CallParticipantsUtilities::shared(); }
WebRTCTrackManager& tracks() { return WebRTCTrackManager::shared(); }

// The arguments every in-call message carries: own socket id, the call's room id, own JID.
struct MessageArguments {
  std::string from;
  std::string callType;  // "audio", "video" or ""
  std::string roomId;
  std::string ownJid;
};
MessageArguments messageArguments() {
  const auto call = serviceCallSnapshot();
  auto& manager = CallManager::shared();
  return {manager.ownSocketId().value_or(""), call.messageCallType(), call.roomId(), manager.ownJID().value_or("")};
}

bool isVideoCall() {
  const auto call = serviceCallSnapshot();
  return call.state && call.fields.mCallType == CallType::Video;
}

// The microphone off (true) or on, as the call screen and the host ask for it.
void setLocalAudioMuted(bool muted) {
  auto& manager = CallManager::shared();
  manager.setIsMicMuted(muted);
  const auto args = messageArguments();
  participants().updateAudioMuteStatus(args.ownJid, muted);
  auto& local = tracks();
  local.isAudioMuted = muted;
  if (const auto& track = local.localAudioTrack) {
    if (!muted || track->isEnabled()) track->setEnabled(!muted);
  }
  manager.callControlManager().sendMuteMessage(args.from, args.roomId, args.ownJid, muted);
  CallManager::notifyMuteStatusUpdated(muted ? MuteEvent::ACTION_LOCAL_AUDIO_MUTE : MuteEvent::ACTION_LOCAL_AUDIO_UN_MUTE,
                                       args.ownJid);
}

// The body of muteVideo (the video-switch operations use it too).
void setLocalVideoMuted(bool muted) {
  LogWriter::shared().write(std::string("Mute Video : ") + text(muted));
  auto& manager = CallManager::shared();
  const auto ownJid = manager.ownJID();
  if (!ownJid) return;
  auto& local = tracks();
  if (muted) {
    local.stopCapture();
    local.isVideoMuted = true;
    if (local.localVideoTrack && local.localVideoTrack->isEnabled()) local.localVideoTrack->setEnabled(false);
  } else {
    local.startCapture();
    local.isVideoMuted = false;
    if (local.localVideoTrack) local.localVideoTrack->setEnabled(true);
  }
  const auto args = messageArguments();
  manager.callControlManager().sendVideoBlockMessage(args.from, args.roomId, args.ownJid, muted);

  // The call-log row of a connected call follows the call's type.
  const auto call = serviceCallSnapshot();
  if (call.state && call.fields.mIsCallConnected) {
    if (const auto stored = RealmCallLog::fetch(call.roomId())) {
      CallLogManager::saveCallLog(RealmCallLog::makeCallLog(
          call.roomId(), *ownJid, stored->toUser, stored->callTime, stored->startTime, stored->endTime, "ios",
          call.logCallType(), stored->callState.value_or("MissedCall"), stored->callMode.value_or(""),
          stored->userList.value_or(""), manager.groupId()));
    }
  }
  participants().updateVideoMuteStatus(*ownJid, muted);
  CallFloors::service().disableVideo();
}

// The own publisher offered again (so that a new local video track is sent).
void renegotiatePublisher() {
  CallFloors::service().renegotiatePublisher(WebSocketChannel::shared().publisherHandleID.value_or(0));
}

void sendVideoConversionMessage(bool isRequest) {
  const auto args = messageArguments();
  CallManager::shared().callControlManager().sendVideoConversionMessage(args.from, args.callType, args.roomId,
                                                                        args.ownJid, isRequest);
}

// The answer to the other side's switch request: its video counts as muted until its new track
// arrives (accepted), or stays unmuted (declined).
void sendVideoConversionResponse(bool isAccepted) {
  const auto connected = participants().getCallConnectedUsersList();
  if (!connected.empty()) participants().updateVideoMuteStatus(connected.front(), isAccepted);
  const auto args = messageArguments();
  CallManager::shared().callControlManager().sendVideoConversionResponseMessage(args.from, args.callType,
                                                                                args.roomId, args.ownJid, isAccepted);
}

// Hold (true) or resume: the local video of a video call is disabled, or enabled again unless it
// is muted.
void setCallHeld(bool held) {
  CallManager::shared().setIsCallHolded(held);
  callphases::enter(callservicestate::current(), held ? CallPhaseEvent::held : CallPhaseEvent::resumed);
  CallManager::processCallStatus("", held ? CALLSTATUS::ON_HOLD : CALLSTATUS::ON_RESUME);
  const auto args = messageArguments();
  CallManager::shared().callControlManager().sendHoldMessage(args.from, args.roomId, args.ownJid, held);
  participants().updateParticipantStatus(args.ownJid, held ? CALLSTATUS::ON_HOLD : CALLSTATUS::CONNECTED);
  if (!isVideoCall() || (!held && tracks().isVideoMuted)) return;
  if (const auto& track = tracks().localVideoTrack) track->setEnabled(!held);
}

}  // namespace

// ---------------------------------------------------------------- microphone

void CallManager::muteAudio(bool muted) {
  onMainQueue([muted] {
    LogWriter::shared().write(std::string("Mute Audio : ") + text(muted));
    const auto ownJid = shared().ownJID();
    if (!ownJid) return;
    participants().updateAudioMuteStatus(*ownJid, muted);
    tracks().isAudioMuted = muted;
    setLocalAudioMuted(muted);
  });
}

void CallManager::muteLocalAudio() {
  onMainQueue([] { setLocalAudioMuted(true); });
}

void CallManager::unmuteLocalAudio() {
  onMainQueue([] { setLocalAudioMuted(false); });
}

// ---------------------------------------------------------------- own video and camera

void CallManager::muteVideo(bool muted) {
  onMainQueue([muted] { setLocalVideoMuted(muted); });
}

void CallManager::enableVideo() {
  onMainQueue([] {
    if (participants().getRemoteVideoTrack(shared().ownJID().value_or(""))) return setLocalVideoMuted(false);
    setCallType(CallType::Video);
    if (CallFloors::service().hasMediaClient()) renegotiatePublisher();
  });
}

void CallManager::disableVideo() {
  onMainQueue([] {
    auto& local = tracks();
    local.stopCapture();
    if (local.localVideoTrack) local.localVideoTrack->setEnabled(false);
  });
}

void CallManager::switchCamera() {
  onMainQueue([] {
    const auto controller = tracks().capturerController;
    if (!controller) return;
    controller->usingFrontCamera = !controller->usingFrontCamera;
    controller->startCapture();
  });
}

void CallManager::setVideoWidthHeightAdjuster(std::shared_ptr<VideoWidthHeightAdjuster> adjuster) {
  onMainQueue([adjuster = std::move(adjuster)] { tracks().videoWidthHeightAdjuster = adjuster; });
}

// ---------------------------------------------------------------- hold

void CallManager::holdCall() {
  onMainQueue([] { setCallHeld(true); });
}

void CallManager::resumeCall() {
  onMainQueue([] { setCallHeld(false); });
}

// ---------------------------------------------------------------- switch between voice and video

void CallManager::requestVideoCallSwitch(std::function<void(bool)> onCompletion) {
  onMainQueue([onCompletion = std::move(onCompletion)] {
    shared().setIsCancelRequest(false);
    shared().setIsUserCancelRequest(false);
    // The completion is queued, so it comes after a refusal's alert.
    const auto complete = [onCompletion](bool done) {
      platform::DispatchQueue::main().async([onCompletion, done] {
        if (onCompletion) onCompletion(done);
      });
    };
    callflow::checkMicrophoneAndCameraPermission([complete](bool, bool camera) {
      if (!camera) return complete(false);
      if (participants().getAvailableCallUsersList().size() > 1) {
        setLocalVideoMuted(false);
      } else {
        sendVideoConversionMessage(true);
      }
      complete(true);
    });
  });
}

void CallManager::cancelVideoCallSwitch() {
  onMainQueue([] {
    shared().setIsCancelRequest(true);
    setLocalVideoMuted(true);
    setCallType(CallType::Audio);
    sendVideoConversionMessage(false);
  });
}

void CallManager::acceptVideoCallSwitchRequest() {
  onMainQueue([] {
    if (!tracks().localVideoTrack && CallFloors::service().hasMediaClient()) renegotiatePublisher();
    setCallType(CallType::Video);
    sendVideoConversionResponse(true);
  });
}

void CallManager::declineVideoCallSwitchRequest() {
  onMainQueue([] { sendVideoConversionResponse(false); });
}

void CallManager::videoCallConversionPermission(const std::string& userId) {
  onMainQueue([userId] {
    callflow::checkMicrophoneAndCameraPermission([userId](bool microphone, bool camera) {
      if (microphone && camera) {
        platform::DispatchQueue::main().async([userId] {
          shared().setIsUserCancelRequest(false);
          if (auto d = delegate()) d->onCallAction(CallAction::ACTION_VIDEO_CALL_CONVERSION, userId);
        });
        return;
      }
      // After the permission alert the requester hears the request declined, rather than waiting
      // for an answer that would never come.
      platform::DispatchQueue::main().async([] { sendVideoConversionResponse(false); });
    });
  });
}

// ---------------------------------------------------------------- queries

bool CallManager::checkIsUserCanceled() { return shared().isUserCancelRequest(); }

bool CallManager::isCallConversionRequestAvailable() {
  const auto state = shared().groupCallUtils();
  return state && state->fields().isCallConversionRequestAvailable;
}

bool CallManager::getMuteStatus(const std::string& jid, bool isAudioStatus) {
  return isAudioStatus ? participants().getAudioMuteStatus(jid) : participants().getVideoMuteStatus(jid);
}

bool CallManager::isAudioMuted() { return tracks().isAudioMuted; }

std::vector<std::string> CallManager::getAllCallUsersList() {
  std::vector<std::string> jids;
  if (const auto list = participants().callParticipantsArray()) {
    jids.reserve(list->size());
    for (const auto& participant : *list) jids.push_back(participant.remoteUserJId.value_or(""));
  }
  return jids;
}

}  // namespace quorvane
