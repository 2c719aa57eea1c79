// CallManagerState: the call manager's record (own JID, server URLs, ICE servers, host handles,
// flags, its current call's state) and the host's call delegates, held on the bottom floor so that
// every floor reads and writes them without calling up into call control. CallManager's record
// and static properties (quorvane/call_manager.h) answer from here; the events told to the host
// (processCallStatus, notifyMuteStatusUpdated) are sent from here too.
//
// Threads: every field is guarded by callStateMutex(); each accessor takes it for the field alone,
// fieldsLocked() is for a caller that holds it. Made on first use, kept for the process.
// Code: call_manager_state.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/call_delegates.h"
#include "quorvane/call_enums.h"
#include "quorvane/call_participants_status.h"
#include "quorvane/call_records.h"
#include "quorvane/call_ui.h"

namespace quorvane {

class CallLogDelegate;
class GroupCallUtils;

// The record's fields with an accessor pair each: X(type, name, Name).
#define QOR_CALL_MANAGER_STATE_FIELDS(X) \
  X(std::optional<std::string>, ownJID, OwnJID) \
  X(std::optional<std::string>, signalServerUrl, SignalServerUrl) \
  X(std::optional<std::string>, vevorWebSocketUrl, VevorWebSocketUrl) \
  X(ViewControllerHandle, callViewController, CallViewController) \
  X(std::optional<std::vector<RtcIceServer>>, iceServerList, IceServerList) \
  X(std::string, nameString, NameString) \
  X(std::string, incomingCallJid, IncomingCallJid) \
  X(std::optional<std::string>, ownSocketId, OwnSocketId) \
  X(std::optional<std::string>, callID, CallID) \
  X(std::optional<std::vector<CallUsersModel>>, users, Users) \
  X(bool, isVoipCall, IsVoipCall) \
  X(bool, isMicMuted, IsMicMuted) \
  X(bool, isCallHolded, IsCallHolded) \
  X(std::optional<std::string>, tempRoomId, TempRoomId) \
  X(bool, tempIsGroupCall, TempIsGroupCall) \
  X(std::shared_ptr<GroupCallUtils>, groupCallUtils, GroupCallUtils) \
  X(std::optional<bool>, isAudioRouted, IsAudioRouted) \
  X(ViewControllerHandle, viewToPresent, ViewToPresent) \
  X(std::optional<std::string>, groupId, GroupId) \
  X(ViewControllerHandle, callNavigationController, CallNavigationController) \
  X(std::string, myNamae, MyNamae) \
  X(std::string, myImageUrl, MyImageUrl) \
  X(bool, makeConnectionsOnly, MakeConnectionsOnly) \
  X(bool, makingConnectionInProgress, MakingConnectionInProgress) \
  X(bool, isCancelRequest, IsCancelRequest) \
  X(bool, isUserCancelRequest, IsUserCancelRequest)

// The host's delegates and the host-facing static properties: X(type, name, Name).
#define QOR_CALL_MANAGER_STATE_STATICS(X) \
  X(std::shared_ptr<CallManagerDelegate>, delegate, Delegate) \
  X(std::shared_ptr<CallLogDelegate>, callLogDelegate, CallLogDelegate) \
  X(std::shared_ptr<MissedCallNotificationDelegate>, missedCallNotificationDelegate, \
    MissedCallNotificationDelegate) \
  X(std::shared_ptr<CallStatusContactDelegate>, onCallStatusDelegate, OnCallStatusDelegate) \
  X(std::shared_ptr<MobileCallActionDelegate>, mobileCallActionDelegate, MobileCallActionDelegate) \
  X(bool, isCallStarted, IsCallStarted) \
  X(std::vector<std::string>, incomingUserJidArr, IncomingUserJidArr)

#define QOR_CALL_MANAGER_STATE_FIELD(type, name, Name) \
  type name() const;                                   \
  void set##Name(type value);
#define QOR_CALL_MANAGER_STATE_STATIC(type, name, Name) \
  static type name();                                   \
  static void set##Name(type value);

class CallManagerState {
 public:
  struct Fields {
    std::optional<std::string> ownJID;
    std::optional<std::string> signalServerUrl;
    std::optional<std::string> vevorWebSocketUrl;
    ViewControllerHandle callViewController;
    std::optional<std::vector<RtcIceServer>> iceServerList;
    std::string nameString;
    std::string incomingCallJid;
    std::optional<std::string> ownSocketId;
    std::optional<std::string> callID;
    std::optional<std::vector<CallUsersModel>> users;
    bool isVoipCall = false;
    bool isMicMuted = false;
    bool isCallHolded = false;
    std::optional<std::string> tempRoomId;
    bool tempIsGroupCall = false;
    std::shared_ptr<GroupCallUtils> groupCallUtils;  // made with the record
    std::optional<bool> isAudioRouted;
    ViewControllerHandle viewToPresent;
    std::optional<std::string> groupId;
    ViewControllerHandle callNavigationController;
    std::string myNamae;
    std::string myImageUrl;
    bool makeConnectionsOnly = false;
    bool makingConnectionInProgress = false;
    bool isCancelRequest = false;
    bool isUserCancelRequest = false;

    // The host's delegates and the host-facing static properties.
    std::shared_ptr<CallManagerDelegate> delegate;
    std::shared_ptr<CallLogDelegate> callLogDelegate;
    std::shared_ptr<MissedCallNotificationDelegate> missedCallNotificationDelegate;
    std::shared_ptr<CallStatusContactDelegate> onCallStatusDelegate;
    std::shared_ptr<MobileCallActionDelegate> mobileCallActionDelegate;
    bool isCallStarted = false;
    std::vector<std::string> incomingUserJidArr;
  };

  static CallManagerState& shared();

  QOR_CALL_MANAGER_STATE_FIELDS(QOR_CALL_MANAGER_STATE_FIELD)

  // ---- the host's delegates and static properties (replaced by whoever sets last) ----
  QOR_CALL_MANAGER_STATE_STATICS(QOR_CALL_MANAGER_STATE_STATIC)

  // ---- events to the host (logged on the caller's thread, delivered on the main queue) ----
  // CallManagerDelegate::onCallStatusUpdated, then CallStatusContactDelegate::onCallStatusUpdated.
  static void processCallStatus(const std::string& userId, CALLSTATUS callStatus);
  static void notifyMuteStatusUpdated(MuteEvent muteEvent, const std::string& userId);

  // The caller holds callStateMutex().
  Fields& fieldsLocked() { return fields_; }

  CallManagerState(const CallManagerState&) = delete;
  CallManagerState& operator=(const CallManagerState&) = delete;

 private:
  CallManagerState();
  Fields fields_;
};

#undef QOR_CALL_MANAGER_STATE_FIELD
#undef QOR_CALL_MANAGER_STATE_STATIC

// Runs the block now when on the main queue, else queues it there.
void onMainQueue(std::function<void()> block);

}  // namespace quorvane
