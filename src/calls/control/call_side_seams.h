// Call control's calls into the floors below it (the call service, the track manager, the
// media-server channel, the signalling client, the call screen, the permission provider, the
// audio manager, the call-log sync), each a named function that forwards and tells the tests'
// hook (setCallHookForTesting) what went out; the questions take a test's scripted answer while
// one is set. The floors below reach call control through CallSideEvents
// (calls/state/call_side_events.h), whose implementation forwards here. Any thread; never called
// with callStateMutex() held.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/state/signal_message_type.h"
#include "calls/media/bitrate.h"
#include "quorvane/call_enums.h"
#include "quorvane/call_records.h"
#include "quorvane/error.h"
#include "quorvane/permissions.h"

namespace quorvane {
class GroupCallUtils;
}

namespace quorvane::callsideseams {

// ---- the call service (WebRtcCallService::shared(), main queue) ----
// Each forwards to the service; while a test's call hook is set the hook gets the call in place
// of the service (hasMediaClient: a test's scripted answer wins, else the service's).
// handleAction(callAction, groupCallUtils): the media and signalling work of an action.
void handleAction(CallAction action, const std::shared_ptr<GroupCallUtils>& state);
// initWithObserver(): makes the media-server client when there is none and becomes its delegate.
void initWithObserver();
// vevorWebRtc != nil: the call service has a media-server client.
bool hasMediaClient();
// vevorWebRtc.delegate = nil; vevorWebRtc = nil.
void dropMediaClient();

// ---- the media-server channel (WebSocketChannel.shared) ----
// initWithURL(url, isRejoin): opens the channel.
void openMediaServerChannel(const std::string& url, bool isRejoin);
// isSocketConnected.
bool isMediaServerChannelConnected();
// socket?.close(); socket = nil.
void closeMediaServerSocket();
// closeSocketAndInvalidateTimer(): closes, stops the keep-alive, clears its tables.
void closeSocketAndInvalidateTimer();

// ---- the signalling client (SignalServerManager.shared) ----
bool isSignalServerConnected();
// disconnectFromSocketServer(); signalServer = nil.
void disconnectSignalServer();
// socketEventsDelegate = nil.
void clearSocketEventsDelegate();

// ---- the track manager (WebRTCTrackManager.shared) ----
bool isLocalVideoMuted();
void setLocalVideoMuted(bool muted);
bool isLocalAudioMuted();
// The capture controller's camera capturer stops (when there is one).
void stopCameraCapture();
// localAudioTrack = nil; localVideoTrack = nil.
void dropLocalTracks();

// initWebRtcClient() of the call service: starts the media-server client of an answered incoming
// call.
void initWebRtcClient();

// ---- the media-server client (VevorWebRtc) ----
// didReceivedSocketResponse = false: the next "joined" of the signalling room is awaited anew
// (through the call service, which holds the client).
void clearDidReceivedSocketResponse();
// receivedMediaStatistics() of the call service's client (main queue); none without one.
std::vector<CallMediaStatistics> receivedMediaStatistics();

// ---- built: the call screen (CallKitManager::shared()) and the permission provider ----
// Each forwards unless a test's answer is set (Answers, PermissionAnswers); the hook sees each call.
// The device lists a call other than the manager's current one.
bool hasOtherSystemCall();
// delegate = call control (its answer and end actions reach callflow::callDidAnswered() and
// callflow::callDidFailed()).
void setCallKitDelegate();
// The device lists a call that has not ended.
bool hasUnendedSystemCall();
// reportIncomingCall(phoneNumber, hasVideo, completion): the completion gets an error text, none
// on success.
void reportIncomingCall(const std::string& handle, bool hasVideo,
                        std::function<void(std::optional<std::string> error)> completion);
// updateRemoteHandle(name).
void updateRemoteHandle(const std::string& handle);
// reportOutgoingCall(handle).
void reportOutgoingCall(const std::string& handle);
// endCall(): asks the screen to end the current call (its end action follows on a later turn).
void endSystemCall();

// The permission provider's record permission and video authorisation.
bool isRecordPermissionGranted();
bool isCameraAuthorized();
using RecordPermission = QorRecordPermission;
using CameraAuthorization = QorAuthorizationStatus;
RecordPermission recordPermission();
CameraAuthorization cameraAuthorization();
// Asks the user; the answer may come on any thread.
void requestRecordPermission(std::function<void(bool granted)> answer);
void requestCameraAccess(std::function<void(bool granted)> answer);

// ---- call control's operations for the call screen (CallManager as CallKitManagerDelegate) ----
// Each forwards to CallManager (the hold, resume and mute operations to its in-call actions).
void callDidAnswered();
void callDidFailed();
void holdCall();
void resumeCall();
void muteLocalAudio();
void unmuteLocalAudio();
// outgoingCallNotAttended: the ringing of an outgoing call timed out before it was answered.
bool isOutgoingRingingTimedOut();

// ---- the audio session: forwarded to AudioManager::shared() and the host's session ----
void enableAudioSession();
void disableAudioSession();
void autoReRoute();
void playRingingTone();
// Reports the route in use to the host.
void getCurrentAudioInput();
// session.setActive(false, notifyOthersOnDeactivation); a failure is logged.
void deactivateAudioSession();
// audioManagerDelegate = nil.
void clearAudioManagerDelegate();

// ---- notification support (NotificationCommonHandler, built) ----
// checkCameraPermission(microphoneGranted, audioOnly, completion(microphone, camera)): a refused
// microphone answers (false, false), an audio-only request (true, false); otherwise the camera's
// authorisation decides.
void checkCameraPermission(bool microphoneGranted, bool audioOnly, std::function<void(bool, bool)> completion);

// ---- the call history with the server (CallLogSync::libraryManager(), built) ----
// syncCallLogs(completionHandler): uploads the rows not yet synced; no completion is kept.
void syncCallLogs();

// ---- in-call actions ----
// The permission gate of a switch-to-video request from the other side: forwarded to
// CallManager::videoCallConversionPermission.
void videoCallConversionPermission(const std::string& userId);
// WebRtcCallService.shared.disableVideo(): the call service turns the call into a voice call when
// at most one other participant is available and every video is muted.
void disableVideo();
// WebRtcCallService.shared.vevorWebRtc?.offerPeerConnection(handleId, isRenegotiation: true): the
// own publisher is offered again (with the new local video track).
void renegotiatePublisher(std::int64_t handleId);

// ---- the signalling client (SignalServerManager.shared, main queue) ----
// createAndJoinRoom(room, jid, callType, joinMode): forwarded to the room control.
void createAndJoinRoom(const std::string& roomId, const std::string& jid, const std::string& callType,
                       const std::string& joinMode);

// SignalServerManager.shared.connectToSignalServer(): opens the signalling connection (the
// media-server session of a pre-connection is made).
void connectToSignalServer();
// LinkManager.resetData(): forgets the join-by-link state.
void resetLinkData();
// CallManager::disconnectCall(): forwarded (the media-server channel's failures end the call).
void disconnectCall();

// ---- asked by the media-server client (VevorWebRtc) ----
// CallManager.endCallAsBusy(): ends the call still recorded in tempRoomId as busy.
void endCallAsBusy();
// CallManager.showLocalNotification(name, callType): the missed-call notification.
void showMissedCallNotification(const std::string& name, CallType callType);
// CallManager.callDidAnswered() (above) also answers the call joined by link.
// CallKitManager.reportOutgoingCallConnected(): the system call screen hears the outgoing call is up.
void reportOutgoingCallConnected();
// AudioManager.shared.stopPlayingTone() / playReconnectingTone().
void stopPlayingTone();
void playReconnectingTone();
// The call service's destroyResources(): DISCONNECTED with "" to the host, the call ended
// and its log saved, then the teardown below with keepRoom false.
void destroyResources();
// WebRtcCallService.shared.destroyResources(keepRoom:): the teardown of the call's media and
// signalling.
void destroyResources(bool keepRoom);
// LinkManager.shared.roomLink: the room link of the join-by-link request waiting (none without).
std::optional<std::string> linkRoomLink();
// LinkManager.shared.completionHandler?(success, error): completes the join-by-link request.
void completeLinkJoin(bool success, const std::optional<QorError>& error);

// ---- test hooks (nullptr / {} removes) ----


// One call of a seam with its argument as text: the action's case name, the URL, "true"/"false",
// the payload's JSON text; "" when the seam takes none.
struct SeamCall {
  std::string name;
  std::string argument;
  std::shared_ptr<GroupCallUtils> state;  // handleAction's
};
void setCallHookForTesting(std::function<void(const SeamCall&)> hook);

// The answers of the permission questions and requests, and of the system call screen's incoming
// report (unset: the built answers).
struct PermissionAnswers {
  std::function<RecordPermission()> recordPermission;
  std::function<CameraAuthorization()> cameraAuthorization;
  std::function<void(std::function<void(bool)>)> requestRecordPermission;
  std::function<void(std::function<void(bool)>)> requestCameraAccess;
  std::function<void(bool, bool, std::function<void(bool, bool)>)> checkCameraPermission;
  std::function<void(std::function<void(std::optional<std::string>)>)> reportIncomingCall;
  std::function<bool()> hasUnendedSystemCall;
};
void setPermissionAnswersForTesting(PermissionAnswers answers);

// The answers of the questions (unset: false, or the built answer for the built ones).
struct Answers {
  std::function<bool()> hasMediaClient;
  std::function<bool()> isMediaServerChannelConnected;
  std::function<bool()> isSignalServerConnected;
  std::function<bool()> isLocalVideoMuted;
  std::function<bool()> isLocalAudioMuted;
  std::function<bool()> hasOtherSystemCall;
  std::function<bool()> isRecordPermissionGranted;
  std::function<bool()> isCameraAuthorized;
  std::function<bool()> isOutgoingRingingTimedOut;
  std::function<std::optional<std::string>()> linkRoomLink;  // unset: none
};
void setAnswersForTesting(Answers answers);

}  // namespace quorvane::callsideseams
