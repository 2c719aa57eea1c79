// ChatManager: when the library opens and closes its XMPP connection (the host's operations, the
// application's foreground and background, the network path) and the one-time chat-history wipe.
#include "chat/call_seams.h"
#include "chat/chat_log.h"
#include "xmpp/qor_xmpp_controller.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"

#ifndef QOR_LIBRARY_VERSION
#error "QOR_LIBRARY_VERSION (the CMake project version) must be defined"
#endif

namespace quorvane {

namespace {

XMPPConnectionManager& xmpp() { return QorXmppController::current().chatConnectionManager(); }

void stopConnection() {
  QorDefaults::setOfflineParam(true);
  xmpp().invalidateReconnectionTimer();
  xmpp().disconnect();
}

// With chat history enabled, the first connect of an installation (no version recorded yet)
// deletes every stored chat and message once; later connects only record the version.
void chatHistoryStep() {
  const bool firstConnect = QorDefaults::SDKVersion().empty();
  QorDefaults::setSDKVersion(QOR_LIBRARY_VERSION);
  if (!firstConnect) return;
  auto& controller = QorDatabaseController::shared();
  controller.recentManager().deleteAllRecents();
  controller.messageManager().deleteAllLocalMessages();
}

}  // namespace

void ChatManager::connect() {
  setIsConnectionSuspended(false);
  startConnection(true);
}

void ChatManager::makeXMPPConnection() { startConnection(false); }

void ChatManager::startConnection(bool withChatHistoryStep) {
  chatLog("makeXMPPConnection application state " +
          std::to_string(static_cast<int>(platform::Application::state())));
  if (!NetStatus::shared().isConnected()) {
    chatLog("Valid internet not avaialable try after connecting to a stable network");
    return;
  }
  if (!QorDefaults::myJid().empty() && QorDefaults::isLoggedIn()) {
    if (withChatHistoryStep && QorDefaults::chatHistoryEnabled()) chatHistoryStep();
    QorDefaults::setOfflineParam(false);
    xmpp().connect();
    return;
  }
  shared().resetQorDefaults();
  chatLog("XMPP Connection details not available call ChatManager.shared.initialize or Not logged in");
}

void ChatManager::disconnect() {
  setIsConnectionSuspended(true);
  stopConnection();
}

void ChatManager::disconnectXMPPConnection() { stopConnection(); }

void ChatManager::resetXmppResource() { QorDefaults::setMyXmppResource(""); }

void ChatManager::willResignActive() {
  chatLog("#con  #app entered background");
  // A call keeps the connection as it is.
  if (callseams::isOngoingCall() || callseams::isCallConnected()) return;
  setIsConnectionSuspended(true);
  stopConnection();
}

void ChatManager::netStatusChanged() {
  if (!NetStatus::shared().isConnected()) return;
  chatLog("Network netStatusChangeHandler Connected");
  platform::DispatchQueue::main().async([] {
    if (platform::Application::state() == platform::ApplicationState::background || isConnectionSuspended()) return;
    connect();
    shared().startAutoDownload();
  });
}

}  // namespace quorvane
