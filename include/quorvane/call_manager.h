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
// under the call-control lock, taken only for the field access. The multi-step flows (the server
// connections, the ringing timer, the call payloads, network and application changes) run on the
// main queue, one at a time: an operation that starts one queues it there and returns. Delegates
// are called on the main queue.
//
// The call source stays "XMPP call" (no path of the library sets another), so the branches that
// depend on an incoming system call of the older VoIP path are not built.
// Code: src/calls/control/call_manager*.cpp.
#pragma once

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

namespace quorvane {

class CallLogDelegate;  // the call history's (its header declares it)
class CallControl;      // the call-control message composer (internal)
class GroupCallUtils;   // the state of one call (internal)

// A view controller or other UI object of the host: opaque, stored and handed back.
using ViewControllerHandle = std::shared_ptr<void>;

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
