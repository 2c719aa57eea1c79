/*
 * Forwards call control's requests to the process-wide managers and holds the switch that decides
 * which object receives them. Six stateless adapters translate each interface call into a call on
 * a shared object, fetched anew each time, so no adapter keeps a manager pointer between calls.
 * One atomic pointer per interface names the implementation in use and starts at the built
 * adapter. The accessors load that pointer on every call, and install() exchanges it, so a
 * replacement takes effect from the next accessor call without any lock.
 */
#include "calls/control/call_floors.h"

#include <atomic>

#include "calls/control/web_rtc_call_service.h"
#include "calls/media/vevor_web_rtc.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "calls/signalling/signal_server_manager.h"
#include "calls/system/audio_manager_support.h"
#include "calls/system/call_kit_manager.h"
#include "calls/system/call_log_sync.h"
#include "calls/system/notification_common_handler.h"
#include "quorvane/audio_manager.h"

namespace quorvane {
namespace {

class BuiltCallServiceSteps final : public CallServiceSteps {
 public:
  void handleAction(CallAction action, const std::shared_ptr<GroupCallUtils>& state) override {
    WebRtcCallService::shared()->handleAction(action, state);
  }
  void initWithObserver() override { WebRtcCallService::shared()->initWithObserver(); }
  void initWebRtcClient() override { WebRtcCallService::shared()->initWebRtcClient(); }
  bool hasMediaClient() override { return WebRtcCallService::shared()->hasMediaClient(); }
  void dropMediaClient() override { WebRtcCallService::shared()->dropMediaClient(); }
  void clearDidReceivedSocketResponse() override { WebRtcCallService::shared()->clearDidReceivedSocketResponse(); }
  // The client may be absent, and then the answer is an empty list, so a caller cannot tell "no
  // client" from "no statistics" here. The pointer is taken once into a local, so the check and
  // the call use the same client.
  std::vector<CallMediaStatistics> receivedMediaStatistics() override {
    const auto client = WebRtcCallService::shared()->vevorWebRtc();
    return client ? client->receivedMediaStatistics() : std::vector<CallMediaStatistics>{};
  }
  void disableVideo() override { WebRtcCallService::shared()->disableVideo(); }
  // Does nothing when there is no media client; the caller gets no sign that the offer was not
  // made.
  void renegotiatePublisher(std::int64_t handleId) override {
    if (auto client = WebRtcCallService::shared()->vevorWebRtc()) client->offerPeerConnection(handleId, true);
  }
  void destroyResources() override { WebRtcCallService::shared()->destroyResources(); }
  void destroyResources(bool keepRoom) override { WebRtcCallService::shared()->destroyResources(keepRoom); }
};

class BuiltMediaFloor final : public MediaFloor {
 public:
  void openMediaServerChannel(const std::string& url, bool isRejoin) override {
    WebSocketChannel::shared().initWithURL(url, isRejoin);
  }
  bool isMediaServerChannelConnected() override { return WebSocketChannel::shared().isSocketConnected; }
  void closeMediaServerSocket() override { WebSocketChannel::shared().closeSocket(); }
  void closeSocketAndInvalidateTimer() override { WebSocketChannel::shared().closeSocketAndInvalidateTimer(); }
  bool isLocalVideoMuted() override { return WebRTCTrackManager::shared().isVideoMuted.load(); }
  void setLocalVideoMuted(bool muted) override { WebRTCTrackManager::shared().isVideoMuted = muted; }
  bool isLocalAudioMuted() override { return WebRTCTrackManager::shared().isAudioMuted.load(); }
  void stopCameraCapture() override { WebRTCTrackManager::shared().stopCapture(); }
  // Resets the manager's audio and video track and nothing else: the mute flags keep their values
  // and capture is not stopped here, which is stopCameraCapture()'s work.
  void dropLocalTracks() override {
    auto& tracks = WebRTCTrackManager::shared();
    tracks.localAudioTrack.reset();
    tracks.localVideoTrack.reset();
  }
};

class BuiltSignallingFloor final : public SignallingFloor {
 public:
  bool isSignalServerConnected() override { return SignalServerManager::shared().isSocketConnected(); }
  void disconnectSignalServer() override { SignalServerManager::shared().disconnectFromSocketServer(); }
  void clearSocketEventsDelegate() override { SignalServerManager::shared().setSocketEventsDelegate(nullptr); }
  void createAndJoinRoom(const std::string& roomId, const std::string& jid, const std::string& callType,
                         const std::string& joinMode) override {
    SignalServerManager::shared().createAndJoinRoom(roomId, jid, callType, joinMode);
  }
  void connectToSignalServer() override { SignalServerManager::shared().connectToSignalServer(); }
};

class BuiltCallSystemFloor final : public CallSystemFloor {
 public:
  bool hasOtherSystemCall() override { return CallKitManager::shared().hasOtherCall(); }
  void setCallKitDelegate(std::shared_ptr<CallKitManagerDelegate> delegate) override {
    CallKitManager::shared().setDelegate(std::move(delegate));
  }
  // True at the first call in the list that has not ended; an empty list, or one holding only
  // ended calls, gives false.
  bool hasUnendedSystemCall() override {
    for (const auto& call : CallKitManager::shared().calls())
      if (!call.hasEnded) return true;
    return false;
  }
  void reportIncomingCall(const std::string& handle, bool hasVideo,
                          std::function<void(std::optional<std::string> error)> completion) override {
    CallKitManager::shared().reportIncomingCall(handle, hasVideo, std::move(completion));
  }
  void updateRemoteHandle(const std::string& handle) override { CallKitManager::shared().updateRemoteHandle(handle); }
  void reportOutgoingCall(const std::string& handle) override { CallKitManager::shared().reportOutgoingCall(handle); }
  void reportOutgoingCallConnected() override { CallKitManager::shared().reportOutgoingCallConnected(); }
  void endSystemCall() override { CallKitManager::shared().endCall(); }
  // The completion is empty on purpose of the interface: syncCallLogs() returns nothing, so the
  // outcome and any error of the sync are dropped here.
  void syncCallLogs() override {
    calls::CallLogSync::libraryManager()->syncCallLogs([](bool, std::optional<QorError>, ResultDict) {});
  }
};

class BuiltCallAudioFloor final : public CallAudioFloor {
 public:
  void enableAudioSession() override { AudioManager::shared().enableAudioSession(); }
  void disableAudioSession() override { AudioManager::shared().disableAudioSession(); }
  void autoReRoute() override { AudioManager::shared().autoReRoute(); }
  void playRingingTone() override { AudioManager::shared().playRingingTone(); }
  void playReconnectingTone() override { AudioManager::shared().playReconnectingTone(); }
  void stopPlayingTone() override { AudioManager::shared().stopPlayingTone(); }
  void getCurrentAudioInput() override { AudioManager::shared().getCurrentAudioInput(); }
  // Goes to the audio session itself, not through AudioManager as the neighbouring methods do.
  // setActive answers an error text only on failure; it is logged and the caller carries on, since
  // the method returns nothing.
  void deactivateAudioSession() override {
    if (auto failure =
            audiomanager::session()->setActive(false, QorAudioSetActiveOption::notifyOthersOnDeactivation)) {
      audiomanager::log(" error setActive false " + *failure);
    }
  }
  void clearAudioManagerDelegate() override { AudioManager::shared().setAudioManagerDelegate(nullptr); }
};

class BuiltCallPermissions final : public CallPermissions {
 public:
  QorRecordPermission recordPermission() override {
    return NotificationCommonHandler::permissionProvider()->recordPermission();
  }
  QorAuthorizationStatus cameraAuthorization() override {
    return NotificationCommonHandler::permissionProvider()->videoAuthorizationStatus();
  }
  // Only the granted state counts: every other state, whatever its reason, gives false. A caller
  // that must tell those states apart needs recordPermission(). The camera pair below works the
  // same way.
  bool isRecordPermissionGranted() override { return recordPermission() == QorRecordPermission::granted; }
  bool isCameraAuthorized() override { return cameraAuthorization() == QorAuthorizationStatus::authorized; }
  void requestRecordPermission(std::function<void(bool granted)> answer) override {
    NotificationCommonHandler::permissionProvider()->requestRecordPermission(std::move(answer));
  }
  void requestCameraAccess(std::function<void(bool granted)> answer) override {
    NotificationCommonHandler::permissionProvider()->requestVideoAccess(std::move(answer));
  }
  // Uses the handler's own static check rather than the permission provider, unlike the two
  // requests above, and passes the microphone's result along with the camera question.
  void checkCameraPermission(bool microphoneGranted, bool audioOnly,
                             std::function<void(bool, bool)> completion) override {
    NotificationCommonHandler::checkCameraPermission(microphoneGranted, audioOnly, std::move(completion));
  }
};

// The built implementations live for the process.
template <class Built>
Built& builtOne() {
  // One object per type, made on first use; the language makes that initialisation safe when
  // threads race. It is never deleted, so the pointers stay valid even while other statics are
  // destroyed at exit. The slots and built() get the same address for the same type.
  static auto* one = new Built();
  return *one;
}

// Each slot starts at its built adapter and is never null, because swapIn() refuses null; the
// accessors rely on this when they dereference without a check. The slots are independent atomics,
// so nothing ties the six values together as one set.
struct Installed {
  std::atomic<CallServiceSteps*> service{&builtOne<BuiltCallServiceSteps>()};
  std::atomic<MediaFloor*> media{&builtOne<BuiltMediaFloor>()};
  std::atomic<SignallingFloor*> signalling{&builtOne<BuiltSignallingFloor>()};
  std::atomic<CallSystemFloor*> system{&builtOne<BuiltCallSystemFloor>()};
  std::atomic<CallAudioFloor*> audio{&builtOne<BuiltCallAudioFloor>()};
  std::atomic<CallPermissions*> permissions{&builtOne<BuiltCallPermissions>()};
};
Installed& installed() {
  static auto* i = new Installed();  // lives for the process
  return *i;
}

// Returns what the slot held before the call in either case. A null replacement means "leave this
// one alone": the slot is only read, so its current pointer is still reported.
template <class T>
T* swapIn(std::atomic<T*>& slot, T* replacement) {
  return replacement ? slot.exchange(replacement) : slot.load();
}

}  // namespace

// The reference stays bound to the object loaded here. Code that keeps it across an install() goes
// on using the old implementation, so a replaced object must outlive such users.
CallServiceSteps& CallFloors::service() { return *installed().service.load(); }
MediaFloor& CallFloors::media() { return *installed().media.load(); }
SignallingFloor& CallFloors::signalling() { return *installed().signalling.load(); }
CallSystemFloor& CallFloors::system() { return *installed().system.load(); }
CallAudioFloor& CallFloors::audio() { return *installed().audio.load(); }
CallPermissions& CallFloors::permissions() { return *installed().permissions.load(); }

// Reads no slot, so the answer is the same whatever is installed; passing it to install() puts all
// six adapters back. The values are positional and must follow the member order of Set.
CallFloors::Set CallFloors::built() {
  return {&builtOne<BuiltCallServiceSteps>(), &builtOne<BuiltMediaFloor>(),     &builtOne<BuiltSignallingFloor>(),
          &builtOne<BuiltCallSystemFloor>(),  &builtOne<BuiltCallAudioFloor>(), &builtOne<BuiltCallPermissions>()};
}

// Example: a set with only media filled exchanges that slot and just loads the other five. The
// returned set then holds six non-null pointers, the old media among them, and passing it to
// install() again restores the earlier state. The slots change one after another, so a thread
// calling accessors meanwhile can meet the new media with the old signalling; swap while no call
// work is running if the members must match.
CallFloors::Set CallFloors::install(const Set& set) {
  auto& i = installed();
  return {swapIn(i.service, set.service), swapIn(i.media, set.media),
          swapIn(i.signalling, set.signalling), swapIn(i.system, set.system),
          swapIn(i.audio, set.audio), swapIn(i.permissions, set.permissions)};
}

}  // namespace quorvane
