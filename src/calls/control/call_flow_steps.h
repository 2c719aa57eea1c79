#pragma once

// The steps of the call flows that call control runs for itself: called by the system call
// screen, the call service, the media-server client and the push handling, on the main queue.
// They are CallManager's operations that no host calls, kept out of the host's header.

#include <functional>
#include <memory>
#include <string>

#include "quorvane/call_enums.h"

namespace quorvane {

class VideoTrack;

namespace callflow {

// The answer action of the system call screen.
void callDidAnswered();
// The end action of the system call screen (a second one for the same call does nothing).
void callDidFailed();
// (The call payloads themselves: calls/control/incoming_call_payload.h.)
// The signalling room of an incoming call exists: the ringing timer, then the permission check.
void sendReceivedAcknowledge();
// Presents the call screen (queued), then `followUp`.
void presentCallUI(std::function<void()> followUp);
void endCallAndSaveLog();
// Ends the call that came in during another one (CallManager's tempRoomId) as engaged.
void endCallAsBusy();
// The missed-call notice: a local notification while the application is not active, the
// missed-call delegate while it is. `text` is added to the body.
void showLocalNotification(const std::string& text, CallType callType);
// Tells the host of a call action (the remote video track of ACTION_REMOTE_VIDEO_ADDED with it).
void notifyCallAction(CallAction action, const std::string& userId,
                      std::shared_ptr<VideoTrack> track = nullptr);
// The ringing timer expired.
void handleRingingTimeout();
// The incoming call's permission check; a missing permission turns the call away.
void checkPermission();
void rejectIncomingCallForPermission();
void reportIncomingCall(bool isAudioCall);
// The permission gates: the microphone (then `next(granted)`), and the microphone and camera
// (then `next(microphone, camera)`, the camera asked only after a granted microphone). A refusal
// shows its alert.
void checkMicrophonePermission(std::function<void(bool granted)> next);
void checkMicrophoneAndCameraPermission(std::function<void(bool microphone, bool camera)> next);

}  // namespace callflow
}  // namespace quorvane
