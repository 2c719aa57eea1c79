// The call side's recorder for tests: what crosses between call control and the floors below it,
// by the name of the call ("WebSocketChannel.initWithURL", "AudioManager.enableAudioSession",
// "CallManager.callDidFailed", …) with its argument as text, and scripted answers to the
// questions. Installed for the rest of the test program at the first use of a setter below: it
// then stands as call control's floors (quorvane::CallFloors), as the floors' events up to call
// control (quorvane::CallSideEvents) and, through screenDelegate(), as call control in the call
// screen's delegate. Without a hook and answers it forwards everything to the built code; while a
// hook is set the call service's steps go to the hook in place of the service (call control's
// tests watch what would go out without a media client). Any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calls/media/vevor_web_rtc_delegate.h"
#include "quorvane/permissions.h"

namespace quorvane {
class CallKitManagerDelegate;
class GroupCallUtils;
}  // namespace quorvane

namespace qortest::callside {

// One call with its argument as text: the action's case name, the URL, "true"/"false"; "" when
// the call takes none.
struct SideCall {
  std::string name;
  std::string argument;
  std::shared_ptr<quorvane::GroupCallUtils> state;  // handleAction's
};
// nullptr removes.
void setCallHook(std::function<void(const SideCall&)> hook);

// The answers of the questions (unset: the built answer).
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
  std::function<std::optional<std::string>()> linkRoomLink;
};
void setAnswers(Answers answers);

// The answers of the permission questions and requests, and of the call screen's incoming report
// (unset: the built answers).
struct PermissionAnswers {
  std::function<quorvane::QorRecordPermission()> recordPermission;
  std::function<quorvane::QorAuthorizationStatus()> cameraAuthorization;
  std::function<void(std::function<void(bool)>)> requestRecordPermission;
  std::function<void(std::function<void(bool)>)> requestCameraAccess;
  std::function<void(bool, bool, std::function<void(bool, bool)>)> checkCameraPermission;
  std::function<void(std::function<void(std::optional<std::string>)>)> reportIncomingCall;
  std::function<bool()> hasUnendedSystemCall;
};
void setPermissionAnswers(PermissionAnswers answers);

// Call control as the call screen's delegate, its actions seen by the hook.
std::shared_ptr<quorvane::CallKitManagerDelegate> screenDelegate();

// A base for a test's delegate of the media-server client: the room's and the remote media's
// events are the test's own; the call's reports go on to the built call service, as they do from
// a client whose delegate is the call service: the answer, the busy end and the join by link are
// seen by the hook ("CallManager.callDidAnswered", "CallManager.endCallAsBusy",
// "LinkManager.roomLink", "LinkManager.completionHandler") and the room link answered as scripted.
class ForwardingClientDelegate : public quorvane::VevorWebRtcDelegate {
 public:
  void callDidAnswered() override;
  void endCallAsBusy() override;
  void joinNextEngagedRoom() override;
  std::optional<std::string> linkRoomLink() override;
  void completeLinkJoin(bool success, const std::optional<quorvane::QorError>& error) override;
  void callMediaFlowing() override;
  void callMediaUp() override;
  void callMediaLost() override;
  void callMediaBack() override;
  void reportOutgoingCallConnected() override;
  void stopPlayingTone() override;
  void playReconnectingTone() override;
  void initiateRingingTimer() override;
  void invalidateRingingTimer() override;
  void disconnectCallServers() override;
};

}  // namespace qortest::callside
