#include "chat/chat_xmpp_delegates.h"

#include "chat/call_seams.h"
#include "chat/work_after_login.h"
#include "messaging/message_pipeline.h"
#include "platform/dispatch.h"
#include "platform/debug_print.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "xmpp/xmpp_connection_manager.h"

namespace quorvane {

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

void ChatXmppDelegates::xmppDidFailToConnect(const std::string& reason) {
  qorPrint("#con xmppDidFailToConnect " + reason);
  if (auto d = manager_.connectionDelegate())
    d->onConnectionFailed(QorError::not_connected_to_xmpp(reason, ErrorCode::NOT_CONNECTED_TO_XMPP));
  // A stream the server ended may have ended on a message it will not take. Judged on the queue
  // the server's acknowledgements are stored on, after those it sent before the end; a message
  // found failed is told as a status report.
  platform::DispatchQueue::serial(kXmppBackgroundQueue).async([this] {
    const auto failed = MessagePipeline::judgeStreamEndedByServer();
    if (!failed) return;
    executeOnMainThread([this, failed = *failed] {
      if (auto d = manager_.messageEventsDelegate())
        d->onMessageStatusUpdated(failed.messageId, failed.chatJid, MessageStatus::failed);
    });
  });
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

// ---- the message protocol: chat_inbound.cpp (arrivals, favourites) and chat_sent_status.cpp
// (sent-message status, clear and delete events, call logs); filled by later work below ----

void ChatXmppDelegates::clearAllConversationForSyncedDevice() { manager_.clearAllConversationForSyncedDevice(); }

void ChatXmppDelegates::clearAllCallLogs() { callseams::clearAllCallLog(); }

void ChatXmppDelegates::didReceiveLogout(bool isDeleteAccount) { manager_.didReceiveLogout(isDeleteAccount); }

void ChatXmppDelegates::didBlock(std::shared_ptr<AdminBlock> adminBlock) { manager_.didBlock(std::move(adminBlock)); }

// ---- archive changes made on the user's other devices: on the inbound queue, no IQ back ----

void ChatXmppDelegates::updateArchiveUnArchiveChats(const std::string& toUser, bool archiveStatus) {
  ChatManager::archiveChats({toUser}, archiveStatus);
  if (auto d = manager_.archiveEventsDelegate()) d->updateArchiveUnArchiveChats(toUser, archiveStatus);
}

void ChatXmppDelegates::updateArchivedSettings(bool archivedSettingsStatus) {
  QorDefaults::setIsArchivedChatEnabled(archivedSettingsStatus);
  if (auto d = manager_.archiveEventsDelegate()) d->updateArchivedSettings(archivedSettingsStatus);
}

}  // namespace quorvane
