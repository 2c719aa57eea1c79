// CallManager: creation, the record, configuration, initCallSDK() and the events told to the host.
#include "quorvane/call_manager.h"

#include <cstdlib>
#include <mutex>

#include "calls/control/call_manager_record.h"
#include "calls/control/call_manager_screen_delegate.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "calls/media/call_media_catalog.h"
#include "calls/system/call_database_controller.h"
#include "calls/system/call_kit_manager.h"
#include "calls/state/call_state_lock.h"
#include "calls/state/group_call_utils.h"
#include "calls/state/ice_server.h"
#include "calls/control/incoming_call_payload.h"
#include "core/log_writer.h"
#include "core/text_split.h"
#include "model/json_fields.h"
#include "platform/application.h"
#include "platform/debug_print.h"
#include "platform/notification_center.h"
#include "quorvane/call_utils.h"
#include "quorvane/error.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane {

// Holds what the ending steps share, such as the room already ended and the ringing time-out
// flags. Only the creation is guarded here; the code that reads or sets those flags takes
// callStateMutex() around the access.
CallManagerStatics& callManagerStatics() {
  static auto* statics = new CallManagerStatics();  // lives for the process
  return *statics;
}

// Empty when there is no call or its type is not set yet. A set type other than Audio is sent as
// "video".
std::string ServiceCallSnapshot::messageCallType() const {
  if (!state || !fields.mCallType) return "";
  return *fields.mCallType == CallType::Audio ? "audio" : "video";
}

// The state pointer and a copy of its fields are taken under one lock, so they belong together and
// the copy can be read after the lock is gone. Without a call the fields are defaults, so test
// state before trusting a field's value.
ServiceCallSnapshot serviceCallSnapshot() {
  std::lock_guard lock(callStateMutex());
  const auto& state = callservicestate::currentLocked();
  return {state, state ? state->fieldsLocked() : GroupCallUtils::Fields{}};
}

// The whole text must parse as a number: "12.5" gives 12.5, while "12x" or an empty text gives 0.
double callTimestampNow() {
  const std::string text = QorCallUtils::generateTimestamp();
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && !text.empty() ? value : 0;
}

// The member pointer lets one helper send the end, busy, engaged and attended messages, which
// share these four arguments. The room is a parameter because a busy end is sent for the second
// call's room, not the current one. A missing socket id or JID goes out as "".
void sendOwnCallMessage(CallControlSender send, const std::string& callType, const std::string& roomId) {
  auto& manager = CallManager::shared();
  (manager.callControlManager().*send)(manager.ownSocketId().value_or(""), callType, roomId,
                                       manager.ownJID().value_or(""));
}

// ---------------------------------------------------------------- creation

CallManager::CallManager() : record_(std::make_unique<Record>()) {}

// The static's initialiser runs once, even when several threads arrive together. Code that
// observe() runs directly must not call shared(), because re-entering the initialisation of a
// function's static is undefined; the handlers it registers may, once this has returned.
CallManager& CallManager::shared() {
  static CallManager* manager = [] {
    auto* m = new CallManager();  // lives for the process
    m->observe();
    return m;
  }();
  return *manager;
}

void CallManager::observe() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Call payloads arrive on "xmppBackgroundQueue" (and from the push path): the incoming-call
  // flow runs on the main queue.
  center.addObserver(
      kCallPayloadReceived,
      [](const platform::Notification& n) {
        // A payload that is missing or not a JSON object is dropped. The JSON is copied into the
        // queued block, since the notification is only lent to this handler and may be gone when
        // the main queue gets there.
        const auto* payload = n.objectAs<nlohmann::json>();
        if (!payload || !payload->is_object()) return;
        onMainQueue([payload = *payload] { incomingcall::callPayloadNotificationReceived(payload); });
      },
      this);
  center.addObserver("RemoteVideoTrack", [](const platform::Notification&) {}, this);
  center.addObserver("Connected", [](const platform::Notification&) {}, this);
  CallKitManager::shared().setCallKitMobileCallActionDelegate(CallManagerScreenDelegate::shared());
  center.addObserver(
      NetStatus::networkNotificationObserver,
      [](const platform::Notification& n) {
        // A notification without the flag counts as no network and so leads to a disconnect. The
        // flag is read here, before queueing, for the same lifetime reason as the payload above.
        const bool* available = n.info<bool>(NetStatus::isNetworkAvailable);
        const bool up = available && *available;
        onMainQueue([up] {
          if (!up) return disconnectCallServersOnMainQueue();
          // The channels are tested when the block runs, not when the network report came.
          // Connecting starts only with both of them down; if either is still up, nothing is done.
          if (CallFloors::signalling().isSignalServerConnected()) return;
          if (!CallFloors::media().isMediaServerChannelConnected()) connectCallServersOnMainQueue();
        });
      },
      this);
  center.addObserver(
      platform::Application::kWillEnterForeground,
      [](const platform::Notification&) {
        onMainQueue([] {
          // Undoes the disconnect made on resigning active, under the same rule as the network
          // handler: both channels must be down.
          if (!CallFloors::signalling().isSignalServerConnected() && !CallFloors::media().isMediaServerChannelConnected())
            connectCallServersOnMainQueue();
          auto& net = NetStatus::shared();
          // The network handler above depends on these reports, so monitoring is started if it is
          // not running; the check avoids a second start.
          if (!net.isMonitoring()) net.startMonitoring();
        });
      },
      this);
  // No test for a running call is made here: the disconnect step is queued each time the app
  // resigns active.
  center.addObserver(
      platform::Application::kWillResignActive,
      [](const platform::Notification&) { onMainQueue(disconnectCallServersOnMainQueue); }, this);
}

