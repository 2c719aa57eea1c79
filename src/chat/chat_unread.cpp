// ChatManager: single messages and archive flags the engine asks for, the unread separator of a
// chat, senders outside the roster, display names and the busy-reply listener. All run on the
// caller's queue. The first three are answered by the layers below, which use them themselves:
// QorMessenger::getMessageOfId, RecentManager::archiveChats, ChatArchive, UnreadSeparator and
// contacts/unknown_contact.h.
#include "chat/chat_log.h"
#include "contacts/chat_archive.h"
#include "contacts/roster_manager.h"
#include "contacts/unknown_contact.h"
#include "core/jid_rules.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "messaging/unread_separator.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_names.h"

namespace quorvane {

namespace {

RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

}  // namespace

// ---------------------------------------------------------------- messages and archive flags

std::optional<ChatMessage> ChatManager::getMessageOfId(const std::string& messageId) {
  return QorMessenger::getMessageOfId(messageId);
}

void ChatManager::archiveChats(const std::vector<std::string>& jids, bool archive) {
  QorDatabaseController::shared().recentManager().archiveChats(jids, archive);
}

void ChatManager::updateChatsArchiveStatus(const std::vector<std::string>& jids, bool archiveStatus) {
  ChatArchive::updateChatsArchiveStatus(jids, archiveStatus);
}

// ---------------------------------------------------------------- the unread separator

std::string ChatManager::getUnreadNotificationMessageId(const std::string& chatUserJid) {
  return UnreadSeparator::messageId(chatUserJid);
}

bool ChatManager::checkUnreadNotificationMessage(const std::string& chatUserJid) {
  return UnreadSeparator::exists(chatUserJid);
}

void ChatManager::addUnreadNotificationMessage(const std::string& chatUserJid, const std::string& time) {
  UnreadSeparator::add(chatUserJid, time);
}

void ChatManager::updateUnreadMessageCount(const std::string& fromJid) { UnreadSeparator::updateCount(fromJid); }

// ---------------------------------------------------------------- senders outside the roster

void ChatManager::checkAndAddUnknownContact(const std::string& jid, const std::string& name,
                                            const std::optional<ProfileDetails>& pd) {
  quorvane::checkAndAddUnknownContact(jid, name, pd);
}

std::string ChatManager::getDisplayName(const std::string& jid) {
  if (const auto contact = roster().getContact(jid))
    return QorUtils::getUserName(contact->jid.value_or(""), contact->name, contact->nickName, contact->contactType);
  return jid_rules::isGroupAddress(jid) ? "" : "Qor User";
}

void ChatManager::notifyMessageReceived(const std::optional<ChatMessage>& message, const std::string& chatJid) {
  qorPrint("Success");
  if (!QorDefaults::isArchivedChatEnabled()) updateChatsArchiveStatus({chatJid}, false);
  if (!message) {
    chatLog("busy reply not sent to " + chatJid + ": nothing reaches the host");
    return;
  }
  if (auto d = shared().messageEventsDelegate()) d->onMessageReceived(*message, chatJid);
}

}  // namespace quorvane
