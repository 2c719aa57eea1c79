// CallManager: answering and ending a call (the system call screen's actions, the host's
// disconnect, the ringing time-out), the end and busy messages with their call-log rows, the
// missed-call notice and the delivery of call actions to the host.
#include <chrono>
#include <utility>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/control/call_manager_screen_delegate.h"
#include "calls/control/call_phases.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_state_lock.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "platform/local_notification_presenter.h"
#include "platform/notification_center.h"
#include "platform/system_log.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

constexpr char kUnreadMissedCallCountChanged[] = "updateUnReadMissedCallCount";
constexpr auto kMissedCallNoticeDelay = std::chrono::seconds(1);

// The row of an ended call: the stored row's users, times, state and mode, the end time now.
void saveEndedRow(const std::string& roomId, const std::string& callType) {
  auto& manager = CallManager::shared();
  const auto stored = RealmCallLog::fetch(roomId);
  CallLogManager::saveCallLog(RealmCallLog::makeCallLog(
      roomId, manager.ownJID().value_or(""), stored ? stored->toUser : std::nullopt, stored ? stored->callTime : 0,
      stored ? stored->startTime : 0, callTimestampNow(), RealmCallLog::kCallerDevice, callType,
      stored ? stored->callState.value_or("OutgoingCall") : "OutgoingCall",
      stored ? stored->callMode.value_or("") : "", stored ? stored->userList.value_or("") : "", manager.groupId()));
}

// One more unread missed call (and one more on the badge when asked), posted with the new count.
void countMissedCall(bool raiseBadge) {
  QorDefaults::updateUnreadMissedCallCount([](std::int64_t& count) { ++count; });
  if (raiseBadge) platform::Application::raiseBadgeNumber();
  platform::NotificationCenter::defaultCenter().post(kUnreadMissedCallCountChanged,
                                                     QorDefaults::unreadMissedCallCount());
}

}  // namespace

// ---------------------------------------------------------------- end and busy

void callflow::endCallAndSaveLog() {
  const auto call = serviceCallSnapshot();
  if (call.roomId().empty()) {
    platform::systemLog("Call end without a call: nothing sent or stored");
    return;
  }
  sendOwnCallMessage(&CallControl::sendCallEndMessage, call.messageCallType(), call.roomId());
  saveEndedRow(call.roomId(), call.logCallType());
  CallFloors::system().syncCallLogs();
}

void callflow::endCallAsBusy() {
  const auto tempRoomId = CallManager::shared().tempRoomId();
  if (!tempRoomId || tempRoomId->empty()) {
    platform::systemLog("Busy end without a second call: nothing sent or stored");
    return;
  }
  const auto call = serviceCallSnapshot();
  sendOwnCallMessage(&CallControl::sendEngagedMessage, call.messageCallType(), *tempRoomId);
  // The refused call's row keeps its own type.
  const auto stored = RealmCallLog::fetch(*tempRoomId);
  saveEndedRow(*tempRoomId, stored && stored->callType ? *stored->callType : call.logCallType());
}

// ---------------------------------------------------------------- missed-call notice

void callflow::showLocalNotification(const std::string& text, CallType callType) {
  auto& manager = CallManager::shared();
  const bool video = callType == CallType::Video;
  const std::string typeText = video ? "video call" : "audio call";
  const auto tempRoomId = manager.tempRoomId();
  const bool group = tempRoomId ? manager.tempIsGroupCall()
                                : CallParticipantsUtilities::shared().getCallUsersList().size() >= 2;

  if (platform::Application::state() != QorApplicationState::active) {
    QorLocalNotification notice;
    notice.title = QorDefaults::hideNotificationContent() ? QorDefaults::appName() : manager.nameString();
    notice.body = std::string("You missed") + (!video && !group ? " an " : " a ") + (group ? "group " : "") +
                  typeText + text;
    notice.badge = platform::Application::badgeNumber() + 1;
    notice.threadIdentifier = "media-call";
    countMissedCall(false);
    if (!QorConstants::isLoaclNotificationEnabled()) return;
    const std::string roomId = serviceCallSnapshot().roomId();
    notice.identifier = roomId.empty() ? "#missed_call" : roomId;
    platform::DispatchQueue::main().asyncAfter(kMissedCallNoticeDelay, [notice] {
      if (!platform::LocalNotificationPresenter::present(notice))
        platform::systemLog("Missed-call notice dropped: no local notification presenter");
    });
    return;
  }
  countMissedCall(true);
  if (!QorConstants::isLoaclNotificationEnabled()) return;
  auto users = CallParticipantsUtilities::shared().getCallUsersList();
  if (users.empty()) users = {""};
  onMainQueue([typeText, users] {
    if (auto d = CallManager::missedCallNotificationDelegate()) d->onMissedCall(false, "", std::string(), typeText, users);
  });
}

