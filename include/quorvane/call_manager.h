// CallManager: the calls API. The host configures it (CallSDK::Builder() writes the configuration,
// initCallSDK() loads what registration and the builder stored), registers its delegates, asks
// about the current call and its participants, and opens or closes the call-server connections
// between calls. One shared instance, made on first use and kept for the process, holds the
// call-control record; every static operation works on it.
//
//   CallSDK::Builder().setUserId(...) ... .buildAndInitialize();   // quorvane/call_sdk.h
//   CallManager::setCallEventsDelegate(myCallDelegate);            // quorvane/call_delegates.h
//   CallManager::setMobileCallActionDelegate(mySystemCallDelegate);
//   CallManager::initCallSDK();                                     // throws QorError 1000
//   CallManager::connectCallServers();
//
// Threads: setters, queries and the static properties run on the caller's thread (any thread)
// under the call-control lock, taken only for the field access. The multi-step flows (the starts
// and invitations, the server connections, the ringing timer, the call payloads, answering and
// ending, network and application changes) run on the main queue, one at a time: an operation
// that starts one queues it there and returns. Delegates and completions are called on the main
// queue. The host's windows during a call: QorHost::setCallUi (quorvane/call_ui.h).
//
// The call source stays "XMPP call" (no path of the library sets another), so the branches that
// depend on an incoming system call of the older VoIP path are not built.
// Code: src/calls/control/call_manager*.cpp.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/call_delegates.h"
#include "quorvane/call_enums.h"
#include "quorvane/call_participants_status.h"
#include "quorvane/call_records.h"
#include "quorvane/call_ui.h"
#include "quorvane/join_call_delegate.h"

namespace quorvane {

class CallLogDelegate;  // the call history's (its header declares it)
class CallControl;      // the call-control message composer (internal)
class GroupCallUtils;   // the state of one call (internal)
class VideoWidthHeightAdjuster;  // quorvane/video_width_height_adjuster.h

#define QOR_CALL_MANAGER_FIELD(type, name, Name) \
  type name() const;                             \
  void set##Name(type value);

class CallManager {
 public:
  // The shared instance, made on first use: the record at its initial values, then the
  // observers ("CallPayloadReceived", "RemoteVideoTrack", "Connected", the network and the
  // application notifications) and the registration with the system call screen.
  static CallManager& shared();

  // ---- configuration ----
  // Loads "myJid", "signalsServer", "callMediaServer" and "callIceServers". When any is empty it
  // throws QorError unexpected 1000 and changes nothing. The ICE text is a JSON array of ICE
  // servers, or the older "user|password|url" entries joined by "-" (stored back as JSON).
  static void initCallSDK();
  // ownJID = id; stored as "myJid".
  static void setCurrentUserId(const std::string& userId);
  // Stored in the application-group store under "SignalServerUrl"; signalServerUrl = url.
  // (The record's field alone is set by the instance setter, which takes an optional.)
  static void setSignalServerUrl(const std::string& url);
  static void setSignalServerUrl(const char* url) { setSignalServerUrl(std::string(url)); }
  static void setVevorWebSocketServerUrl(const std::string& url);
  static void setIceServers(const std::vector<RtcIceServer>& iceServers);
  static void setCallViewController(ViewControllerHandle viewController);
  static void setViewToPresentController(ViewControllerHandle rootViewController);
  static ViewControllerHandle getViewControllerThatPresented();
  // An empty name changes nothing.
  static void setMyInfo(const std::string& name, const std::string& imageUrl);
  static void setCallEventsDelegate(std::shared_ptr<CallManagerDelegate> delegate);
  static void setMobileCallActionDelegate(std::shared_ptr<MobileCallActionDelegate> delegate);
  // The call service's call's room link; "" without one.
  static std::string getRoomLink();

  // ---- static properties ----
  static std::shared_ptr<CallManagerDelegate> delegate();
  static void setDelegate(std::shared_ptr<CallManagerDelegate> delegate);
  static std::shared_ptr<CallLogDelegate> callLogDelegate();
  static void setCallLogDelegate(std::shared_ptr<CallLogDelegate> delegate);
  static std::shared_ptr<MissedCallNotificationDelegate> missedCallNotificationDelegate();
  static void setMissedCallNotificationDelegate(std::shared_ptr<MissedCallNotificationDelegate> delegate);
  static std::shared_ptr<CallStatusContactDelegate> onCallStatusDelegate();
  static void setOnCallStatusDelegate(std::shared_ptr<CallStatusContactDelegate> delegate);
  static bool isCallStarted();
  static void setIsCallStarted(bool value);
  static std::vector<std::string> incomingUserJidArr();
  static void setIncomingUserJidArr(std::vector<std::string> value);
  // The host's delegate of setMobileCallActionDelegate (read by the system call screen).
  static std::shared_ptr<MobileCallActionDelegate> mobileCallActionDelegate();

