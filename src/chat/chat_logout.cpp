// ChatManager: the logout the host asks for, the logout the server forces (XMPPLogoutDelegate)
// and the work both do once the server has accepted the logout.
#include "account/qor_network_controller.h"
#include "chat/account_answers.h"
#include "chat/call_seams.h"
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "chat/chat_session_clear.h"
#include "core/no_internet.h"
#include "platform/application.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

namespace accountanswers {

void logoutAnswered(ChatManager& chat, const QorCompletion& completionHandler, bool ok,
                    std::optional<QorError> error, ResultDict answer) {
  if (!ok) {
    executeOnMainThread([=] { if (completionHandler) completionHandler(false, error, answer); });
    return;
  }
  ChatManager::setIsConnectionSuspended(true);
  QorDefaults::setOfflineParam(true);
  chatops::xmpp().invalidateReconnectionTimer();
  chatops::xmpp().disconnect();
  chat.resetQorDefaults();
  ChatManager::resetXmppResource();
  // The session is over on the server: the password is not kept for a later login. The next
  // registration or initialize stores the account again.
  QorDefaults::setMyXmppPassword("");
  if (QorDefaults::chatHistoryEnabled()) {
    chat.resetQorDefaults();
    sessionclear::resetProfileAndTranslationSettings();
    chat.clearAllTablesInDB();
  }
  executeOnMainThread([=] { if (completionHandler) completionHandler(true, std::nullopt, answer); });
}

}  // namespace accountanswers

void ChatManager::logoutApi(QorCompletion completionHandler) {
  ResultDict data;
  if (handleNoInternet(sharedIsConnected(), data, completionHandler)) return;
  account::QorNetworkController::shared().logout(
      [completionHandler = std::move(completionHandler)](bool ok, std::optional<QorError> error, ResultDict answer) {
        accountanswers::logoutAnswered(ChatManager::shared(), completionHandler, ok, std::move(error), std::move(answer));
      });
}

void ChatManager::didReceiveLogout(bool isDeleteAccount) {
  // This object lives for the process.
  executeOnMainThread([this, isDeleteAccount] {
    if (!QorDefaults::isLoggedIn()) return;
    resetQorDefaults();
    if (sharedIsConnected()) {
      // The session clear emptied the token: the REST client logs in again with the stored
      // account to send it, so the password is emptied only by the logout's answer.
      account::QorNetworkController::shared().logout(
          [this](bool ok, std::optional<QorError> error, ResultDict answer) {
            accountanswers::logoutAnswered(*this, [](bool, std::optional<QorError>, ResultDict) {}, ok, std::move(error),
                           std::move(answer));
          });
    }
    if (auto d = logoutDelegate()) d->didReceiveLogout();
    if (!isDeleteAccount) return;
    callseams::deleteCallLogs();
    if (auto db = QorDatabaseController::getDatabaseInstance()) {
      db->writeData([&] { db->removeAll<Recent>(); });
    } else {
      chatLog(QorConstants::ErrorMessage::databaseError);
    }
    QorDefaults::setUnreadMissedCallCount(0);
    platform::Application::setBadgeNumber(0);
  });
}

}  // namespace quorvane
