/*
 * Gives call control plain functions for reaching the call service, the sockets, local tracks, the
 * system call screen, permissions and audio, and lets tests watch or replace those calls. record()
 * tells the hook and the real work still follows; toService() hands the call to the hook in place
 * of the service; scripted() and permissionAnswer() let a test supply the result. With nothing
 * installed, the real objects do the work. The installed functions share one mutex, which is
 * released before any of them runs.
 */
#include "calls/control/call_side_seams.h"

#include <mutex>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/control/call_manager_screen_delegate.h"
#include "calls/state/call_state_lock.h"
#include "calls/control/link_manager.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "calls/system/audio_manager_support.h"
#include "calls/system/call_kit_manager.h"
#include "calls/system/call_log_sync.h"
#include "calls/system/notification_common_handler.h"
#include "calls/signalling/signal_server_manager.h"
#include "platform/dispatch.h"
#include "quorvane/audio_manager.h"
#include "quorvane/call_manager.h"
#include "quorvane/permissions.h"

namespace quorvane::callsideseams {
namespace {
// The three members are set independently: installing answers leaves the call hook as it was. An
// empty std::function in any of them means that the real object is used.
struct Hooks {
  std::mutex mutex;
  std::function<void(const SeamCall&)> called;         // guarded by mutex
  Answers answers;                                     // guarded by mutex
  PermissionAnswers permissions;                       // guarded by mutex
};
// Made on first use, so a seam works even if it is called during static initialisation, and never
// destroyed, so one called during exit still finds its mutex.
Hooks& hooks() {
  static auto* h = new Hooks();  // lives for the process
  return *h;
}

// Tells the tests' hook of a call that goes out of call control.
void record(const char* name, std::string argument = {}, std::shared_ptr<GroupCallUtils> state = nullptr) {
  // The hook is copied under the lock and called outside it. It may therefore call another seam or
  // install a new hook without locking the mutex twice, and the copy keeps its captures alive if
  // another thread replaces it meanwhile.
  std::function<void(const SeamCall&)> called;
  {
    std::lock_guard lock(hooks().mutex);
    called = hooks().called;
  }
  if (called) called(SeamCall{name, std::move(argument), std::move(state)});
}

// A step of the call service: while a test's hook is set, the hook gets it in place of the service
// (call control's tests watch what would go out); otherwise true, and the caller forwards.
bool toService(const char* name, std::string argument = {}, std::shared_ptr<GroupCallUtils> state = nullptr) {
  std::function<void(const SeamCall&)> called;
  {
    std::lock_guard lock(hooks().mutex);
    called = hooks().called;
  }
  if (!called) return true;
  // With a hook set, handleAction() ends here: the hook receives the name, the action's case name
  // and the state, and the false below makes the caller return before it touches the service.
  called(SeamCall{name, std::move(argument), std::move(state)});
  return false;
}

// The test's answer to a question while one is set, else `otherwise`. The hook sees the call.
bool scripted(const char* name, std::function<bool()> Answers::*which, const std::function<bool()>& otherwise) {
  // The hook runs before the answer is looked up, so it sees scripted questions too, and an answer
  // it installs already counts for this same question.
  record(name);
  std::function<bool()> f;
  {
    std::lock_guard lock(hooks().mutex);
    f = hooks().answers.*which;
  }
  // The real object is asked only when no answer is set; a scripted question does not even fetch
  // its shared instance.
  return f ? f() : otherwise();
}

const char* text(bool b) { return b ? "true" : "false"; }

// The scripted permission answer `which`, or nothing.
template <class F>
F permissionAnswer(F PermissionAnswers::*which) {
  // F is deduced from the member, so one template serves every signature. The function is copied
  // before the lock is released, and an empty one tests false at the caller, which then goes on to
  // the real provider.
  std::lock_guard lock(hooks().mutex);
  return hooks().permissions.*which;
}
}  // namespace

void handleAction(CallAction action, const std::shared_ptr<GroupCallUtils>& state) {
  // The hook gets the same shared state that the service would get, not a copy of its fields.
  if (!toService("WebRtcCallService.handleAction", caseName(action), state)) return;
  WebRtcCallService::shared()->handleAction(action, state);
}
void initWebRtcClient() {
  if (toService("WebRtcCallService.initWebRtcClient")) WebRtcCallService::shared()->initWebRtcClient();
}
void clearDidReceivedSocketResponse() {
  if (toService("VevorWebRtc.didReceivedSocketResponse", "false"))
    WebRtcCallService::shared()->clearDidReceivedSocketResponse();
}

std::vector<CallMediaStatistics> receivedMediaStatistics() {
  // This read bypasses the hook and has no scripted answer. Without a client the result is an
  // empty list.
  const auto client = WebRtcCallService::shared()->vevorWebRtc();
  return client ? client->receivedMediaStatistics() : std::vector<CallMediaStatistics>{};
}

void initWithObserver() {
  if (toService("WebRtcCallService.initWithObserver")) WebRtcCallService::shared()->initWithObserver();
}
bool hasMediaClient() {
  // A hook holds back initWithObserver() but not this question. While a hook is set and no answer
  // is, the result is still the real service's state, so a test that expects a client has to
  // script one.
  return scripted("WebRtcCallService.vevorWebRtc", &Answers::hasMediaClient,
                  [] { return WebRtcCallService::shared()->hasMediaClient(); });
}
void dropMediaClient() {
  if (toService("WebRtcCallService.dropVevorWebRtc")) WebRtcCallService::shared()->dropMediaClient();
}

void openMediaServerChannel(const std::string& url, bool isRejoin) {
  // The argument is the URL alone, or the URL followed by " rejoin". Unlike the service steps, the
  // channel is really opened while a hook is set.
  record("WebSocketChannel.initWithURL", url + (isRejoin ? " rejoin" : ""));
  WebSocketChannel::shared().initWithURL(url, isRejoin);
}
bool isMediaServerChannelConnected() {
  return scripted("WebSocketChannel.isSocketConnected", &Answers::isMediaServerChannelConnected,
                  [] { return WebSocketChannel::shared().isSocketConnected; });
}
void closeMediaServerSocket() {
  record("WebSocketChannel.socket.close");
  WebSocketChannel::shared().closeSocket();
}
void closeSocketAndInvalidateTimer() {
  record("WebSocketChannel.closeSocketAndInvalidateTimer");
  WebSocketChannel::shared().closeSocketAndInvalidateTimer();
}

bool isSignalServerConnected() {
  return scripted("SignalServerManager.isSocketConnected", &Answers::isSignalServerConnected,
                  [] { return SignalServerManager::shared().isSocketConnected(); });
}
void disconnectSignalServer() {
  record("SignalServerManager.disconnectFromSocketServer");
  SignalServerManager::shared().disconnectFromSocketServer();
}
void clearSocketEventsDelegate() {
  record("SignalServerManager.clearSocketEventsDelegate");
  SignalServerManager::shared().setSocketEventsDelegate(nullptr);
}

bool isLocalVideoMuted() {
  // load() makes the lambda return a plain bool; returning the member itself would deduce its
  // atomic type, which cannot be copied.
  return scripted("WebRTCTrackManager.isVideoMuted", &Answers::isLocalVideoMuted,
                  [] { return WebRTCTrackManager::shared().isVideoMuted.load(); });
}
void setLocalVideoMuted(bool muted) {
  record("WebRTCTrackManager.setIsVideoMuted", text(muted));
  // Only the flag changes here; the camera is stopped separately, by stopCameraCapture().
  WebRTCTrackManager::shared().isVideoMuted = muted;
}
bool isLocalAudioMuted() {
  return scripted("WebRTCTrackManager.isAudioMuted", &Answers::isLocalAudioMuted,
                  [] { return WebRTCTrackManager::shared().isAudioMuted.load(); });
}
void stopCameraCapture() {
  record("WebRTCTrackManager.stopCameraCapture");
  WebRTCTrackManager::shared().stopCapture();
}
void dropLocalTracks() {
  record("WebRTCTrackManager.dropLocalTracks");
  auto& tracks = WebRTCTrackManager::shared();
  // Empties the track manager's own two pointers and does nothing to the capture.
  tracks.localAudioTrack.reset();
  tracks.localVideoTrack.reset();
}

bool hasOtherSystemCall() {
  return scripted("CallKitManager.hasOtherCall", &Answers::hasOtherSystemCall,
                     [] { return CallKitManager::shared().hasOtherCall(); });
}

void setCallKitDelegate() {
  record("CallKitManager.delegate");
  // The screen delegate lives for the process, so it stays valid however long the call screen uses
  // it.
  CallKitManager::shared().setDelegate(CallManagerScreenDelegate::shared());
}
bool hasUnendedSystemCall() {
  record("CallKitManager.callObserver");
  if (const auto f = permissionAnswer(&PermissionAnswers::hasUnendedSystemCall)) return f();
  // The first call that has not ended decides: one ended and one running call give true, while an
  // empty list or only ended calls give false.
  for (const auto& call : CallKitManager::shared().calls())
    if (!call.hasEnded) return true;
  return false;
}
void reportIncomingCall(const std::string& handle, bool hasVideo,
                        std::function<void(std::optional<std::string> error)> completion) {
  record("CallKitManager.reportIncomingCall", handle + (hasVideo ? " video" : " audio"));
  // The scripted answer takes over the completion, and the system is not told of the call. The
  // completion then runs only if the answer runs it.
  if (const auto f = permissionAnswer(&PermissionAnswers::reportIncomingCall)) return f(std::move(completion));
  CallKitManager::shared().reportIncomingCall(handle, hasVideo, std::move(completion));
}
void updateRemoteHandle(const std::string& handle) {
  record("CallKitManager.updateRemoteHandle", handle);
  CallKitManager::shared().updateRemoteHandle(handle);
}
void reportOutgoingCall(const std::string& handle) {
  record("CallKitManager.reportOutgoingCall", handle);
  CallKitManager::shared().reportOutgoingCall(handle);
}
void endSystemCall() {
  record("CallKitManager.endCall");
  CallKitManager::shared().endCall();
}

RecordPermission recordPermission() {
  record("QorPermissionProvider.recordPermissionState");
  if (const auto f = permissionAnswer(&PermissionAnswers::recordPermission)) return f();
  // The provider is fetched for each question, so one installed later serves the questions after
  // it.
  return NotificationCommonHandler::permissionProvider()->recordPermission();
}
CameraAuthorization cameraAuthorization() {
  record("QorPermissionProvider.cameraAuthorizationState");
  if (const auto f = permissionAnswer(&PermissionAnswers::cameraAuthorization)) return f();
  return NotificationCommonHandler::permissionProvider()->videoAuthorizationStatus();
}
void requestRecordPermission(std::function<void(bool granted)> answer) {
  record("QorPermissionProvider.requestRecordPermission");
  if (const auto f = permissionAnswer(&PermissionAnswers::requestRecordPermission)) return f(std::move(answer));
  NotificationCommonHandler::permissionProvider()->requestRecordPermission(std::move(answer));
}
void requestCameraAccess(std::function<void(bool granted)> answer) {
  record("QorPermissionProvider.requestCameraAccess");
  if (const auto f = permissionAnswer(&PermissionAnswers::requestCameraAccess)) return f(std::move(answer));
  NotificationCommonHandler::permissionProvider()->requestVideoAccess(std::move(answer));
}
void checkCameraPermission(bool microphoneGranted, bool audioOnly, std::function<void(bool, bool)> completion) {
  record("NotificationCommonHandler.checkCameraPermission",
         std::string(text(microphoneGranted)) + (audioOnly ? " audioOnly" : " video"));
  // A scripted answer receives both flags and the completion and decides alone; the rule for a
  // refused microphone or an audio-only call is then not applied here.
  if (const auto f = permissionAnswer(&PermissionAnswers::checkCameraPermission))
    return f(microphoneGranted, audioOnly, std::move(completion));
  NotificationCommonHandler::checkCameraPermission(microphoneGranted, audioOnly, std::move(completion));
}

void clearAudioManagerDelegate() {
  record("AudioManager.audioManagerDelegate");
  AudioManager::shared().setAudioManagerDelegate(nullptr);
}
void syncCallLogs() {
  record("CallLogManager.syncCallLogs");
  // The empty completion discards the outcome, so a failed sync goes unreported to the caller.
  calls::CallLogSync::libraryManager()->syncCallLogs([](bool, std::optional<QorError>, ResultDict) {});
}
void videoCallConversionPermission(const std::string& userId) {
  record("CallManager.videoCallConversionPermission", userId);
  CallManager::videoCallConversionPermission(userId);
}
void disableVideo() {
  if (toService("WebRtcCallService.disableVideo")) WebRtcCallService::shared()->disableVideo();
}
void renegotiatePublisher(std::int64_t handleId) {
  // Handle 7 is shown to the hook as "7 renegotiation".
  if (!toService("VevorWebRtc.offerPeerConnection", std::to_string(handleId) + " renegotiation")) return;
  // The true marks the offer as a renegotiation. Without a media client nothing is offered.
  if (auto client = WebRtcCallService::shared()->vevorWebRtc()) client->offerPeerConnection(handleId, true);
}

void createAndJoinRoom(const std::string& roomId, const std::string& jid, const std::string& callType,
                       const std::string& joinMode) {
  // The four parts are joined by single spaces, so an empty joinMode leaves a space at the end of
  // the argument.
  record("SignalServerManager.createAndJoinRoom", roomId + " " + jid + " " + callType + " " + joinMode);
  SignalServerManager::shared().createAndJoinRoom(roomId, jid, callType, joinMode);
}

bool isRecordPermissionGranted() {
  // This reads Answers, not PermissionAnswers: a test that scripts only recordPermission() still
  // gets the provider's real state here.
  return scripted("QorPermissionProvider.recordPermission", &Answers::isRecordPermissionGranted, [] {
    return NotificationCommonHandler::permissionProvider()->recordPermission() == QorRecordPermission::granted;
  });
}
bool isCameraAuthorized() {
  // Only authorized counts as yes; every other status, one not yet decided included, answers
  // false.
  return scripted("QorPermissionProvider.cameraAuthorization", &Answers::isCameraAuthorized, [] {
    return NotificationCommonHandler::permissionProvider()->videoAuthorizationStatus() ==
           QorAuthorizationStatus::authorized;
  });
}

void callDidAnswered() {
  // The hook is told before the step runs, so what the step itself records through these seams
  // comes after this entry.
  record("CallManager.callDidAnswered");
  callflow::callDidAnswered();
}
void callDidFailed() {
  record("CallManager.callDidFailed");
  callflow::callDidFailed();
}
void holdCall() {
  record("CallManager.holdCall");
  CallManager::holdCall();
}
void resumeCall() {
  record("CallManager.resumeCall");
  CallManager::resumeCall();
}
void muteLocalAudio() {
  record("CallManager.muteLocalAudio");
  CallManager::muteLocalAudio();
}
void unmuteLocalAudio() {
  record("CallManager.unmuteLocalAudio");
  CallManager::unmuteLocalAudio();
}
bool isOutgoingRingingTimedOut() {
  return scripted("CallManager.isOutgoingRingingTimedOut", &Answers::isOutgoingRingingTimedOut, [] {
    // The call-state lock is taken only when no answer is scripted, and the hooks' mutex is
    // already free by then, so the two locks are not nested.
    std::lock_guard lock(callStateMutex());
    return callManagerStatics().isOutgoingRingingTimedOut;
  });
}

void enableAudioSession() {
  record("AudioManager.enableAudioSession");
  AudioManager::shared().enableAudioSession();
}
void disableAudioSession() {
  record("AudioManager.disableAudioSession");
  AudioManager::shared().disableAudioSession();
}
void autoReRoute() {
  record("AudioManager.autoReRoute");
  AudioManager::shared().autoReRoute();
}
void playRingingTone() {
  record("AudioManager.playRingingTone");
  AudioManager::shared().playRingingTone();
}
void getCurrentAudioInput() {
  record("AudioManager.getCurrentAudioInput");
  AudioManager::shared().getCurrentAudioInput();
}
void deactivateAudioSession() {
  record("AudioManager.session.setActive", "false");
  // The option lets other applications know that they may resume their audio. A failure is logged
  // and not returned, so the caller's teardown goes on.
  if (auto failure = audiomanager::session()->setActive(false, QorAudioSetActiveOption::notifyOthersOnDeactivation)) {
    audiomanager::log(" error setActive false " + *failure);
  }
}


void connectToSignalServer() {
  record("SignalServerManager.connectToSignalServer");
  SignalServerManager::shared().connectToSignalServer();
}
void resetLinkData() {
  record("LinkManager.resetData");
  LinkManager::shared().resetData();
}
void disconnectCall() {
  record("CallManager.disconnectCall");
  CallManager::disconnectCall();
}

void endCallAsBusy() {
  record("CallManager.endCallAsBusy");
  callflow::endCallAsBusy();
}
void showMissedCallNotification(const std::string& name, CallType callType) {
  // The argument is the name, a space and the raw value of the call type.
  record("CallManager.showLocalNotification", name + " " + toRaw(callType));
  callflow::showLocalNotification(name, callType);
}
void reportOutgoingCallConnected() {
  record("CallKitManager.reportOutgoingCallConnected");
  CallKitManager::shared().reportOutgoingCallConnected();
}
void stopPlayingTone() {
  record("AudioManager.stopPlayingTone");
  AudioManager::shared().stopPlayingTone();
}
void playReconnectingTone() {
  record("AudioManager.playReconnectingTone");
  AudioManager::shared().playReconnectingTone();
}
void destroyResources() {
  if (toService("WebRtcCallService.destroyResources")) WebRtcCallService::shared()->destroyResources();
}
void destroyResources(bool keepRoom) {
  // This overload has a hook name of its own, so a test can tell the teardown alone from
  // destroyResources() without an argument, and reads "true" or "false" for keepRoom.
  if (toService("WebRtcCallService.destroyResourcesKeepRoom", text(keepRoom)))
    WebRtcCallService::shared()->destroyResources(keepRoom);
}
std::optional<std::string> linkRoomLink() {
  record("LinkManager.roomLink");
  // scripted() handles only bool answers, so its steps are written out here for an optional
  // string. A set function that returns nothing is still an answer, meaning no link; only an unset
  // one leads to LinkManager.
  std::function<std::optional<std::string>()> f;
  {
    std::lock_guard lock(hooks().mutex);
    f = hooks().answers.linkRoomLink;
  }
  return f ? f() : LinkManager::shared().roomLink();
}
void completeLinkJoin(bool success, const std::optional<QorError>& error) {
  // The argument is "true" or "false", followed by a space and the error's description when there
  // is one. The link's completion handler runs whether or not a hook is set.
  record("LinkManager.completionHandler",
         error ? std::string(text(success)) + " " + error->description() : text(success));
  LinkManager::shared().completionHandler(success, error);
}

void setCallHookForTesting(std::function<void(const SeamCall&)> h) {
  // Passing an empty function removes the hook, after which the toService() steps reach the call
  // service again.
  std::lock_guard lock(hooks().mutex);
  hooks().called = std::move(h);
}
void setPermissionAnswersForTesting(PermissionAnswers answers) {
  std::lock_guard lock(hooks().mutex);
  // The whole set is replaced, so an answer left empty in the new one falls back to the real
  // object. A question that has already copied the old function still runs it.
  hooks().permissions = std::move(answers);
}
void setAnswersForTesting(Answers a) {
  std::lock_guard lock(hooks().mutex);
  // As with the permission answers, nothing is merged: a test has to pass every answer it still
  // needs.
  hooks().answers = std::move(a);
}

}  // namespace quorvane::callsideseams
