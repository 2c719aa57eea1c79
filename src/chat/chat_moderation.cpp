// ChatManager: the administrator's block events, the reports of abusive messages and the search of
// stored messages.
#include <algorithm>

#include "account/qor_network_controller.h"
#include "chat/chat_operation_support.h"
#include "contacts/roster_manager.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

namespace {

RosterManager& roster() { return QorDatabaseController::shared().rosterManager(); }

}  // namespace

void ChatManager::didBlock(std::shared_ptr<AdminBlock> adminBlock) {
  if (!adminBlock || !adminBlock->blockedJid || !adminBlock->blockedStatus) return;
  const std::string jid = *adminBlock->blockedJid;
  const std::string& status = *adminBlock->blockedStatus;
  const bool blocked = !(status.empty() || status == "0");
  // Both objects live for the process: the queued calls read the delegates when they run.
  if (jid == QorDefaults::myJid()) {
    QorDefaults::setIsBlockedByAdmin(blocked);
    executeOnMainThread([this, jid, blocked] {
      if (auto d = adminBlockDelegate()) d->didBlockOrUnblockSelf(jid, blocked);
      if (auto d = adminBlockCurrentUserDelegate()) d->didBlockOrUnblockCurrentUser(jid, blocked);
    });
    return;
  }
  auto profile = roster().getContact(jid);
  if (!profile || !adminBlock->chatType) return;
  // The flag and the sync mark are written alone: saving the profile read above back as a whole
  // would undo whatever another queue wrote to the row in between (and drop what a profile does
  // not carry).
  roster().setBlockedByAdmin(jid, blocked);
  roster().updateSyncNeeded(jid, false);
  const ChatType chatType = profile->profileChatType;
  executeOnMainThread([this, jid, blocked, chatType] {
    const auto self = adminBlockCurrentUserDelegate();
    const auto host = adminBlockDelegate();
    if (chatType == ChatType::groupChat) {
      if (self) self->didBlockOrUnblockGroup(jid, blocked);
      if (host) host->didBlockOrUnblockGroup(jid, blocked);
    } else {
      if (self) self->didBlockOrUnblockContact(jid, blocked);
      if (host) host->didBlockOrUnblockContact(jid, blocked);
    }
  });
}

bool ChatManager::isUserOrGroupBlockedByAdmin(const std::string& jid) {
  const auto profile = roster().getContact(jid);
  return profile && profile->isBlockedByAdmin;
}

std::optional<ReportMessage> ChatManager::getMessagesForReporting(const ChatMessage& message,
                                                                  std::int64_t messagesCount) {
  return chatops::messages().getMessagesForReporting(message, std::max<std::int64_t>(messagesCount, 0));
}

std::optional<ReportMessage> ChatManager::getMessagesForReporting(const std::string& chatUserJid,
                                                                  std::int64_t messagesCount) {
  return chatops::messages().getMessagesForReporting(chatUserJid, std::max<std::int64_t>(messagesCount, 0));
}

void ChatManager::reportMessage(const ReportMessage& reportMessage, QorCompletion completionHanlder) {
  account::QorNetworkController::shared().reportMessage(reportMessage, std::move(completionHanlder));
}

std::vector<SearchMessage> ChatManager::searchMessage(const std::string& text) {
  return chatops::messages().searchMessage(text);
}

}  // namespace quorvane