// ---------------------------------------------------------------- call actions

void callflow::notifyCallAction(CallAction action, const std::string& userId, std::shared_ptr<VideoTrack> track) {
  LogWriter::shared().write("Call Action : " + userId + " CallAction : " + caseName(action));
  onMainQueue([action, userId] {
    if (auto d = CallManager::onCallStatusDelegate()) d->onCallAction(action, userId);
  });
  if (action == CallAction::ACTION_VIDEO_CALL_CONVERSION) return CallManager::videoCallConversionPermission(userId);
  if (action == CallAction::ACTION_VIDEO_CALL_CONVERSION_ACCEPTED) {
    onMainQueue([action, userId] {
      if (CallManager::shared().isCancelRequest()) return;
      if (auto d = CallManager::delegate()) d->onCallAction(action, userId);
    });
    return;
  }
  CallManager::shared().setIsUserCancelRequest(action == CallAction::CHANGE_TO_AUDIO_CALL);
  platform::DispatchQueue::main().async([action, userId, track = std::move(track)] {
    if (auto d = CallManager::delegate()) d->onCallAction(action, userId);
    if (!track) return;
    if (auto d = CallManager::delegate()) d->onRemoteVideoTrackAdded(userId, track);
  });
}

// ---------------------------------------------------------------- answer

void callflow::callDidAnswered() {
  auto& manager = CallManager::shared();
  manager.setMakeConnectionsOnly(false);
  const auto call = serviceCallSnapshot();
  const bool audio = call.state && call.fields.mCallType == CallType::Audio;
  const bool granted = audio ? CallFloors::permissions().recordPermission() == QorRecordPermission::granted
                             : CallFloors::permissions().cameraAuthorization() == QorAuthorizationStatus::authorized;
  if (!granted) return notifyCallAction(CallAction::INCOMING_ACTION_PERMISSION_DENIED, "");
  if (call.roomId().empty()) {
    platform::systemLog("Call answered without a call: nothing to answer");
    return;
  }
  const auto current = manager.groupCallUtils();
  if (current && current->fields().isJoinedViaLink) {
    // A call joined by link is shown without the call screen's presentation, which sets call
    // control as the screen's delegate: its actions and audio work must reach call control.
    CallFloors::system().setCallKitDelegate(CallManagerScreenDelegate::shared());
    CallFloors::system().reportOutgoingCall(manager.nameString());
  }
  CallManager::processCallStatus("", CALLSTATUS::ATTENDED);
  sendOwnCallMessage(&CallControl::sendCallAttendedMessage, call.messageCallType(), call.roomId());
  const double startTime = callTimestampNow();
  const auto stored = RealmCallLog::fetch(call.roomId());
  CallLogManager::saveCallLog(RealmCallLog::makeCallLog(
      call.roomId(), manager.ownJID().value_or(""), stored ? stored->toUser : std::nullopt,
      stored ? stored->callTime : 0, startTime, 0, RealmCallLog::kCallerDevice, call.logCallType(), "IncomingCall",
      stored ? stored->callMode.value_or("") : "", stored ? stored->userList.value_or("") : "", manager.groupId()));
  CallFloors::service().initWebRtcClient();
  // The step sets the answer flag, also for a call joined by link (whose phase stays idle).
  callphases::enter(call.state, CallPhaseEvent::answered);
}

// ---------------------------------------------------------------- end

