#include "calls/control/call_side_seams.h"

#include <mutex>

#include "calls/media/websocket_channel.h"
#include "calls/signalling/signal_server_manager.h"
#include "core/not_built.h"
#include "quorvane/call_manager.h"

namespace quorvane::callsideseams {
namespace {
struct Hooks {
  std::mutex mutex;
  std::function<void(const SentSignalMessage&)> sent;  // guarded by mutex
  std::function<void(const SeamCall&)> called;         // guarded by mutex
  Answers answers;                                     // guarded by mutex
  std::function<std::optional<Bitrate>()> bitRate;      // guarded by mutex
  PermissionAnswers permissions;                       // guarded by mutex
};
Hooks& hooks() {
  static auto* h = new Hooks();  // lives for the process
  return *h;
}

// Tells the tests' hook of a call that goes out of call control.
void record(const char* name, std::string argument = {}, std::shared_ptr<GroupCallUtils> state = nullptr) {
  std::function<void(const SeamCall&)> called;
  {
    std::lock_guard lock(hooks().mutex);
    called = hooks().called;
  }
  if (called) called(SeamCall{name, std::move(argument), std::move(state)});
}

void seam(const char* name, std::string argument = {}, std::shared_ptr<GroupCallUtils> state = nullptr) {
  seams::notBuiltYet(name);
  record(name, std::move(argument), std::move(state));
}

bool answer(const char* name, std::function<bool()> Answers::*which) {
  seam(name);
  std::function<bool()> f;
  {
    std::lock_guard lock(hooks().mutex);
    f = hooks().answers.*which;
  }
  return f ? f() : false;
}

const char* text(bool b) { return b ? "true" : "false"; }

// The scripted permission answer `which`, or nothing.
template <class F>
F permissionAnswer(F PermissionAnswers::*which) {
  std::lock_guard lock(hooks().mutex);
  return hooks().permissions.*which;
}
}  // namespace

void sendSignalMessage(const std::string& from, SignalMessageType type, const nlohmann::json& payload,
                       const std::string& room) {
  seams::notBuiltYet("SignalServerManager.sendMessage");
  std::function<void(const SentSignalMessage&)> sent;
  {
    std::lock_guard lock(hooks().mutex);
    sent = hooks().sent;
  }
  if (sent) sent(SentSignalMessage{from, type, payload, room});
}

void handleAction(CallAction action, const std::shared_ptr<GroupCallUtils>& state) {
  seam("WebRtcCallService.handleAction", caseName(action), state);
}
void initWebRtcClient() { seam("WebRtcCallService.initWebRtcClient"); }
void destroyResources(bool keepRoom) { seam("WebRtcCallService.destroyResources", text(keepRoom)); }
void clearDidReceivedSocketResponse() { seam("VevorWebRtc.didReceivedSocketResponse", "false"); }

void initWithObserver() { seam("WebRtcCallService.initWithObserver"); }
bool hasMediaClient() { return answer("WebRtcCallService.vevorWebRtc", &Answers::hasMediaClient); }
void dropMediaClient() { seam("WebRtcCallService.dropVevorWebRtc"); }

void openMediaServerChannel(const std::string& url, bool isRejoin) {
  seam("WebSocketChannel.initWithURL", url + (isRejoin ? " rejoin" : ""));
}
bool isMediaServerChannelConnected() {
  return answer("WebSocketChannel.isSocketConnected", &Answers::isMediaServerChannelConnected);
}
void closeMediaServerSocket() { seam("WebSocketChannel.socket.close"); }
void closeSocketAndInvalidateTimer() { seam("WebSocketChannel.closeSocketAndInvalidateTimer"); }

bool isSignalServerConnected() {
  return answer("SignalServerManager.isSocketConnected", &Answers::isSignalServerConnected);
}
void disconnectSignalServer() { seam("SignalServerManager.disconnectFromSocketServer"); }
void clearSocketEventsDelegate() { seam("SignalServerManager.clearSocketEventsDelegate"); }

bool isLocalVideoMuted() { return answer("WebRTCTrackManager.isVideoMuted", &Answers::isLocalVideoMuted); }
void setLocalVideoMuted(bool muted) { seam("WebRTCTrackManager.setIsVideoMuted", text(muted)); }
bool isLocalAudioMuted() { return answer("WebRTCTrackManager.isAudioMuted", &Answers::isLocalAudioMuted); }
void stopCameraCapture() { seam("WebRTCTrackManager.stopCameraCapture"); }
void dropLocalTracks() { seam("WebRTCTrackManager.dropLocalTracks"); }

void registerMobileCallActionDelegate() { seam("CallKitManager.callKitMobileCallActionDelegate"); }
bool hasOtherSystemCall() { return answer("CallKitManager.hasOtherCall", &Answers::hasOtherSystemCall); }

void setCallKitDelegate() { seam("CallKitManager.delegate"); }
bool hasUnendedSystemCall() {
  seam("CallKitManager.callObserver");
  const auto f = permissionAnswer(&PermissionAnswers::hasUnendedSystemCall);
  return f ? f() : false;
}
void reportIncomingCall(const std::string& handle, bool hasVideo,
                        std::function<void(std::optional<std::string> error)> completion) {
  seam("CallKitManager.reportIncomingCall", handle + (hasVideo ? " video" : " audio"));
  if (const auto f = permissionAnswer(&PermissionAnswers::reportIncomingCall)) return f(std::move(completion));
  completion(std::string("CallKitManager.reportIncomingCall not built yet"));
}
void updateRemoteHandle(const std::string& handle) { seam("CallKitManager.updateRemoteHandle", handle); }
void reportOutgoingCall(const std::string& handle) { seam("CallKitManager.reportOutgoingCall", handle); }
void endSystemCall() { seam("CallKitManager.endCall"); }

RecordPermission recordPermission() {
  seam("QorPermissionProvider.recordPermissionState");
  const auto f = permissionAnswer(&PermissionAnswers::recordPermission);
  return f ? f() : RecordPermission::denied;
}
CameraAuthorization cameraAuthorization() {
  seam("QorPermissionProvider.cameraAuthorizationState");
  const auto f = permissionAnswer(&PermissionAnswers::cameraAuthorization);
  return f ? f() : CameraAuthorization::denied;
}
void requestRecordPermission(std::function<void(bool granted)> answer) {
  seam("QorPermissionProvider.requestRecordPermission");
  if (const auto f = permissionAnswer(&PermissionAnswers::requestRecordPermission)) return f(std::move(answer));
  answer(false);
}
void requestCameraAccess(std::function<void(bool granted)> answer) {
  seam("QorPermissionProvider.requestCameraAccess");
  if (const auto f = permissionAnswer(&PermissionAnswers::requestCameraAccess)) return f(std::move(answer));
  answer(false);
}
void checkCameraPermission(bool microphoneGranted, bool audioOnly, std::function<void(bool, bool)> completion) {
  seam("NotificationCommonHandler.checkCameraPermission",
       std::string(text(microphoneGranted)) + (audioOnly ? " audioOnly" : " video"));
  if (const auto f = permissionAnswer(&PermissionAnswers::checkCameraPermission))
    return f(microphoneGranted, audioOnly, std::move(completion));
  completion(microphoneGranted, false);
}

void stopPlayingTone() { seam("AudioManager.stopPlayingTone"); }
void clearAudioManagerDelegate() { seam("AudioManager.audioManagerDelegate"); }
void syncCallLogs() { seam("CallLogManager.syncCallLogs"); }
void videoCallConversionPermission(const std::string& userId) {
  seam("CallManager.videoCallConversionPermission", userId);
}

void createAndJoinRoom(const std::string& roomId, const std::string& jid, const std::string& callType,
                       const std::string& joinMode) {
  record("SignalServerManager.createAndJoinRoom", roomId + " " + jid + " " + callType + " " + joinMode);
  SignalServerManager::shared().createAndJoinRoom(roomId, jid, callType, joinMode);
}

bool isRecordPermissionGranted() {
  return answer("QorPermissionProvider.recordPermission", &Answers::isRecordPermissionGranted);
}
bool isCameraAuthorized() {
  return answer("QorPermissionProvider.cameraAuthorization", &Answers::isCameraAuthorized);
}


void connectToSignalServer() {
  record("SignalServerManager.connectToSignalServer");
  SignalServerManager::shared().connectToSignalServer();
}
void resetLinkData() { seam("LinkManager.resetData"); }
void disconnectCall() {
  record("CallManager.disconnectCall");
  CallManager::disconnectCall();
}

std::optional<Bitrate> currentBitRate() {
  std::function<std::optional<Bitrate>()> answer;
  {
    std::lock_guard lock(hooks().mutex);
    answer = hooks().bitRate;
  }
  return answer ? answer() : std::optional<Bitrate>(WebSocketChannel::shared().currentBitRate);
}

void setCurrentBitRateForTesting(std::function<std::optional<Bitrate>()> answer) {
  std::lock_guard lock(hooks().mutex);
  hooks().bitRate = std::move(answer);
}

void setSignalMessageHookForTesting(std::function<void(const SentSignalMessage&)> h) {
  std::lock_guard lock(hooks().mutex);
  hooks().sent = std::move(h);
}
void setCallHookForTesting(std::function<void(const SeamCall&)> h) {
  std::lock_guard lock(hooks().mutex);
  hooks().called = std::move(h);
}
void setPermissionAnswersForTesting(PermissionAnswers answers) {
  std::lock_guard lock(hooks().mutex);
  hooks().permissions = std::move(answers);
}
void setAnswersForTesting(Answers a) {
  std::lock_guard lock(hooks().mutex);
  hooks().answers = std::move(a);
}

}  // namespace quorvane::callsideseams
