// CallManager: the call-server connections (media-server channel, then signalling) opened
// between calls and closed when the network goes or the application leaves the foreground, never
// during a call; and what the chat facade asks of the call side (chat/call_seams.h).
#include "account/rest_token.h"
#include "calls/control/call_manager_events.h"
#include "calls/control/call_manager_record.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_state_lock.h"
#include "calls/state/group_call_utils.h"
#include "calls/system/call_log_sync.h"
#include "chat/call_seams.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

namespace {

// A call is going on or the call service's call is connected: the connections stay as they are.
bool inCall() { return CallManager::isOngoingCall() || CallManager::isCallConnected(); }

}  // namespace

void connectCallServersOnMainQueue() {
  if (inCall()) return;
  auto& manager = CallManager::shared();
  // A plain flag: openings are serialised by the main queue. The media-server channel clears it
  // when its socket opens or fails.
  if (manager.makingConnectionInProgress()) return;
  manager.setMakingConnectionInProgress(true);
  manager.setMakeConnectionsOnly(true);
  CallFloors::signalling().clearSocketEventsDelegate();
  CallFloors::service().initWithObserver();
  const auto url = manager.vevorWebSocketUrl();
  if (CallFloors::service().hasMediaClient() && url) {
    CallFloors::media().openMediaServerChannel(*url, false);
  } else {
    // Nothing was opened, so no channel will clear the flag: a later call must be able to try again
    // (the registration asks before the host has configured the call side).
    manager.setMakingConnectionInProgress(false);
  }
}

void disconnectCallServersOnMainQueue() {
  if (inCall()) return;
  CallFloors::media().closeMediaServerSocket();
  CallFloors::signalling().disconnectSignalServer();
  CallManager::shared().setMakeConnectionsOnly(false);
  CallFloors::signalling().clearSocketEventsDelegate();
  CallFloors::service().dropMediaClient();
  CallFloors::media().closeSocketAndInvalidateTimer();
}

namespace {

// What the chat facade asks of the call side, registered when the program starts. Every program
// that links the library links this object: the archive's link interface names the symbol as
// undefined (CMakeLists.txt, quorvane.pc).
void registerCallSide() {
  // The floors below call control report to it through its events.
  CallManagerEvents::install();
  callseams::setCallSide(
      {[] { return CallManager::isOngoingCall(); }, [] { return CallManager::isCallConnected(); },
       [] { CallManager::connectCallServers(); }, [] { CallLogManager().deleteCallLogs(); },
       [](const std::optional<std::string>& toJid, bool deleteAll, const std::string& lastcalllogId,
          const std::vector<std::string>& calllogIds) {
         CallLogManager().clearCalllog(toJid, deleteAll, lastcalllogId, calllogIds);
       },
       [] {
         if (auto delegate = CallManager::callLogDelegate()) delegate->clearAllCallLog();
       },
       [](std::int64_t pageNumber, bool isForegroundSync) {
         calls::CallLogSync::libraryManager()->getCallLogs(pageNumber, isForegroundSync, {});
       }});
  // Every new REST token also goes to the application-group entries the notification extension
  // reads: "authToken" (its call check) and "token".
  account::setRestTokenListener([](const std::string& token) {
    auto utils = QorCallUtils::sharedInstance();
    utils->setConfigUserDefaults(token, "authToken");
    utils->setConfigUserDefaults(token, "token");
  });
}

}  // namespace

extern "C" const bool qor_call_feature_hooks = (registerCallSide(), true);

void CallManager::connectCallServers() { executeOnMainThread(connectCallServersOnMainQueue); }
void CallManager::disconnectCallServers() { executeOnMainThread(disconnectCallServersOnMainQueue); }

}  // namespace quorvane