  // ---- before the first call ----
  // Opens the call media engine and pays its one-time costs (GStreamer and its plugins, the
  // process's DTLS certificate: a few hundred milliseconds of one core) on a background thread,
  // so that the process's first call connects as fast as the later ones. For a host that expects
  // calls (after sign-in, or when its call screen may soon show); without it these costs fall on
  // the first call. Returns at once; safe from any thread and to call again. An engine that cannot
  // be opened is told in the system log, as at a call.
  static void prepareCallMedia();

  // ---- starting a call (queued on the main queue; the completion is called once, there) ----
  // Refused with (false, "You are already on another call") during a call of the library. Then
  // the microphone (voice) or the microphone and camera (video) must be granted: a refusal shows
  // the permission alert, reports ACTION_PERMISSION_DENIED and completes with
  // (false, "Permission Denied ErrorCode : 785"). Otherwise the call is made: failures complete
  // with (false, "<text> ErrorCode : <code>"), a started call with (true, "").
  using CallCompletion = std::function<void(bool success, const std::string& message)>;
  static void makeVoiceCall(const std::string& userId, CallCompletion onCompletion);
  static void makeVideoCall(const std::string& userId, CallCompletion onCompletion);
  static void makeGroupVoiceCall(const std::vector<std::string>& userIds, const std::string& groupID,
                                 CallCompletion onCompletion);
  static void makeGroupVideoCall(const std::vector<std::string>& userIds, const std::string& groupID,
                                 CallCompletion onCompletion);
  // Invites users into the call going on: (true, "User invited successfully"), else
  // (false, "Can't invite user, not a valid call").
  static void inviteUsersToOngoingCall(const std::vector<std::string>& userIds);
  static void inviteUsersToOngoingCall(const std::vector<std::string>& userIds, CallCompletion onCompletion);
  // The system lists a call (of any application) that has not ended.
  static bool checkForActiveCall();
  // Ends the current call: the end message, the final call-log row and its upload, then the
  // call's media and signalling are released. On the main queue (from another thread it is queued
  // there and returns; on the main queue it runs at once).
  static void disconnectCall();
  // The name shown for the current call from the names of its users (CallManagerDelegate's
  // answer to getDisplayName): one name; or the first name and "(+ n)" for the n others.
  static void getContactNames(const std::vector<std::string>& IncomingUserName);

  // ---- in-call actions (each queued on the main queue and run there, in order; the call screen's
  // hold and mute actions arrive there already) ----
  // The microphone off (true) or on: the own participant's and the local track's flags, the
  // local audio track, "AUDIO_MUTE" to the others and ACTION_LOCAL_AUDIO_MUTE / _UN_MUTE to the
  // host. Nothing without an own JID.
  static void muteAudio(bool muted);
  // The own video off (true: the camera stopped, the local video track disabled) or on; the
  // others are told ("VIDEO_MUTE"), the call-log row of a connected call is rewritten, and the
  // call service may turn the call into a voice call. Nothing without an own JID.
  static void muteVideo(bool muted);
  // The call screen's actions (CallKitManagerDelegate): microphone off and on (as muteAudio, with
  // "" for an unknown own JID), hold (ON_HOLD to the host, "CALL_STATUS" to the others, the local
  // video of a video call disabled) and resume (ON_RESUME, the local video of a video call
  // enabled again unless it is muted).
  static void muteLocalAudio();
  static void unmuteLocalAudio();
  static void holdCall();
  static void resumeCall();
  // Asks the others to switch this call to video. The microphone and camera are checked first (a
  // refusal shows its alert and completes with false); in a call with more than one other
  // participant available the own video is simply turned on, otherwise "CALL_CONVERSION" asks.
  // The completion is called once, on the main queue.
  static void requestVideoCallSwitch(std::function<void(bool)> onCompletion);
  // Withdraws the request: the own video muted, the call an audio call, "CALL_CONVERSION" false.
  static void cancelVideoCallSwitch();
  // Answers a request of the other side: "CALL_CONVERSION_RESPONSE" with true (the call becomes a
  // video call; the publisher is renegotiated when it carries no video yet) or false.
  static void acceptVideoCallSwitchRequest();
  static void declineVideoCallSwitchRequest();
  // The own video on: unmuted when the own participant has a video track, otherwise the call
  // becomes a video call and the publisher is renegotiated.
  static void enableVideo();
  // The camera stopped and the local video track disabled (nothing is sent).
  static void disableVideo();
  // Flips between the front and back camera and restarts capture; nothing before capture exists.
  static void switchCamera();
  // Kept for the host (the local video follows the media-server connection's quality steps).
  static void setVideoWidthHeightAdjuster(std::shared_ptr<VideoWidthHeightAdjuster> adjuster);
  // A switch-to-video request of `userId`: with the microphone and camera granted the host hears
  // ACTION_VIDEO_CALL_CONVERSION (main queue); otherwise the request is declined after the
  // permission alert.
  static void videoCallConversionPermission(const std::string& userId);

