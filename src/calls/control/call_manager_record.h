// CallManager's record and static properties, shared by the files of call_manager*.cpp. Every
// field is guarded by callStateMutex(); record() never takes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/control/call_control.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"

namespace quorvane {

struct CallManager::Record {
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
  CallControl callControlManager;  // keeps no state
  std::shared_ptr<platform::Timer> ringingTimer;
  std::optional<std::string> tempRoomId;
  bool tempIsGroupCall = false;
  std::shared_ptr<GroupCallUtils> groupCallUtils;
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
};

// The static properties (made before the shared instance, so kept apart from it).
struct CallManagerStatics {
  std::shared_ptr<CallManagerDelegate> delegate;
  std::shared_ptr<CallLogDelegate> callLogDelegate;
  std::shared_ptr<MissedCallNotificationDelegate> missedCallNotificationDelegate;
  std::shared_ptr<CallStatusContactDelegate> onCallStatusDelegate;
  bool isCallStarted = false;
  std::vector<std::string> incomingUserJidArr;
  std::shared_ptr<MobileCallActionDelegate> mobileCallActionDelegate;
};
CallManagerStatics& callManagerStatics();

// The call-server flows themselves (CallManager::connectCallServers and disconnectCallServers
// queue them); main queue only.
void connectCallServersOnMainQueue();
void disconnectCallServersOnMainQueue();

// Runs the block now when on the main queue, else queues it there.
void onMainQueue(std::function<void()> block);

}  // namespace quorvane
