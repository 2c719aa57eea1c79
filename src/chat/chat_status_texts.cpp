// ChatManager: typing states to a peer or a group, and the user's saved profile-status texts.
// Everything runs on the caller's thread; the XMPP layer sends only while the stream is usable.
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "contacts/user_status_manager.h"
#include "quorvane/chat_manager.h"
#include "quorvane/contact_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

UserStatusManager& statusTexts() { return QorDatabaseController::shared().userStatusManager(); }

// A one-to-one chat type with a valid JID takes the one-to-one path first, whatever the JID is;
// a group JID otherwise gets the group stanza; anything else sends nothing.
void sendChatState(const std::string& to, ChatType chatType, bool composing) {
  if (toRaw(chatType) == "singlechat" && QorUtils::isValidJid(to)) {
    QorXmppController::current().sendChatState(to, composing ? "compose" : "gone");
    return;
  }
  if (to.find("mix.") != std::string::npos && QorUtils::isValidJid(to)) {
    chatops::xmpp().sendIQ(
        chatops::iqs().groupTypingStatusIQ(to, composing ? ChatState::composing : ChatState::gone));
  }
}

}  // namespace

void ChatManager::sendTypingStatus(const std::string& to, ChatType chatType) { sendChatState(to, chatType, true); }

void ChatManager::sendTypingGoneStatus(const std::string& to, ChatType chatType) {
  sendChatState(to, chatType, false);
}

void ChatManager::saveProfileStatus(const std::string& statusText, bool currentStatus) {
  for (const auto& status : statusTexts().getAllStatus()) {
    if (!status.isCurrentStatus) continue;
    statusTexts().updateStatus(status.id.value_or(""), status.status.value_or(""), false);
    break;
  }
  if (currentStatus) ContactManager::shared().updateProfileDetails(statusText);
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) {
    chatLog(QorConstants::ErrorMessage::databaseError);
    return;
  }
  UserStatus row;
  row.satusText = statusText;
  row.savedTime = QorUtils::getTimeInMillis();
  row.isActive = currentStatus;
  db->writeData([&] { UserStatusManager::addStatusRow(*db, row); });
}

std::vector<ProfileStatus> ChatManager::getAllStatus() { return statusTexts().getAllStatus(); }

StatusUpdateResult ChatManager::updateStatus(const std::string& statusId, const std::string& statusText,
                                             std::optional<bool> currentStatus) {
  if (currentStatus.value_or(false)) ContactManager::shared().updateProfileDetails(statusText);
  auto [ok, text] = statusTexts().updateStatus(statusId, statusText, currentStatus.value_or(false));
  return {ok, std::move(text)};
}

StatusDeleteResult ChatManager::deleteStatus(const std::string& statusId) {
  auto [ok, text] = statusTexts().deleteStatus(statusId);
  return {ok, std::move(text)};
}

std::optional<ProfileStatus> ChatManager::getStatusById(const std::string& statusId) {
  return statusTexts().getStatus(statusId);
}

}  // namespace quorvane