  // ---- in-call queries (caller's thread) ----
  // The other side asked to go back to an audio call.
  static bool checkIsUserCanceled();
  // A switch-to-video request is pending (CallManager's current call).
  static bool isCallConversionRequestAvailable();
  // The participant's audio (true) or video mute flag, the own user included.
  static bool getMuteStatus(const std::string& jid, bool isAudioStatus);
  // The local audio track's mute flag.
  static bool isAudioMuted();
  // Every participant's JID in list order, the own one included ("" for a record without one).
  static std::vector<std::string> getAllCallUsersList();

  // ---- the call (the call service's call state; none between calls) ----
  static CallType getCallType();  // Audio unless the call is a video call
  static void setCallType(CallType callType);
  static CallMode getCallMode();  // ONE_TO_ONE without one
  static CallDirection getCallDirection();  // Incoming unless outgoing
  static std::optional<std::string> getCallerId();
  static void setCallerId(const std::optional<std::string>& callerJid);
  static bool isCallConnected();
  static bool isCallOnHold();  // the record's isCallHolded
  static void setIsCallOnHold(bool isCallOnHold);  // the call state's flag only
  static bool isCurrentCallJoinedViaLink();  // of CallManager's current call
  static std::optional<std::string> getGroupID();
  static std::string getNameString();
  static std::optional<std::string> getTempRoomID();
  static bool getTempIsGroupCall();
  static std::optional<std::string> getLocalUserId();
  static bool isVideoMuted();
  // A call of the library is going on (either ongoing flag of the call service's call).
  static bool isOngoingCall();

  // ---- participants (JIDs, never the own one) ----
  static std::vector<std::string> getAvailableCallUsersList();
  static std::vector<std::string> getCallUsersList();
  static std::vector<std::string> getCallConnectedUsersList();
  static std::vector<std::string> getCallAttendedUsersList();
  static std::vector<std::string> getRingingStatusUserList();
  static std::vector<std::string> getTimeOutUsersList();
  static std::vector<std::string> getReconnectingUsersList();
  static std::string getUserName(const std::string& userId);
  static std::pair<std::string, std::string> getUserNameAndImage(const std::string& userId);
  static std::shared_ptr<VideoTrack> getRemoteVideoTrack(const std::string& jid);
  // The media received from each other participant the current call has a media-server
  // connection for, as the media engine measures it (none between calls). Queued on the main
  // queue; the completion is called once, there. Any thread.
  static void getMediaStatistics(std::function<void(std::vector<CallMediaStatistics>)> completion);
  static bool isRemoteAudioMuted(const std::string& jid);
  static bool isRemoteVideoMuted(const std::string& jid);
  // Nothing when the participant has no status or it is not a CALLSTATUS text.
  static std::optional<CALLSTATUS> getCallStatus(const std::string& userId);
  static std::map<std::string, CALLSTATUS> getCallUsersWithStatus();
  static std::optional<std::string> getEndCallerId();
  static bool isOneToOneCall();
  static bool isOneToOneCallUINeedToShow();

  // ---- device ----
  static bool isAudioCallPermissionsGranted();
  static bool isVideoCallPermissionsGranted();
  // The system lists a call other than the one the library reported last.
  static bool isAlreadyOnAnotherCall();

  // ---- ringing timer (main queue, 30 s, one-shot; a new start replaces the running one) ----
  static void initiateRingingTimer();
  static void invalidateRingingTimer();
  // The timer's action: the ringing time-out handling.
  static void callRingingStatusWaiting();
  // No effect.
  void initiateReconnectingTimer();

  // ---- call servers (queued on the main queue; nothing during a call) ----
  static void connectCallServers();
  static void disconnectCallServers();

