#include "calls/control/call_side_seams.h"

#include <mutex>

#include "calls/media/websocket_channel.h"
#include "calls/signalling/signal_server_manager.h"
#include "core/not_built.h"

namespace quorvane::callsideseams {
namespace {
struct Hooks {
  std::mutex mutex;
  std::function<void(const SentSignalMessage&)> sent;  // guarded by mutex
  std::function<void(const SeamCall&)> called;         // guarded by mutex
  Answers answers;                                     // guarded by mutex
  std::function<std::optional<Bitrate>()> bitRate;      // guarded by mutex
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

bool isRecordPermissionGranted() {
  return answer("QorPermissionProvider.recordPermission", &Answers::isRecordPermissionGranted);
}
bool isCameraAuthorized() {
  return answer("QorPermissionProvider.cameraAuthorization", &Answers::isCameraAuthorized);
}

void handleRingingTimeout() { seam("CallManager.handleRingingTimeout"); }
void callPayloadReceived(const nlohmann::json& payload) {
  seam("CallManager.callPayloadNotificationReceived", payload.dump());
}

void connectToSignalServer() {
  record("SignalServerManager.connectToSignalServer");
  SignalServerManager::shared().connectToSignalServer();
}
void resetLinkData() { seam("LinkManager.resetData"); }
void disconnectCall() { seam("CallManager.disconnectCall"); }

void endCallAsBusy() { seam("CallManager.endCallAsBusy"); }
void showMissedCallNotification(const std::string& name, CallType callType) {
  seam("CallManager.showLocalNotification", name + " " + toRaw(callType));
}
void callDidAnswered() { seam("CallManager.callDidAnswered"); }
void reportOutgoingCallConnected() { seam("CallKitManager.reportOutgoingCallConnected"); }
void stopPlayingTone() { seam("AudioManager.stopPlayingTone"); }
void playReconnectingTone() { seam("AudioManager.playReconnectingTone"); }
void destroyResources() { seam("WebRtcCallService.destroyResources"); }
void destroyResources(bool keepRoom) { seam("WebRtcCallService.destroyResourcesKeepRoom", text(keepRoom)); }
std::optional<std::string> linkRoomLink() {
  seam("LinkManager.roomLink");
  std::function<std::optional<std::string>()> f;
  {
    std::lock_guard lock(hooks().mutex);
    f = hooks().answers.linkRoomLink;
  }
  return f ? f() : std::nullopt;
}
void completeLinkJoin(bool success, const std::optional<QorError>& error) {
  seam("LinkManager.completionHandler", error ? std::string(text(success)) + " " + error->description() : text(success));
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
void setAnswersForTesting(Answers a) {
  std::lock_guard lock(hooks().mutex);
  hooks().answers = std::move(a);
}

}  // namespace quorvane::callsideseams