void callflow::callDidFailed() {
  const auto call = serviceCallSnapshot();
  const std::string roomId = call.roomId();
  bool timedOut = false;
  {
    std::lock_guard lock(callStateMutex());
    auto& statics = callManagerStatics();
    if (!roomId.empty() && statics.endedRoomId == roomId) {
      platform::systemLog("Call end for a call already ended: ignored");
      return;
    }
    if (!roomId.empty()) statics.endedRoomId = roomId;
  }
  if (!roomId.empty() && call.fields.mCallDirection) {
    const std::string type = call.messageCallType();
    if (*call.fields.mCallDirection == CallDirection::Outgoing) {
      sendOwnCallMessage(&CallControl::sendCallEndMessage, type, roomId);
      {
        std::lock_guard lock(callStateMutex());
        timedOut = std::exchange(callManagerStatics().isOutgoingRingingTimedOut, false);
      }
      if (!timedOut) {
        CallManager::processCallStatus("", CALLSTATUS::DISCONNECTED);
        notifyCallAction(CallAction::ACTION_LOCAL_HANGUP, "");
      }
    } else {
      {
        std::lock_guard lock(callStateMutex());
        timedOut = std::exchange(callManagerStatics().isIncomingRingingTimedOut, false);
      }
      if (call.fields.mIsCallAttended) {
        sendOwnCallMessage(&CallControl::sendCallEndMessage, type, roomId);
      } else if (!timedOut) {
        sendOwnCallMessage(&CallControl::sendBusyMessage, type, roomId);
      }
      CallManager::processCallStatus("", CALLSTATUS::DISCONNECTED);
      notifyCallAction(CallAction::ACTION_LOCAL_HANGUP, "");
      CallManager::processCallStatus("", CALLSTATUS::DISCONNECTED);
    }
  } else if (roomId.empty()) {
    // The teardown dropped the call's state before its end action came (a ring-out, a lost
    // connection): its time-out flags are spent; the next call must not read them.
    callphases::clearTimeOutFlags();
  }
  CallManager::invalidateRingingTimer();
  CallFloors::service().destroyResources(false);
}

// The end runs on the main queue like the rest of the call flow (the signalling client, the
// media-server channel and the media client live there): a host's thread queues it and returns.
void CallManager::disconnectCall() {
  onMainQueue([] {
    CallFloors::audio().clearAudioManagerDelegate();
    callflow::endCallAndSaveLog();
    CallFloors::service().destroyResources(false);
  });
}

// ---------------------------------------------------------------- ringing time-out

void callflow::handleRingingTimeout() {
  CallFloors::audio().stopPlayingTone();
  auto& participants = CallParticipantsUtilities::shared();
  const auto connected = participants.getCallConnectedUsersList();
  const auto call = serviceCallSnapshot();
  const bool callConnected = call.state && call.fields.mIsCallConnected;
  if (!connected.empty() && callConnected) {
    if (connected.size() < participants.getCallUsersList().size()) participants.removeUnconnectedParticipants();
    return;
  }
  // Answered (here, or by a callee: the caller's phase moves only when the media comes up).
  const auto attended = participants.getCallAttendedUsersList();
  const bool answered = call.state && (call.fields.phase == CallPhase::connecting || !attended.empty());
  if (!callConnected && answered) {
    // Answered, the media not up yet: no ring-out (no time-out flag, no missed-call notice). The
    // media gets one more ringing time from here; the media client ends the attempt first when its
    // own connection fails. Then the connection could not be made: CALL_TIME_OUT about each
    // participant who answered (each other participant, when the answer was this device's), and
    // the call ends.
    bool extended = false;
    {
      std::lock_guard lock(callStateMutex());
      extended = std::exchange(callManagerStatics().mediaWaitExtended, true);
    }
    if (!extended) {
      LogWriter::shared().write("Call answered, its media not up at the ringing time-out: waited for once more");
      CallManager::initiateRingingTimer();
      return;
    }
    LogWriter::shared().write("Call answered, its media never up: the call ends");
    const std::string own = CallManager::shared().ownJID().value_or("");
    for (const auto& user : attended.empty() ? participants.getCallUsersList() : attended) {
      if (!user.empty() && user != own) CallManager::processCallStatus(user, CALLSTATUS::CALL_TIME_OUT);
    }
    CallManager::disconnectCall();
    return;
  }
  const bool outgoing = call.state && call.fields.mCallDirection == CallDirection::Outgoing;
  if (!callConnected) {
    {
      std::lock_guard lock(callStateMutex());
      (outgoing ? callManagerStatics().isOutgoingRingingTimedOut : callManagerStatics().isIncomingRingingTimedOut) =
          true;
    }
    if (!outgoing)
      showLocalNotification("", call.state && call.fields.mCallType == CallType::Video ? CallType::Video
                                                                                       : CallType::Audio);
  }
  participants.removeUnconnectedParticipants();
  CallManager::disconnectCall();
}

}  // namespace quorvane
