// QorMessenger: the delivered and seen receipts the device owes for received messages, and the
// status reports on received and sent messages.
#include "database/commit_group.h"
#include "database/database_utils.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/store_support.h"
#include "messaging/message_pipeline.h"
#include "platform/debug_print.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_jid.h"
#include "xmpp/qor_xmpp_controller.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane {

namespace {

MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }
ReceiptsManager& receipts() { return QorDatabaseController::shared().receiptsManager(); }

}  // namespace

// ---------------------------------------------------------------- receipts the device sends

void QorMessenger::sendReceipt(const std::string& toJid, const std::string& messageId, const std::string& groupId,
                               bool isDelivered) {
  qorPrint(std::string(isDelivered ? "#status sendDeliveredMessage " : "#status sendSeenMessage ") + messageId +
           " " + toJid + " " + groupId);
  auto& controller = MessagePipeline::xmppController();
  auto& connection = controller.chatConnectionManager();
  if (!connection.isConnectedAndAuthenticated()) return;
  const auto builder = controller.messageManager();
  const XMPPMessageManager fallback;
  const XMPPMessageManager& stanzas = builder ? *builder : fallback;
  const auto receipt = groupId.empty() ? stanzas.receiptMessage(toJid, messageId, isDelivered)
                                       : stanzas.groupReceiptMessage(toJid, messageId, groupId, isDelivered);
  if (!receipt) {
    qorPrint("#status no receipt for " + messageId + ": not a JID of this domain");
    return;
  }
  connection.sendMessageToXMPPServer(*receipt);
}

void QorMessenger::sendDeliveredMessage(const std::string& toJid, const std::string& messageId,
                                        const std::string& groupId) {
  sendReceipt(toJid, messageId, groupId, true);
}

void QorMessenger::sendSeenMessage(const std::string& toJid, const std::string& messageId,
                                   const std::string& groupId) {
  sendReceipt(toJid, messageId, groupId, false);
}

// ---------------------------------------------------------------- reports on received messages

void QorMessenger::handleReceivedMessageStatusUpdate(const std::string& toJid, const std::string& messageId,
                                                     MessageStatus updateType, const std::string& isOngoingChatUser,
                                                     const std::optional<std::string>& fromJid) {
  qorPrint("#status handleReceivedMessageStatusUpdate " + messageId + " " + toJid);
  // A confirmation of the receipt the device sent for the user's own message (the group service's
  // echo) is the user's own report: it does not move the status of the user's group message.
  const std::string myJid = QorDefaults::myJid();
  messages().updateMessageStatus(messageId, toJid == myJid ? std::optional<std::string>(myJid) : fromJid, updateType);
  const auto owed = receipts().updateOfflineReceiptsStatus(messageId, updateType);
  if (!owed) return;
  qorPrint("#status " + messageId + " chatJID => " + owed->chatJid + " senderJID => " + owed->senderJid);
  // A message of the chat open in the host is seen as soon as its delivered receipt is confirmed.
  if (updateType != MessageStatus::delivered || owed->chatJid != isOngoingChatUser) return;
  // In a burst of the inbound queue the seen receipt goes once the burst's rows are committed.
  CommitGroup::afterCommit([messageId, owed = *owed] {
    if (owed.isGroup)
      sendSeenMessage(owed.senderJid, messageId, owed.chatJid);
    else
      sendSeenMessage(owed.chatJid, messageId, "");
  });
}

// ---------------------------------------------------------------- reports on sent messages

bool QorMessenger::handleSentMessageStatusUpdate(const std::string& from, const std::string& messageId,
                                                 MessageStatus updateType, const std::optional<std::string>& time) {
  // Who may report: the message's chat (the peer; the group for the server's acknowledgement) or a
  // member the group message went to.
  std::optional<Message> row;
  if (auto db = stores::openInstance()) row = db->object<Message>(messageId);
  if (!row) {
    qorPrint("#status report on " + messageId + " dropped: no such message");
    return false;
  }
  const bool isGroup = DatabaseUtils::isGroupMessage(*row);
  const bool fromChat = row->chatUserJid && from == *row->chatUserJid;
  if (!fromChat && !(isGroup && receipts().getReceipt(messageId, from))) {
    qorPrint("#status report on " + messageId + " dropped: " + from + " is not its chat or a member it went to");
    return false;
  }

  const std::optional<double> timeOfReport = time ? DatabaseUtils::timeValue(*time) : QorUtils::getTimeInMillis();
  // Written once the report's rows are committed (a burst of reports writes it once): a setting
  // written here on every report made every other thread read and decipher its settings again.
  if (timeOfReport) MessagePipeline::writeLastMessageTimeAfterCommit(*timeOfReport);
  if (updateType == MessageStatus::acknowledge && isGroup && fromChat)
    receipts().updateReceiptsTime(messageId, MessageStatus::acknowledge, timeOfReport.value_or(0));
  receipts().updateReceiptStatus(messageId, from, updateType, timeOfReport.value_or(0));
  const MessageStatus status = isGroup ? messages().getGroupMessageStatus(messageId) : updateType;
  messages().updateMessageStatus(messageId, std::nullopt, status);
  return true;
}

MessageStatus QorMessenger::getMessageStatusForGroup(const std::string& messageId) {
  return messages().getGroupMessageStatus(messageId);
}

}  // namespace quorvane