// ---------------------------------------------------------------- the record

// The record's fields are the bottom floor's (CallManagerState).
#define QOR_CALL_MANAGER_FIELD(type, name, Name)                                             \
  type CallManager::name() const { return CallManagerState::shared().name(); }              \
  void CallManager::set##Name(type value) { CallManagerState::shared().set##Name(std::move(value)); }
// Each line defines a getter and a setter that forward to CallManagerState, so CallManager keeps
// no copy that could go stale. Getters return by value. A get followed by a set is two separate
// calls, so a change that must be seen as one needs callStateMutex(), as in setMyInfo().
QOR_CALL_MANAGER_FIELD(std::optional<std::string>, ownJID, OwnJID)
QOR_CALL_MANAGER_FIELD(std::optional<std::string>, signalServerUrl, SignalServerUrl)
QOR_CALL_MANAGER_FIELD(std::optional<std::string>, vevorWebSocketUrl, VevorWebSocketUrl)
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
#undef QOR_CALL_MANAGER_FIELD

ViewControllerHandle CallManager::callViewController() const { return CallManagerState::shared().callViewController(); }

// Kept out of the macro, which would also define a setter for the list.
std::optional<std::vector<CallUsersModel>> CallManager::users() const { return CallManagerState::shared().users(); }

// Refers into the record of the manager, which is never destroyed, so the reference stays valid.
// Being const, it allows only const send methods, also through sendOwnCallMessage().
const CallControl& CallManager::callControlManager() const { return record_->callControlManager; }

// ---------------------------------------------------------------- static properties

#define QOR_CALL_MANAGER_STATIC(type, name, Name) \
  type CallManager::name() { return CallManagerState::name(); } \
  void CallManager::set##Name(type value) { CallManagerState::set##Name(std::move(value)); }
// The delegate getters return a shared_ptr by value, so a caller that stores it in a local keeps
// the delegate alive through its call, even if the host replaces it meanwhile.
QOR_CALL_MANAGER_STATIC(std::shared_ptr<CallManagerDelegate>, delegate, Delegate)
QOR_CALL_MANAGER_STATIC(std::shared_ptr<CallLogDelegate>, callLogDelegate, CallLogDelegate)
QOR_CALL_MANAGER_STATIC(std::shared_ptr<MissedCallNotificationDelegate>, missedCallNotificationDelegate,
                        MissedCallNotificationDelegate)
QOR_CALL_MANAGER_STATIC(std::shared_ptr<CallStatusContactDelegate>, onCallStatusDelegate, OnCallStatusDelegate)
QOR_CALL_MANAGER_STATIC(bool, isCallStarted, IsCallStarted)
QOR_CALL_MANAGER_STATIC(std::vector<std::string>, incomingUserJidArr, IncomingUserJidArr)
#undef QOR_CALL_MANAGER_STATIC

std::shared_ptr<MobileCallActionDelegate> CallManager::mobileCallActionDelegate() {
  return CallManagerState::mobileCallActionDelegate();
}

// Writes the same slot as setDelegate(), so the later of the two calls wins.
void CallManager::setCallEventsDelegate(std::shared_ptr<CallManagerDelegate> delegate) {
  setDelegate(std::move(delegate));
}

void CallManager::setMobileCallActionDelegate(std::shared_ptr<MobileCallActionDelegate> delegate) {
  CallManagerState::setMobileCallActionDelegate(std::move(delegate));
}

// ---------------------------------------------------------------- configuration

namespace {

// The ICE servers of the stored text: a JSON array of servers; else the older entries
// "user|password|url" joined by "-" (each of exactly three parts; the others skipped), stored
// back as JSON; else none.
std::vector<RtcIceServer> iceServersFromStoredText(const std::string& text) {
  std::vector<RtcIceServer> servers;
  // Text that decodes as a list ends here, even if the list is empty, and the stored text is not
  // rewritten.
  if (auto decoded = ICEServer::decodeList(text)) {
    for (const auto& s : *decoded) servers.push_back(s.rtcIceServer());
    return servers;
  }
  // Without a "|" no older entry can be present, so this returns before anything is stored.
  if (text.find('|') == std::string::npos) return servers;
  std::vector<ICEServer> records;
  for (const auto& entry : splitText(text, '-')) {
    if (entry.empty()) continue;
    const auto parts = splitText(entry, '|');
    if (parts.size() != 3) continue;
    // The url comes last in the older text but first in both structs. "u1|p1|turn:a-u2|p2|turn:b"
    // gives two servers, the first with url "turn:a", user "u1" and password "p1".
    servers.push_back(RtcIceServer{{parts[2]}, parts[0], parts[1]});
    records.push_back(ICEServer{parts[2], parts[0], parts[1]});
  }
  // Stored in the current form; when it cannot be written so, the text stays as it was.
  if (const auto json = model::toJsonValue(records)) QorDefaults::setCallIceServers(model::dumpJson(*json));
  return servers;
}

}  // namespace

