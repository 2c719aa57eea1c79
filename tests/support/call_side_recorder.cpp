/*
 * Stands between call control and the floors it works through, so a test can watch calls, script
 * answers and still run the built code underneath. One process-wide recorder, made and installed
 * on first use, takes the place of six floors and of call control's event receiver. A call that is
 * recorded reaches the test's hook first and then goes on to the built floor, the earlier event
 * receiver or the wrapped screen delegate. Steps of the call service differ: a set hook takes them
 * over and the service is not run. Questions are answered by a scripted function if the test set
 * one, otherwise by the built code. Hook and scripts are shared under one mutex, which is released
 * before either runs.
 */
#include "support/call_side_recorder.h"

#include <mutex>

#include "calls/control/call_floors.h"
#include "calls/control/call_manager_screen_delegate.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/state/call_side_events.h"
#include "calls/system/call_kit_manager_delegate.h"
#include "quorvane/call_enums.h"

namespace qortest::callside {
namespace {

using namespace quorvane;

// Returns string literals, so the pointer stays valid for as long as a caller keeps it.
const char* text(bool b) { return b ? "true" : "false"; }

// Declared ahead because the screen delegate and the recorder need each other: the recorder
// creates these delegates, and their recording methods, defined after the class, call recorder().
class Recorder;
Recorder& recorder();

// Call control as the call screen's delegate: each action seen, then forwarded.
class RecordingScreenDelegate final : public CallKitManagerDelegate {
 public:
  // The target must not be null, since each method dereferences it unchecked. The wrapper shares
  // ownership, so the target lives at least as long as the wrapper.
  explicit RecordingScreenDelegate(std::shared_ptr<CallKitManagerDelegate> target) : target_(std::move(target)) {}
  void callDidAnswered() override;
  void callDidFailed() override;
  void holdCall() override;
  void resumeCall() override;
  void muteLocalAudio() override;
  void unmuteLocalAudio() override;
  // The audio work reaches call audio through the target (call control), whose floor is the
  // recorder's: seen there once.
  void enableAudioSession() override { target_->enableAudioSession(); }
  void deactivateAudioSession() override { target_->deactivateAudioSession(); }
  void disableAudioSession() override { target_->disableAudioSession(); }
  void autoReRoute() override { target_->autoReRoute(); }
  void playRingingTone() override { target_->playRingingTone(); }
  void getCurrentAudioInput() override { target_->getCurrentAudioInput(); }
  bool isOutgoingRingingTimedOut() override;
  const std::shared_ptr<CallKitManagerDelegate>& target() const { return target_; }