  // ---- joining a call by link (each forwards to the link manager; its flows run on the main
  // queue, its events reach the JoinCallDelegate there) ----
  //   setJoinCallDelegate(d); setupJoinCallViaLink(); subscribeToCallEvents(link, name, done);
  //   startVideoCapture() (optional preview); joinCall(done); cleanUpJoinCallViaLink().
  // The link connection (its own signalling connection) is opened.
  static void setupJoinCallViaLink();
  // Held strongly until cleanUpJoinCallViaLink().
  static void setJoinCallDelegate(std::shared_ptr<JoinCallDelegate> delegate);
  // A link of 6 to 32 characters is looked up, then its room followed under `name`: (true, none)
  // once subscribed; (false, 100601 "Call link is not valid") for a link that is not valid,
  // 100602 for a call that has ended, 100603 for a full one, 100605 for any other refusal or no
  // answer in 30 s, 803 for an empty own JID or name; failures also reach onError.
  static void subscribeToCallEvents(const std::string& link, const std::string& name, JoinCallCompletion completion);
  // The local preview (microphone, then camera, each asked while undetermined): onLocalTrack.
  static void startVideoCapture();
  // Joins the previewed call: (true, none) once the room is joined; (false, 785) without the
  // microphone, 403 "Already in Another call", 403 "Can't join call", 100602 when nobody is left.
  static void joinCall(JoinCallCompletion completion);
  // Leaves the preview: the delegate dropped, the link state forgotten, the connection closed.
  static void cleanUpJoinCallViaLink();
  // The room link of CallManager's current call; none without one.
  static std::optional<std::string> getCallLink();
  // The participant joined the call by its link.
  static bool isUserJoinedViaLink(const std::string& userId);

  // ---- events to the host (on the main queue) ----
  // Logs the status, then CallManagerDelegate::onCallStatusUpdated, then
  // CallStatusContactDelegate::onCallStatusUpdated.
  static void processCallStatus(const std::string& userId, CALLSTATUS callStatus);
  static void notifyMuteStatusUpdated(MuteEvent muteEvent, const std::string& userId);

  // ---- the record ----
  QOR_CALL_MANAGER_FIELD(std::optional<std::string>, ownJID, OwnJID)
  QOR_CALL_MANAGER_FIELD(std::optional<std::string>, signalServerUrl, SignalServerUrl)
  QOR_CALL_MANAGER_FIELD(std::optional<std::string>, vevorWebSocketUrl, VevorWebSocketUrl)
  ViewControllerHandle callViewController() const;  // set by setCallViewController
  QOR_CALL_MANAGER_FIELD(std::optional<std::vector<RtcIceServer>>, iceServerList, IceServerList)
  QOR_CALL_MANAGER_FIELD(std::string, nameString, NameString)
  QOR_CALL_MANAGER_FIELD(std::string, incomingCallJid, IncomingCallJid)
  QOR_CALL_MANAGER_FIELD(std::optional<std::string>, ownSocketId, OwnSocketId)
  QOR_CALL_MANAGER_FIELD(std::optional<std::string>, callID, CallID)
  QOR_CALL_MANAGER_FIELD(bool, isVoipCall, IsVoipCall)
  QOR_CALL_MANAGER_FIELD(bool, isMicMuted, IsMicMuted)
  QOR_CALL_MANAGER_FIELD(bool, isCallHolded, IsCallHolded)
  QOR_CALL_MANAGER_FIELD(std::optional<std::string>, tempRoomId, TempRoomId)
  QOR_CALL_MANAGER_FIELD(bool, tempIsGroupCall, TempIsGroupCall)
  // The state of the latest call started, taken over or joined.
  QOR_CALL_MANAGER_FIELD(std::shared_ptr<GroupCallUtils>, groupCallUtils, GroupCallUtils)
  QOR_CALL_MANAGER_FIELD(std::optional<bool>, isAudioRouted, IsAudioRouted)
  QOR_CALL_MANAGER_FIELD(ViewControllerHandle, viewToPresent, ViewToPresent)
  QOR_CALL_MANAGER_FIELD(std::optional<std::string>, groupId, GroupId)
  QOR_CALL_MANAGER_FIELD(ViewControllerHandle, callNavigationController, CallNavigationController)
  QOR_CALL_MANAGER_FIELD(std::string, myNamae, MyNamae)
  QOR_CALL_MANAGER_FIELD(std::string, myImageUrl, MyImageUrl)
  QOR_CALL_MANAGER_FIELD(bool, makeConnectionsOnly, MakeConnectionsOnly)
  QOR_CALL_MANAGER_FIELD(bool, makingConnectionInProgress, MakingConnectionInProgress)
  QOR_CALL_MANAGER_FIELD(bool, isCancelRequest, IsCancelRequest)
  QOR_CALL_MANAGER_FIELD(bool, isUserCancelRequest, IsUserCancelRequest)
  // Declared for the host's call users; never filled.
  std::optional<std::vector<CallUsersModel>> users() const;
  // The call-control message composer.
  const CallControl& callControlManager() const;

  CallManager(const CallManager&) = delete;
  CallManager& operator=(const CallManager&) = delete;

 private:
  CallManager();
  void observe();
  struct Record;
  std::unique_ptr<Record> record_;  // its fields guarded by the call-control lock
};

#undef QOR_CALL_MANAGER_FIELD

}  // namespace quorvane
