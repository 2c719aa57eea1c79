#include "chat/chat_xmpp_delegates.h"

#include <atomic>

#include "chat/work_after_login.h"
#include "platform/debug_print.h"
#include "core/not_built.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"

namespace quorvane {

namespace {
std::atomic<QorXmppController*> testController{nullptr};
}  // namespace

QorXmppController& ChatXmppDelegates::controller() {
  if (auto* c = testController.load()) return *c;
  return QorXmppController::shared();
}

void ChatXmppDelegates::useControllerForTesting(QorXmppController* c) { testController.store(c); }

void ChatXmppDelegates::registerWith(XMPPConnectionManager& manager, const std::shared_ptr<ChatXmppDelegates>& self) {
  manager.setLogoutDelegate(self);
  manager.setConnectionDelegate(self);
  manager.setTypingDelegate(self);
  manager.setMessageDelegate(self);
  manager.setAdminBlockDelegate(self);
  manager.setArchiveDelegate(self);
}

// ---- connection events: the host hears them synchronously on the main queue ----

void ChatXmppDelegates::xmppDidConnected() { qorPrint("#con xmppDidConnected"); }

void ChatXmppDelegates::xmppDidAuthorized() {
  qorPrint("#con xmppDidAuthorized");
  if (auto d = manager_.connectionDelegate()) d->onConnected();
  workAfterLogin();
}

void ChatXmppDelegates::xmppDidNotAuthorized() {
  qorPrint("#con xmppDidNotAuthorized");
  if (auto d = manager_.connectionDelegate())
    d->onConnectionFailed(QorError::arguments_empty_or_nil(QorConstants::ErrorMessage::authorization_error, 401));
}

void ChatXmppDelegates::xmppDidDisconnected() {
  qorPrint("#con xmppDidDisconnected");
  if (auto d = manager_.connectionDelegate()) d->onDisconnected();
}

void ChatXmppDelegates::xmmpDidReconnecting() {
  qorPrint("#con xmmpDidReconnecting");
  if (auto d = manager_.connectionDelegate()) d->onReconnecting();
}

// ---- typing: forwarded at once on the inbound queue ----

void ChatXmppDelegates::onChatTypingStatusChanged(const std::string& userJid, TypingStatus status) {
  if (auto d = manager_.typingStatusDelegate()) d->onChatTypingStatus(userJid, status);
}

void ChatXmppDelegates::onGroupChatTypingStatusChanged(const std::string& groupJid, const std::string& userJid,
                                                       TypingStatus status) {
  if (auto d = manager_.typingStatusDelegate()) d->onGroupTypingStatus(groupJid, userJid, status);
}

// ---- filled by later work (see the header) ----

std::string ChatXmppDelegates::didReciveSingleChatCorbonMessage(const std::string&, const std::string&,
                                                                const std::string&, const std::string&,
                                                                const std::string&) {
  seams::notBuiltYet("XMPPMessageDelegate.didReciveSingleChatCorbonMessage");
  return {};
}

std::string ChatXmppDelegates::didReceivedSingleChatMessage(const std::string&, const std::string&,
                                                            const std::string&, const std::string&,
                                                            const std::string&) {
  seams::notBuiltYet("XMPPMessageDelegate.didReceivedSingleChatMessage");
  return {};
}

void ChatXmppDelegates::didReceiveGroupChatMessage(const std::string&, const std::string&, const std::string&,
                                                   const std::string&, const std::string&) {
  seams::notBuiltYet("XMPPMessageDelegate.didReceiveGroupChatMessage");
}

void ChatXmppDelegates::onSentMessageStatusUpdated(const std::string&, const std::string&, MessageStatus,
                                                   const std::optional<std::string>&) {
  seams::notBuiltYet("XMPPMessageDelegate.onSentMessageStatusUpdated");
}

void ChatXmppDelegates::onReceivedMessageStatusUpdated(const std::string&, const std::string&, MessageStatus,
                                                       const std::string&) {
  seams::notBuiltYet("XMPPMessageDelegate.onReceivedMessageStatusUpdated");
}

void ChatXmppDelegates::onMessagesCleared(const std::optional<std::string>&, const std::optional<std::string>&,
                                          const std::optional<std::string>&, const std::string&) {
  seams::notBuiltYet("XMPPMessageDelegate.onMessagesCleared");
}

void ChatXmppDelegates::onMessagesClearedOrDeleted(const std::vector<std::string>&) {
  seams::notBuiltYet("XMPPMessageDelegate.onMessagesClearedOrDeleted");
}

void ChatXmppDelegates::onMessagesDeletedforEveryone(const std::vector<std::string>&, const std::string&,
                                                     const std::string&) {
  seams::notBuiltYet("XMPPMessageDelegate.onMessagesDeletedforEveryone");
}

void ChatXmppDelegates::onCalllogCleared(const std::optional<std::string>&, bool, const std::string&,
                                         const std::vector<std::string>&) {
  seams::notBuiltYet("XMPPMessageDelegate.onCalllogCleared");
}

void ChatXmppDelegates::setOrUpdateFavourite(const std::string&, bool, bool) {
  seams::notBuiltYet("XMPPMessageDelegate.setOrUpdateFavourite");
}

void ChatXmppDelegates::clearAllConversationForSyncedDevice() { manager_.clearAllConversationForSyncedDevice(); }

void ChatXmppDelegates::clearAllCallLogs() { seams::notBuiltYet("XMPPMessageDelegate.clearAllCallLogs"); }

void ChatXmppDelegates::didReceiveLogout(bool isDeleteAccount) { manager_.didReceiveLogout(isDeleteAccount); }

void ChatXmppDelegates::didBlock(std::shared_ptr<AdminBlock> adminBlock) { manager_.didBlock(std::move(adminBlock)); }

void ChatXmppDelegates::updateArchiveUnArchiveChats(const std::string&, bool) {
  seams::notBuiltYet("XMPPArchiveDelegate.updateArchiveUnArchiveChats");
}

void ChatXmppDelegates::updateArchivedSettings(bool) {
  seams::notBuiltYet("XMPPArchiveDelegate.updateArchivedSettings");
}

}  // namespace quorvane