void CallManager::prepareCallMedia() { CallMediaCatalog::prepareEngine(); }

// All four stored settings are read and checked before anything is changed, so a throw leaves the
// record, the settings and the database as they were.
void CallManager::initCallSDK() {
  const std::string myJid = QorDefaults::myJid();
  const std::string signalServer = QorDefaults::signalServerUrl();
  const std::string mediaServer = QorDefaults::callMediaServer();
  const std::string iceText = QorDefaults::callIceServers();
  if (myJid.empty() || signalServer.empty() || mediaServer.empty() || iceText.empty()) {
    throw QorError::unexpected(
        "Critical Call info not available Call ChatManager.registerApiService() method to proceed further ",
        ErrorCode::UNEXPECTED);
  }
  // The first use of shared() creates the manager and registers its observers, which is why it
  // comes after the check.
  auto& manager = shared();
  manager.setOwnJID(std::optional<std::string>(myJid));
  QorDefaults::setMyJid(myJid);
  QorCallUtils::sharedInstance()->setConfigUserDefaults(signalServer, "SignalServerUrl");
  // The explicit optional selects the record's setter. A plain std::string would select the
  // overload that also writes the setting, which was just done.
  manager.setSignalServerUrl(std::optional<std::string>(signalServer));
  manager.setVevorWebSocketUrl(mediaServer);
  // May also rewrite the stored text in its JSON form. Text from which no server can be read does
  // not throw; the list is then set, but empty.
  manager.setIceServerList(iceServersFromStoredText(iceText));
  CallDatabaseController::openInstance();
}

// Updates the record for the running process and the stored JID that initCallSDK() reads back.
void CallManager::setCurrentUserId(const std::string& userId) {
  shared().setOwnJID(userId);
  QorDefaults::setMyJid(userId);
}

void CallManager::setSignalServerUrl(const std::string& url) {
  QorCallUtils::sharedInstance()->setConfigUserDefaults(url, "SignalServerUrl");
  // The optional wrapper is essential: passing url as it is would pick this same overload and
  // recurse without end.
  shared().setSignalServerUrl(std::optional<std::string>(url));
}

// Like setIceServers() below, this changes only the record. A later initCallSDK() replaces the
// value with the stored one.
void CallManager::setVevorWebSocketServerUrl(const std::string& url) { shared().setVevorWebSocketUrl(url); }
void CallManager::setIceServers(const std::vector<RtcIceServer>& iceServers) { shared().setIceServerList(iceServers); }
void CallManager::setCallViewController(ViewControllerHandle viewController) {
  CallManagerState::shared().setCallViewController(std::move(viewController));
}
void CallManager::setViewToPresentController(ViewControllerHandle rootViewController) {
  shared().setViewToPresent(std::move(rootViewController));
}
ViewControllerHandle CallManager::getViewControllerThatPresented() { return shared().viewToPresent(); }

// Both fields change under one lock, so a reader holding it cannot see the new name with the old
// image. An empty name leaves the image unchanged too, while an empty image URL is stored.
void CallManager::setMyInfo(const std::string& name, const std::string& imageUrl) {
  if (name.empty()) return;
  auto& state = CallManagerState::shared();
  std::lock_guard lock(callStateMutex());
  state.fieldsLocked().myNamae = name;
  state.fieldsLocked().myImageUrl = imageUrl;
}

// Returns a copy made under the lock. An empty result means either no call or a call whose link is
// not set.
std::string CallManager::getRoomLink() {
  std::lock_guard lock(callStateMutex());
  const auto& state = callservicestate::currentLocked();
  return state ? state->fieldsLocked().mRoomLink.value_or("") : "";
}

// ---------------------------------------------------------------- events to the host

void CallManager::processCallStatus(const std::string& userId, CALLSTATUS callStatus) {
  // Answering, holding and ending pass "" as the user id; the ringing time-out passes the id of
  // the participant concerned.
  CallManagerState::processCallStatus(userId, callStatus);
}

// The local microphone step calls this with the own JID, after its mute message has been sent.
void CallManager::notifyMuteStatusUpdated(MuteEvent muteEvent, const std::string& userId) {
  CallManagerState::notifyMuteStatusUpdated(muteEvent, userId);
}

}  // namespace quorvane
