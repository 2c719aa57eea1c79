// CallManager: the permission gates and their alerts, the incoming call's check and report to the
// system call screen, the call screen's presentation and the name shown for a call.
#include <algorithm>
#include <utility>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_state_lock.h"
#include "core/log_writer.h"
#include "platform/call_ui_host.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"
#include "quorvane/qor_defaults.h"
#include "calls/control/call_manager_screen_delegate.h"

namespace quorvane {

namespace {

using RecordPermission = QorRecordPermission;
using CameraAuthorization = QorAuthorizationStatus;

// The alert texts are chosen by which permission is lacking; showPermissionAlert holds the table
// of cases.
constexpr char kAudioAlert[] = "Audio Permissions are needed for calling. Please enable it in Settings of iPhone";
constexpr char kVideoAlert[] = "Video Permissions are needed for calling. Please enable it in Settings of iPhone";
constexpr char kAudioVideoAlert[] =
    "Audio and Video Permissions are needed for calling. Please enable it in Settings of iPhone";
constexpr char kRejectedForPermission[] =
    ". Please enable permission in App Settings to help you connect with your friends.";
constexpr char kDefaultCallName[] = "Quorvane Call";

const char* text(bool b) { return b ? "true" : "false"; }

// A permission answer may come on any queue; the gates go on on the main queue.
std::function<void(bool)> onMain(std::function<void(bool)> next) {
  // The answer is carried in a second closure with its own copy of next, so the step still exists
  // when the main queue gets to it.
  return [next = std::move(next)](bool granted) { onMainQueue([next, granted] { next(granted); }); };
}

// The camera after a granted microphone: (true, camera granted).
void cameraStep(const std::function<void(bool, bool)>& done) {
  switch (CallFloors::permissions().cameraAuthorization()) {
    case CameraAuthorization::authorized:
      // The first argument is true in every branch, because callers come here only once the
      // microphone is granted.
      return done(true, true);
    case CameraAuthorization::denied:
    // Restricted counts as refused, and neither case prompts. Only an undetermined camera leads to
    // a request, whose answer comes back through onMain.
    case CameraAuthorization::restricted:
      return done(true, false);
    case CameraAuthorization::notDetermined:
      return CallFloors::permissions().requestCameraAccess(onMain([done](bool granted) { done(true, granted); }));
  }
}

// The microphone alert: its "Ok" opens the application's settings.
void showMicrophoneAlert() {
  auto ui = platform::CallUiHost::current();
  if (!ui->canPresent()) return;
  // Held weakly: the host's UI may keep the handler.
  ui->showAlert(kAudioAlert, QorAlertSource::root, [weak = std::weak_ptr<QorCallUi>(ui)] {
    if (auto held = weak.lock()) held->openApplicationSettings();
  });
}

// Shows the alert for the lacking permission, with no handler behind its button, unlike the
// microphone alert. It goes on the call screen when one exists during a call, otherwise on the
// root, and is dropped when the root cannot present.
void showPermissionAlert(bool microphone, bool camera) {
  auto ui = platform::CallUiHost::current();
  // (true, false) names the camera, (false, true) the microphone, and (false, false) both.
  const char* title = microphone ? kVideoAlert : camera ? kAudioAlert : kAudioVideoAlert;
  if (CallManager::shared().callViewController() && CallManager::isOngoingCall()) {
    ui->showAlert(title, QorAlertSource::callScreen, nullptr);
  } else if (ui->canPresent()) {
    ui->showAlert(title, QorAlertSource::root, nullptr);
  }
}

// Presents the call screen unless something is already on show. followUp is handed on only with a
// new presentation; on the early returns it is not run here.
void presentCallScreen(const std::function<void()>& followUp) {
  auto& manager = CallManager::shared();
  // Set before the checks below, so the delegate is in place even when no screen can be presented.
  CallFloors::system().setCallKitDelegate(CallManagerScreenDelegate::shared());
  auto ui = platform::CallUiHost::current();
  if (!ui->canPresent()) return;
  switch (ui->presentedScreen()) {
    case QorPresentedScreen::callScreen:
      // The screen is already up, so it is not presented again; the call is only reported to the
      // system, and only when a navigation controller is held.
      if (manager.callNavigationController()) CallFloors::system().reportOutgoingCall(manager.nameString());
      return;
    case QorPresentedScreen::other:
      return;
    case QorPresentedScreen::nothing:
      break;
  }
  auto callViewController = manager.callViewController();
  if (!callViewController) return;
  // The returned controller is kept, and a later pass through the callScreen case tests for it.
  manager.setCallNavigationController(
      ui->presentCallScreen(std::move(callViewController), manager.viewToPresent(), followUp));
}

}  // namespace

// The gate for a voice call. A settled permission is answered within this call, while an
// undetermined one is answered later on the main queue, so callers must cope with both timings.
void callflow::checkMicrophonePermission(std::function<void(bool granted)> next) {
  LogWriter::shared().write("Check Audio permissions");
  const auto finish = [next](bool granted) {
    LogWriter::shared().write(std::string("Check Audio permissions status ") + text(granted));
    // The alert is posted and next is called directly, so the caller handles the refusal before
    // the alert appears.
    if (!granted) platform::DispatchQueue::main().async(showMicrophoneAlert);
    next(granted);
  };
  switch (CallFloors::permissions().recordPermission()) {
    case RecordPermission::denied:
      return finish(false);
    case RecordPermission::granted:
      return finish(true);
    case RecordPermission::undetermined:
      return CallFloors::permissions().requestRecordPermission(onMain([finish](bool granted) {
        // After the prompt, the answer is passed through checkCameraPermission and the microphone
        // value it gives back is the one used; its camera value is ignored.
        CallFloors::permissions().checkCameraPermission(granted, true, [finish](bool microphone, bool) {
          onMainQueue([finish, microphone] { finish(microphone); });
        });
      }));
  }
}

// The gate for a video call. It works like the microphone gate but asks in sequence: the camera is
// looked at only after the microphone is granted.
void callflow::checkMicrophoneAndCameraPermission(std::function<void(bool microphone, bool camera)> next) {
  LogWriter::shared().write("Check Video permissions");
  const std::function<void(bool, bool)> finish = [next](bool microphone, bool camera) {
    LogWriter::shared().write(std::string("Check Video permissions status ") + text(microphone) + " video status " +
                              text(camera));
    if (!microphone || !camera)
      platform::DispatchQueue::main().async([microphone, camera] { showPermissionAlert(microphone, camera); });
    next(microphone, camera);
  };
  switch (CallFloors::permissions().recordPermission()) {
    case RecordPermission::denied:
      // The camera is not consulted here and is passed as false, so a refused microphone brings up
      // the alert that names both permissions.
      return finish(false, false);
    case RecordPermission::granted:
      return cameraStep(finish);
    case RecordPermission::undetermined:
      return CallFloors::permissions().requestRecordPermission(onMain([finish](bool granted) {
        if (granted) return cameraStep(finish);
        finish(false, false);
      }));
  }
}

// Reports the incoming call and checks its permissions side by side; it does not hold the report
// back until the user has answered.
void callflow::checkPermission() {
  const auto call = serviceCallSnapshot();
  // Without a call state this is false, so the call is handled as video and needs both
  // permissions.
  const bool audio = call.state && call.fields.mCallType == CallType::Audio;
  // Posted before any rejection can be, and the main queue keeps that order: the call is reported
  // first, then ended if a permission is lacking.
  platform::DispatchQueue::main().async([audio] { reportIncomingCall(audio); });
  LogWriter::shared().write("Check Permission for incoming call");
  const std::function<void(bool, bool)> decide = [audio](bool microphone, bool camera) {
    // An audio call passes on the microphone alone: (true, false) is enough for audio but rejects
    // a video call.
    if (audio ? microphone : microphone && camera) return;
    platform::DispatchQueue::main().async(rejectIncomingCallForPermission);
  };
  switch (CallFloors::permissions().recordPermission()) {
    case RecordPermission::denied:
      return decide(false, false);
    case RecordPermission::granted:
      // The camera is not asked for an audio call; the false passed for it is ignored by decide.
      if (audio) return decide(true, false);
      return cameraStep(decide);
    case RecordPermission::undetermined:
      return CallFloors::permissions().requestRecordPermission(onMain([audio, decide](bool granted) {
        CallFloors::permissions().checkCameraPermission(granted, audio, [decide](bool microphone, bool camera) {
          onMainQueue([decide, microphone, camera] { decide(microphone, camera); });
        });
      }));
  }
}

// Ends the system's call, sends the busy message for the room, tells the host and leaves a local
// notification. Without a call state the notification is shown as for an audio call.
void callflow::rejectIncomingCallForPermission() {
  CallFloors::system().endSystemCall();
  const auto call = serviceCallSnapshot();
  sendOwnCallMessage(&CallControl::sendBusyMessage, call.messageCallType(), call.roomId());
  notifyCallAction(CallAction::INCOMING_ACTION_PERMISSION_DENIED, "");
  showLocalNotification(kRejectedForPermission,
                        call.state && call.fields.mCallType == CallType::Video ? CallType::Video : CallType::Audio);
}

void callflow::reportIncomingCall(bool isAudioCall) {
  auto& manager = CallManager::shared();
  const auto call = serviceCallSnapshot();
  // With hidden notification content the application's name takes the place of the caller's.
  const std::string handle = QorDefaults::hideNotificationContent() ? QorDefaults::appName() : manager.nameString();
  // The snapshot is captured by value, so the acknowledgement names the room reported here even if
  // the current call changes before the system answers.
  const auto sendReceived = [call] {
    sendOwnCallMessage(&CallControl::sendCallReceivedMessage, call.messageCallType(), call.roomId());
  };
  // In this case no new report is made: the acknowledgement goes out at once and only the
  // displayed handle is updated.
  if (manager.isVoipCall()) {
    sendReceived();
    CallFloors::system().updateRemoteHandle(handle);
    return;
  }
  LogWriter::shared().write("Incoming call reported to CallKit, roomID " + call.roomId());
  CallFloors::system().setCallKitDelegate(CallManagerScreenDelegate::shared());
  CallFloors::system().reportIncomingCall(handle, !isAudioCall, [sendReceived](std::optional<std::string> error) {
    // A call that the system refused is not acknowledged as received.
    if (error) return;
    onMainQueue(sendReceived);
  });
}

// Sends no message itself: it starts the ringing timer and leads, through checkPermission, to
// reportIncomingCall, which sends the acknowledgement.
void callflow::sendReceivedAcknowledge() {
  CallManager::initiateRingingTimer();
  auto& manager = CallManager::shared();
  // Must come before checkPermission is posted, since the report takes its handle from this name.
  if (manager.nameString().empty()) manager.setNameString(kDefaultCallName);
  platform::DispatchQueue::main().async(checkPermission);
}

void callflow::presentCallUI(std::function<void()> followUp) {
  platform::DispatchQueue::main().async([followUp = std::move(followUp)] { presentCallScreen(followUp); });
}

// Sets the name shown for the call. A single name is used as it is; otherwise the count of jids
// decides between an empty name, the first name alone, and the first name with the number of
// others.
void CallManager::getContactNames(const std::vector<std::string>& IncomingUserName) {
  auto& manager = shared();
  if (IncomingUserName.size() == 1) return manager.setNameString(IncomingUserName.front());
  const auto jids = incomingUserJidArr();
  const std::size_t n = jids.size();
  if (n <= 1) return manager.setNameString("");
  const std::string own = manager.ownJID().value_or("");
  // k is how many jids are not counted as others: the one named, and the own one if it is listed.
  // With jids [own, b, c] and names ["Ben", "Eva"], n is 3 and k is 2, giving "Ben and (+ 1)";
  // with [own, b] they are equal and "Ben" stands alone.
  const std::size_t k = std::find(jids.begin(), jids.end(), own) != jids.end() ? 2 : 1;
  const std::string first = IncomingUserName.empty() ? "" : IncomingUserName.front();
  manager.setNameString(n != k ? first + " and (+ " + std::to_string(n - k) + ")" : first);
}

}  // namespace quorvane