 private:
  std::shared_ptr<CallKitManagerDelegate> target_;
};

// One object implements all the floors, so a single hook sees their calls in the order they are
// made, across floors. It runs on whichever thread makes the call.
class Recorder final : public CallServiceSteps,
                       public MediaFloor,
                       public SignallingFloor,
                       public CallSystemFloor,
                       public CallAudioFloor,
                       public CallPermissions,
                       public CallSideEvents {
 public:
  // The built floors are taken here, before install() puts this object in their place; each
  // forward below goes to this set.
  Recorder() : built_(CallFloors::built()) {}

  // Installs this recorder in place of the built floors and call control's events.
  void install() {
    // Each `this` converts to the interface pointer expected at its position, so the order has to
    // follow the members of CallFloors::Set.
    CallFloors::install({this, this, this, this, this, this});
    // The returned receiver is kept because the event methods at the end of the class forward to
    // it without a null check; they need install() to have run.
    events_ = setCallSideEvents(this);
  }

  // An empty function removes the hook, and service steps reach the service again. A call that has
  // already copied the previous hook can still run it after this returns.
  void setHook(std::function<void(const SideCall&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Replaces the whole set: a question left unset in the new answers goes back to the built floor,
  // even if an earlier set scripted it.
  void setAnswers(Answers answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }
  // Replaces the whole set, as setAnswers does, but for the separate group of answers read through
  // permissionAnswer().
  void setPermissionAnswers(PermissionAnswers answers) {
    std::lock_guard lock(mutex_);
    permissions_ = std::move(answers);
  }

  // The call screen's question, as scripted or as `target` answers it.
  bool isOutgoingRingingTimedOut(const std::shared_ptr<CallKitManagerDelegate>& target) {
    // Takes the target as a parameter because the recorder keeps no screen delegate itself; the
    // target is asked only when no answer is scripted.
    return scripted("CallManager.isOutgoingRingingTimedOut", &Answers::isOutgoingRingingTimedOut,
                    [&] { return target->isOutgoingRingingTimedOut(); });
  }

  // The scripted answer of the join-by-link request's room link (unset: none scripted).
  std::function<std::optional<std::string>()> linkRoomLinkAnswer() {
    // Hands out a copy, so the caller runs the script after the lock is released.
    std::lock_guard lock(mutex_);
    return answers_.linkRoomLink;
  }

  // Tells the hook of a call.
  void record(const char* name, std::string argument = {}, std::shared_ptr<GroupCallUtils> state = nullptr) {
    // Runs the hook synchronously, before the caller forwards, so the hook sees the state from
    // before the call takes effect. Without a hook nothing is stored.
    if (const auto h = hook()) h(SideCall{name, std::move(argument), std::move(state)});
  }

  // ---- the call service: while a hook is set it gets the step in place of the service ----
  void handleAction(CallAction action, const std::shared_ptr<GroupCallUtils>& state) override {
    // The hook also gets the call state as a shared pointer, so it can keep the state alive beyond
    // this call.
    if (toService("WebRtcCallService.handleAction", caseName(action), state)) built_.service->handleAction(action, state);
  }
  void initWithObserver() override {
    if (toService("WebRtcCallService.initWithObserver")) built_.service->initWithObserver();
  }
  void initWebRtcClient() override {
    if (toService("WebRtcCallService.initWebRtcClient")) built_.service->initWebRtcClient();
  }
  // A question, not a step: a set hook is told of it but does not replace the service. Without a
  // scripted answer the service is still asked, so a test that stands in for the service should
  // script this one too.
  bool hasMediaClient() override {
    return scripted("WebRtcCallService.vevorWebRtc", &Answers::hasMediaClient,
                    [this] { return built_.service->hasMediaClient(); });
  }
  void dropMediaClient() override {
    if (toService("WebRtcCallService.dropVevorWebRtc")) built_.service->dropMediaClient();
  }
  void clearDidReceivedSocketResponse() override {
    if (toService("VevorWebRtc.didReceivedSocketResponse", "false")) built_.service->clearDidReceivedSocketResponse();
  }
  // Goes to the service even while a hook is set, and the hook is not told.
  std::vector<CallMediaStatistics> receivedMediaStatistics() override {
    return built_.service->receivedMediaStatistics();
  }
  void disableVideo() override {
    if (toService("WebRtcCallService.disableVideo")) built_.service->disableVideo();
  }
  void renegotiatePublisher(std::int64_t handleId) override {
    // The handle and the reason share one argument: handle 7 is seen as "7 renegotiation".
    if (toService("VevorWebRtc.offerPeerConnection", std::to_string(handleId) + " renegotiation"))
      built_.service->renegotiatePublisher(handleId);
  }
  void destroyResources() override {
    if (toService("WebRtcCallService.destroyResources")) built_.service->destroyResources();
  }
  // Recorded under a name of its own, so a hook can tell this overload from the one without
  // arguments; the argument is "true" or "false".
  void destroyResources(bool keepRoom) override {
    if (toService("WebRtcCallService.destroyResourcesKeepRoom", text(keepRoom)))
      built_.service->destroyResources(keepRoom);
  }

  // ---- the media floor ----
  void openMediaServerChannel(const std::string& url, bool isRejoin) override {
    // A rejoin is marked by a suffix: the hook gets "<url> rejoin" for a rejoin and the bare url
    // otherwise. From here on a set hook only watches: the media floor's actions are forwarded as
    // well.
    record("WebSocketChannel.initWithURL", url + (isRejoin ? " rejoin" : ""));
    built_.media->openMediaServerChannel(url, isRejoin);
  }
  bool isMediaServerChannelConnected() override {
    return scripted("WebSocketChannel.isSocketConnected", &Answers::isMediaServerChannelConnected,
                    [this] { return built_.media->isMediaServerChannelConnected(); });
  }
  void closeMediaServerSocket() override {
    record("WebSocketChannel.socket.close");
    built_.media->closeMediaServerSocket();
  }
  void closeSocketAndInvalidateTimer() override {
    record("WebSocketChannel.closeSocketAndInvalidateTimer");
    built_.media->closeSocketAndInvalidateTimer();
  }
  bool isLocalVideoMuted() override {
    return scripted("WebRTCTrackManager.isVideoMuted", &Answers::isLocalVideoMuted,
                    [this] { return built_.media->isLocalVideoMuted(); });
  }
  void setLocalVideoMuted(bool muted) override {
    record("WebRTCTrackManager.setIsVideoMuted", text(muted));
    built_.media->setLocalVideoMuted(muted);
  }
  bool isLocalAudioMuted() override {
    return scripted("WebRTCTrackManager.isAudioMuted", &Answers::isLocalAudioMuted,
                    [this] { return built_.media->isLocalAudioMuted(); });
  }
  void stopCameraCapture() override {
    record("WebRTCTrackManager.stopCameraCapture");
    built_.media->stopCameraCapture();
  }
  void dropLocalTracks() override {
    record("WebRTCTrackManager.dropLocalTracks");
    built_.media->dropLocalTracks();
  }

  // ---- the signalling client ----
  bool isSignalServerConnected() override {
    return scripted("SignalServerManager.isSocketConnected", &Answers::isSignalServerConnected,
                    [this] { return built_.signalling->isSignalServerConnected(); });
  }
  void disconnectSignalServer() override {
    record("SignalServerManager.disconnectFromSocketServer");
    built_.signalling->disconnectSignalServer();
  }
  void clearSocketEventsDelegate() override {
    record("SignalServerManager.clearSocketEventsDelegate");
    built_.signalling->clearSocketEventsDelegate();
  }
  void createAndJoinRoom(const std::string& roomId, const std::string& jid, const std::string& callType,
                         const std::string& joinMode) override {
    // The four values are joined by single spaces in parameter order. An empty value leaves its
    // separator in place, so it shows as two spaces in a row or a space at an end.
    record("SignalServerManager.createAndJoinRoom", roomId + " " + jid + " " + callType + " " + joinMode);
    built_.signalling->createAndJoinRoom(roomId, jid, callType, joinMode);
  }
  void connectToSignalServer() override {
    record("SignalServerManager.connectToSignalServer");
    built_.signalling->connectToSignalServer();
  }

  // ---- the call screen and the call-log sync ----
  bool hasOtherSystemCall() override {
    return scripted("CallKitManager.hasOtherCall", &Answers::hasOtherSystemCall,
                    [this] { return built_.system->hasOtherSystemCall(); });
  }
  // Swaps the given delegate for a recording one, so what the call screen asks of it passes the
  // recorder first. A null delegate is passed on as null, which keeps clearing it possible.
  void setCallKitDelegate(std::shared_ptr<CallKitManagerDelegate> delegate) override {
    record("CallKitManager.delegate");
    if (delegate && delegate == CallManagerScreenDelegate::shared()) {
      // Call control's own delegate maps to the one shared wrapper, so the pointer installed here
      // equals the one callScreenDelegate() returns. A new wrapper each time would break that
      // identity.
      delegate = screenDelegate();
    } else if (delegate) {
      // Another delegate gets a fresh wrapper on each call, so setting the same one twice installs
      // two different pointers.
      delegate = std::make_shared<RecordingScreenDelegate>(std::move(delegate));
    }
    built_.system->setCallKitDelegate(std::move(delegate));
  }
  bool hasUnendedSystemCall() override {
    record("CallKitManager.callObserver");
    // Scripted through PermissionAnswers, while hasOtherSystemCall() is scripted through Answers;
    // setting one leaves the other with the built floor.
    if (const auto f = permissionAnswer(&PermissionAnswers::hasUnendedSystemCall)) return f();
    return built_.system->hasUnendedSystemCall();
  }
  void reportIncomingCall(const std::string& handle, bool hasVideo,
                          std::function<void(std::optional<std::string> error)> completion) override {
    record("CallKitManager.reportIncomingCall", handle + (hasVideo ? " video" : " audio"));
    // A scripted answer takes over the completion, and the built floor is then not called, so it
    // is up to the script to run it. The move happens only in the taken branch; on the
    // fall-through the completion is still whole for the built floor.
    if (const auto f = permissionAnswer(&PermissionAnswers::reportIncomingCall)) return f(std::move(completion));
    built_.system->reportIncomingCall(handle, hasVideo, std::move(completion));
  }
  void updateRemoteHandle(const std::string& handle) override {
    record("CallKitManager.updateRemoteHandle", handle);
    built_.system->updateRemoteHandle(handle);
  }
  void reportOutgoingCall(const std::string& handle) override {
    record("CallKitManager.reportOutgoingCall", handle);
    built_.system->reportOutgoingCall(handle);
  }
  void reportOutgoingCallConnected() override {
    record("CallKitManager.reportOutgoingCallConnected");
    built_.system->reportOutgoingCallConnected();
  }
  void endSystemCall() override {
    record("CallKitManager.endCall");
    built_.system->endSystemCall();
  }
  void syncCallLogs() override {
    record("CallLogManager.syncCallLogs");
    built_.system->syncCallLogs();
  }

  // ---- call audio ----
  void enableAudioSession() override {
    record("AudioManager.enableAudioSession");
    built_.audio->enableAudioSession();
  }
  void disableAudioSession() override {
    record("AudioManager.disableAudioSession");
    built_.audio->disableAudioSession();
  }
  void autoReRoute() override {
    record("AudioManager.autoReRoute");
    built_.audio->autoReRoute();
  }
  void playRingingTone() override {
    record("AudioManager.playRingingTone");
    built_.audio->playRingingTone();
  }
  void playReconnectingTone() override {
    record("AudioManager.playReconnectingTone");
    built_.audio->playReconnectingTone();
  }
  void stopPlayingTone() override {
    record("AudioManager.stopPlayingTone");
    built_.audio->stopPlayingTone();
  }
  void getCurrentAudioInput() override {
    record("AudioManager.getCurrentAudioInput");
    built_.audio->getCurrentAudioInput();
  }
  void deactivateAudioSession() override {
    // The argument is the value the session's active flag is given, fixed to "false" because this
    // method only deactivates.
    record("AudioManager.session.setActive", "false");
    built_.audio->deactivateAudioSession();
  }
  void clearAudioManagerDelegate() override {
    record("AudioManager.audioManagerDelegate");
    built_.audio->clearAudioManagerDelegate();
  }

  // ---- the permission provider ----
  QorRecordPermission recordPermission() override {
    // Separate from isRecordPermissionGranted() in both name and script: this one returns the full
    // state from PermissionAnswers, that one a yes or no from Answers. Scripting one does not
    // change the other, so a test that needs them to agree sets both.
    record("QorPermissionProvider.recordPermissionState");
    if (const auto f = permissionAnswer(&PermissionAnswers::recordPermission)) return f();
    return built_.permissions->recordPermission();
  }
  QorAuthorizationStatus cameraAuthorization() override {
    // Paired with isCameraAuthorized() in the same way: two record names and two independent
    // scripts.
    record("QorPermissionProvider.cameraAuthorizationState");
    if (const auto f = permissionAnswer(&PermissionAnswers::cameraAuthorization)) return f();
    return built_.permissions->cameraAuthorization();
  }
  bool isRecordPermissionGranted() override {
    return scripted("QorPermissionProvider.recordPermission", &Answers::isRecordPermissionGranted,
                    [this] { return built_.permissions->isRecordPermissionGranted(); });
  }
  bool isCameraAuthorized() override {
    return scripted("QorPermissionProvider.cameraAuthorization", &Answers::isCameraAuthorized,
                    [this] { return built_.permissions->isCameraAuthorized(); });
  }
  void requestRecordPermission(std::function<void(bool granted)> answer) override {
    record("QorPermissionProvider.requestRecordPermission");
    // The script receives the callback itself and decides when, and with which value, to run it;
    // the built provider is not asked.
    if (const auto f = permissionAnswer(&PermissionAnswers::requestRecordPermission)) return f(std::move(answer));
    built_.permissions->requestRecordPermission(std::move(answer));
  }
  void requestCameraAccess(std::function<void(bool granted)> answer) override {
    record("QorPermissionProvider.requestCameraAccess");
    if (const auto f = permissionAnswer(&PermissionAnswers::requestCameraAccess)) return f(std::move(answer));
    built_.permissions->requestCameraAccess(std::move(answer));
  }
  void checkCameraPermission(bool microphoneGranted, bool audioOnly,
                             std::function<void(bool, bool)> completion) override {
    // Both flags go into one argument: microphone granted with an audio-only call gives "true
    // audioOnly", not granted with video gives "false video". The std::string is needed because
    // two C strings cannot be added.
    record("NotificationCommonHandler.checkCameraPermission",
           std::string(text(microphoneGranted)) + (audioOnly ? " audioOnly" : " video"));
    if (const auto f = permissionAnswer(&PermissionAnswers::checkCameraPermission))
      return f(microphoneGranted, audioOnly, std::move(completion));
    built_.permissions->checkCameraPermission(microphoneGranted, audioOnly, std::move(completion));
  }

  // ---- the floors' events up to call control ----
  LocalTrackMutes localTrackMutes() override { return events_->localTrackMutes(); }
  // The hook hears of the event before call control handles it, and cannot stop it.
  void disconnectCall() override {
    record("CallManager.disconnectCall");
    events_->disconnectCall();
  }
  void showMissedCallNotification(const std::string& name, CallType callType) override {
    record("CallManager.showLocalNotification", name + " " + toRaw(callType));
    events_->showMissedCallNotification(name, callType);
  }
  void resetLinkData() override {
    record("LinkManager.resetData");
    events_->resetLinkData();
  }
  // Gives out the recording wrapper in place of call control's own delegate, so code that asks for
  // the delegate here is recorded as well.
  std::shared_ptr<CallKitManagerDelegate> callScreenDelegate() override { return screenDelegate(); }
  bool claimScreenForVoipPush(const std::string& roomId) override { return events_->claimScreenForVoipPush(roomId); }

 private:
  // Returns a copy so that callers run the hook with the mutex free. A hook may itself set off
  // recorded calls or change the hook, and either would lock this non-recursive mutex again on the
  // same thread.
  std::function<void(const SideCall&)> hook() {
    std::lock_guard lock(mutex_);
    return hook_;
  }
  // While a hook is set it gets the step and false comes back; otherwise true (forward).
  bool toService(const char* name, std::string argument = {}, std::shared_ptr<GroupCallUtils> state = nullptr) {
    // One copy serves both the test and the call, so a hook removed by another thread in between
    // cannot leave an empty function to call.
    const auto h = hook();
    if (!h) return true;
    h(SideCall{name, std::move(argument), std::move(state)});
    return false;
  }
  // Records the question, then answers it. `which` selects the script:
  // &Answers::hasOtherSystemCall reads answers_.hasOtherSystemCall. `otherwise` runs only when
  // that function is empty, so a scripted question never reaches the built floor.
  bool scripted(const char* name, std::function<bool()> Answers::*which, const std::function<bool()>& otherwise) {
    record(name);
    std::function<bool()> f;
    {
      // The inner scope ends the lock before the script runs, so a script may call back into the
      // recorder.
      std::lock_guard lock(mutex_);
      f = answers_.*which;
    }
    return f ? f() : otherwise();
  }
  // F is deduced from the member's own function type, so one template serves scripts of different
  // signatures. The copy is empty when nothing is scripted, which is what the callers' `if (const
  // auto f = ...)` tests.
  template <class F>
  F permissionAnswer(F PermissionAnswers::*which) {
    std::lock_guard lock(mutex_);
    return permissions_.*which;
  }

  // Const after construction, so it is read without the mutex.
  const CallFloors::Set built_;
  CallSideEvents* events_ = nullptr;  // call control's, set by install()
  // Held just to copy or replace the three members below, not while a hook, a script or a built
  // floor runs.
  std::mutex mutex_;
  std::function<void(const SideCall&)> hook_;  // guarded by mutex_
  Answers answers_;                            // guarded by mutex_
  PermissionAnswers permissions_;              // guarded by mutex_
};

// The first call makes and installs the recorder; the static's initialization lets one thread do
// it while others wait. The object is never deleted, so the raw pointers handed to the floors and
// to the event setter stay valid until the process ends.
Recorder& recorder() {
  static auto* r = [] {
    auto* made = new Recorder();  // lives for the test program
    // Runs inside the static's initializer, so nothing reached from install() may call recorder():
    // entering the same initialization again is undefined behaviour.
    made->install();
    return made;
  }();
  return *r;
}

// These bodies stand below the class because they need Recorder complete. Each records first and
// then forwards whether or not a hook is set, so the target really performs the action.
void RecordingScreenDelegate::callDidAnswered() {
  recorder().record("CallManager.callDidAnswered");
  target_->callDidAnswered();
}
// No record() here: the recorder's method records the question itself, and a second one would show
// it twice.
bool RecordingScreenDelegate::isOutgoingRingingTimedOut() { return recorder().isOutgoingRingingTimedOut(target_); }
void RecordingScreenDelegate::callDidFailed() {
  recorder().record("CallManager.callDidFailed");
  target_->callDidFailed();
}
void RecordingScreenDelegate::holdCall() {
  recorder().record("CallManager.holdCall");
  target_->holdCall();
}
void RecordingScreenDelegate::resumeCall() {
  recorder().record("CallManager.resumeCall");
  target_->resumeCall();
}
void RecordingScreenDelegate::muteLocalAudio() {
  recorder().record("CallManager.muteLocalAudio");
  target_->muteLocalAudio();
}
void RecordingScreenDelegate::unmuteLocalAudio() {
  recorder().record("CallManager.unmuteLocalAudio");
  target_->unmuteLocalAudio();
}

}  // namespace

// Like the two setters after it, installs the recorder if this is its first use. Calls made before
// any of these functions has run go to the built floors unseen.
void setCallHook(std::function<void(const SideCall&)> hook) { recorder().setHook(std::move(hook)); }
void setAnswers(Answers answers) { recorder().setAnswers(std::move(answers)); }
void setPermissionAnswers(PermissionAnswers answers) { recorder().setPermissionAnswers(std::move(answers)); }

std::shared_ptr<CallKitManagerDelegate> screenDelegate() {
  // The shared pointer itself is on the heap and never freed, so its reference keeps the wrapper
  // alive through static destruction.
  static auto* delegate = new std::shared_ptr<CallKitManagerDelegate>(  // lives for the test program
      std::make_shared<RecordingScreenDelegate>(CallManagerScreenDelegate::shared()));
  // Makes sure the recorder is installed before the wrapper is handed out. The wrapper's audio
  // methods only forward and do not touch recorder(), so without this line their calls could reach
  // an audio floor that nobody records.
  recorder();
  return *delegate;
}

// Goes to the shared service directly rather than through the recorder's service steps, so a set
// hook sees the call but does not hold it back. The record name is the same as the screen
// delegate's, so a hook cannot tell the two sources apart by name.
void ForwardingClientDelegate::callDidAnswered() {
  recorder().record("CallManager.callDidAnswered");
  WebRtcCallService::shared()->callDidAnswered();
}
void ForwardingClientDelegate::endCallAsBusy() {
  recorder().record("CallManager.endCallAsBusy");
  WebRtcCallService::shared()->endCallAsBusy();
}
// Forwarded without a record, like the media, tone and timer callbacks further down.
void ForwardingClientDelegate::joinNextEngagedRoom() { WebRtcCallService::shared()->joinNextEngagedRoom(); }
std::optional<std::string> ForwardingClientDelegate::linkRoomLink() {
  recorder().record("LinkManager.roomLink");
  const auto scripted = recorder().linkRoomLinkAnswer();
  // A script that returns no link still counts as an answer: the service is asked only when no
  // script is set.
  return scripted ? scripted() : WebRtcCallService::shared()->linkRoomLink();
}
void ForwardingClientDelegate::completeLinkJoin(bool success, const std::optional<QorError>& error) {
  // Without an error the argument is just "true" or "false"; with one, its description follows
  // after a space, as in "false <description>".
  recorder().record("LinkManager.completionHandler",
                    error ? std::string(text(success)) + " " + error->description() : text(success));
  WebRtcCallService::shared()->completeLinkJoin(success, error);
}
void ForwardingClientDelegate::callMediaFlowing() { WebRtcCallService::shared()->callMediaFlowing(); }
void ForwardingClientDelegate::callMediaUp() { WebRtcCallService::shared()->callMediaUp(); }
void ForwardingClientDelegate::callMediaLost() { WebRtcCallService::shared()->callMediaLost(); }
void ForwardingClientDelegate::callMediaBack() { WebRtcCallService::shared()->callMediaBack(); }
// Not recorded at this point; the hook hears "CallKitManager.reportOutgoingCallConnected" only if
// the service goes on to call the system floor's method.
void ForwardingClientDelegate::reportOutgoingCallConnected() {
  WebRtcCallService::shared()->reportOutgoingCallConnected();
}
void ForwardingClientDelegate::stopPlayingTone() { WebRtcCallService::shared()->stopPlayingTone(); }
void ForwardingClientDelegate::playReconnectingTone() { WebRtcCallService::shared()->playReconnectingTone(); }
void ForwardingClientDelegate::initiateRingingTimer() { WebRtcCallService::shared()->initiateRingingTimer(); }
void ForwardingClientDelegate::invalidateRingingTimer() { WebRtcCallService::shared()->invalidateRingingTimer(); }
void ForwardingClientDelegate::disconnectCallServers() { WebRtcCallService::shared()->disconnectCallServers(); }

}  // namespace qortest::callside
