// ChatManager: the forwarding entry, small queries over the stores, wholesale deletions and the
// automatic-download and chat-history switches. All run on the caller's thread.
#include "chat/chat_log.h"
#include "chat/chat_operation_support.h"
#include "contacts/roster_manager.h"
#include "database/receipts_manager.h"
#include "database/store_support.h"
#include "groups/group_member_manager.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

// Gives the first receipt of the message at the given stage, or nothing when there is none.
// logName only labels the debug line.
std::optional<MessageReceipt> firstReceipt(const std::string& messageId, MessageStatus stage, const char* logName) {
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  for (auto& receipt : receipts.getMessageReceipts(messageId, stage)) {
    // Only a receipt with exactly this message id is accepted, whatever else the query returns.
    if (receipt.messageId != messageId) continue;
    // A receipt may come without profile details; the log line then ends in an empty name.
    const std::string name = receipt.profileDetails ? receipt.profileDetails->name : std::string();
    qorPrint(std::string("ChatManager ") + logName + " " + std::to_string(receipt.time) + " " + name);
    return std::move(receipt);
  }
  return std::nullopt;
}

}  // namespace

// The unnamed ChatType argument is ignored. Empty lists are refused here through the handler;
// otherwise the handler goes on to composeForwardMessage, and nothing is answered from this
// method.
void ChatManager::forwardMessages(const std::vector<std::string>& messageIdList,
                                  const std::vector<std::string>& toJidList, ChatType,
                                  QorCompletion completionHandler) {
  // The message list is tested first, so when both lists are empty the caller hears only about the
  // message ids.
  const char* missing = messageIdList.empty() ? "message Id List cannot be empty"
                        : toJidList.empty()   ? "Jid List cannot be empty"
                                              : nullptr;
  if (missing) {
    if (completionHandler) completionHandler(false, QorError::data_not_available(missing, 799), ResultDict());
    return;
  }
  QorMessenger::composeForwardMessage(messageIdList, toJidList, completionHandler);
}

// An invalid JID gives an empty list without a read of the store, so the caller cannot tell it
// from a chat without media.
std::vector<ChatMessage> ChatManager::getMediaMessagesFor(const std::string& messageId, const std::string& jid) {
  if (!QorUtils::isValidJid(jid)) return {};
  return chatops::messages().getMediaMessagesFor(messageId, jid);
}

// The three receipt getters differ only in the stage they ask for; each gives nothing when the
// message has no receipt at that stage.
std::optional<MessageReceipt> ChatManager::getSingleChatMessageSeenReceipt(const std::string& messageId) {
  return firstReceipt(messageId, MessageStatus::seen, "MessageSeenReceipt");
}

std::optional<MessageReceipt> ChatManager::getSingleChatMessageDeliveredReceipt(const std::string& messageId) {
  return firstReceipt(messageId, MessageStatus::delivered, "MessageDeliveredReceipt");
}

std::optional<MessageReceipt> ChatManager::getSingleChatMessageAcknowledgeReceipt(const std::string& messageId) {
  return firstReceipt(messageId, MessageStatus::acknowledge, "MessageAcknowledgeReceipt");
}

void ChatManager::deleteAllGroupMembers() { QorDatabaseController::shared().groupMemberManager().deleteAllGroupMembers(); }

void ChatManager::deleteAllRecentChats() { chatops::recents().deleteAllRecents(); }

// The message store keeps the recent rows (without their last message); this wipe takes them too,
// in the same write.
void ChatManager::deleteAllLocalMesssages() {
  // When the store cannot be opened the method returns silently with nothing deleted, and the
  // caller is not told.
  auto db = stores::openInstance();
  if (!db) return;
  // Both deletions belong inside this one write. Split in two, a failure between them could leave
  // recent rows whose messages are gone.
  stores::commitWrite(*db, [] {
    chatops::messages().deleteAllLocalMessages();
    chatops::recents().deleteAllRecents();
  });
}

// The tuple holds name, nickname and contact type, in that order. An unknown user gives two empty
// strings and ContactType::unknown, so test the type as well as the names.
std::tuple<std::string, std::string, ContactType> ChatManager::getUserNameAndNickName(const std::string& userJid) {
  if (const auto contact = QorDatabaseController::shared().rosterManager().getContact(userJid))
    return {contact->name, contact->nickName, contact->contactType};
  return {"", "", ContactType::unknown};
}

std::vector<std::string> ChatManager::getUnreadMessages(const std::string& toJid, const std::string& messageId) {
  return chatops::messages().getUnreadMessages(toJid, messageId);
}

// Keeps the switch and its start time together. Turning it on stores the current time in
// milliseconds, and turning it on again while it is on moves that time forward; turning it off
// resets the time to 0.
void ChatManager::enableAutoDownload(bool isEnable) {
  QorDefaults::setAutoDownloadEnable(isEnable);
  QorDefaults::setAutoDownloadLastEnabledTime(isEnable ? QorUtils::getTimeInMillis() : 0);
}

void ChatManager::enableChatHistory(bool isEnable) { QorDefaults::setChatHistoryEnabled(isEnable); }

bool ChatManager::isUserUnArchived(const std::string& jid) { return chatops::recents().isUnarchived(jid); }

}  // namespace quorvane
