// QorMessenger: the receive side. Received messages and carbon copies are deciphered, decoded,
// stored once under their stanza id, counted and acknowledged; the automatic download of a
// received media message.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/jid_rules.h"
#include "database/commit_group.h"
#include "database/database_utils.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "database/store_support.h"
#include "messaging/media_download_seam.h"
#include "messaging/message_handler.h"
#include "messaging/message_pipeline.h"
#include "messaging/unread_separator.h"
#include "platform/application.h"
#include "platform/debug_print.h"
#include "quorvane/json_coding.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_jid.h"
#include "contacts/unknown_contact.h"
#include "messaging/unread_separator.h"

namespace quorvane {

namespace {

constexpr char kCarbonTag[] = "#push-api #handle #handleReceivedSentCorbonMessage ";

// The body of a message with this id: base64, AES under the id's key, UTF-8, percent-decoded,
// then the JSON of a MessageDetail. A body that fails any step, or names another message in its
// "mid", and any message under an unread separator's id ("M_..."), is dropped: nothing (logged by id only; bodies are never logged).
std::optional<MessageDetail> readBody(const std::string& messageId, const std::string& body, const std::string& tag) {
  if (UnreadSeparator::isSeparatorId(messageId)) {
    // Ids of that form are the unread separators' (the separator count would rewrite the message
    // and the separator's removal delete it).
    qorPrint(tag + messageId + " dropped: an unread separator's id");
    return std::nullopt;
  }
  const auto text = QorMessenger::encryptDecryptMessageContent(body, messageId, false);
  if (!text) {
    qorPrint(tag + messageId + " decryption Failed");
    return std::nullopt;
  }
  const auto decoded = QorMessenger::htmlEncoding(*text, false);
  if (!decoded) {
    qorPrint(tag + messageId + " percent-decoding failed");
    return std::nullopt;
  }
  JsonDecodeError error;
  auto detail = decodeJson<MessageDetail>(*decoded, &error);
  if (!detail) {
    qorPrint(tag + messageId + " JSON decode failed: " + error.description());
    return std::nullopt;
  }
  if (detail->mid && !detail->mid->empty() && *detail->mid != messageId) {
    // The stanza id is the key: a body may not name (and so rewrite) another stored message.
    qorPrint(tag + messageId + " dropped: its body names another message id");
    return std::nullopt;
  }
  return detail;
}

// Stores a live message or a carbon (no history status, neither recalled nor favourite). A refresh
// of an id already stored keeps a recalled or deleted mark, and only the message's own chat and
// sender may refresh it.
MessageHandler::Saved storeReceived(const std::string& chatJid, const std::string& time, const MessageDetail& detail,
                                    const std::string& messageId, const std::string& senderJid, bool isOutgoing,
                                    bool isCarbon, bool withRecord) {
  MessageHandler::Incoming incoming;
  incoming.chatUserJid = chatJid;
  incoming.time = time;
  incoming.messageDetail = detail;
  incoming.messageId = messageId;
  incoming.senderJid = senderJid;
  incoming.isOutgoing = isOutgoing;
  incoming.isCarbon = isCarbon;
  incoming.withRecord = withRecord;
  return MessageHandler::storeMessage(incoming, {.sameChatAndSenderOnly = true, .keepRemovalFlags = true});
}

MessageManager& messages() { return QorDatabaseController::shared().messageManager(); }
ReceiptsManager& receipts() { return QorDatabaseController::shared().receiptsManager(); }

// The record the recent chat orders by (the saved record, else its id, chat and time from the
// row): a refreshed message keeps its stored time (a later delivery of it must not make it the
// chat's last message ahead of newer ones).
ChatMessage storedTimeOf(const MessageHandler::Saved& saved) {
  ChatMessage message;
  if (saved.message) {
    message = *saved.message;
  } else {
    message.messageId = saved.row->messageID.value_or("");
    message.chatUserJid = saved.row->chatUserJid.value_or("");
    message.messageSentTime = saved.row->messageTime;
  }
  if (saved.outcome == SaveOutcome::refreshed)
    if (const auto stored = QorMessenger::getMessageOfId(message.messageId))
      message.messageSentTime = stored->messageSentTime;
  return message;
}

void writeLastMessageTime(double time) { QorDefaults::setLastMessageTime(DatabaseUtils::doubleText(time)); }

// The badge raises of the committed messages not yet handed to the main queue, per chat: the
// receiving thread's own (its commit group runs the blocks that fill and take it).
std::map<std::string, std::int64_t>& pendingBadgeRaises() {
  thread_local std::map<std::string, std::int64_t> pending;
  return pending;
}

void raisePendingBadges() {
  const auto raises = std::exchange(pendingBadgeRaises(), {});
  // Muted chats are left out here, on the connection that stored the messages (the main queue's
  // would read the contact rows again after the commit); the main queue raises the badge once.
  std::int64_t total = 0;
  for (const auto& [chatJid, count] : raises)
    if (MessagePipeline::raisesBadge(chatJid)) total += count;
  if (total == 0) return;
  executeOnMainThread([total] { platform::Application::raiseBadgeNumber(total); });
}

// A chat's newest received message of the burst so far, held to be written to its recent chat
// once, with the count of the messages it adds to the chat's unread count (each message that
// became the chat's last message while not read).
struct HeldLastMessage {
  std::string messageId;
  std::int64_t unreadIncrement = 0;
};

// The receiving thread's own (its commit group runs the blocks that fill and write them).
std::map<std::string, HeldLastMessage>& heldLastMessages() {
  thread_local std::map<std::string, HeldLastMessage> held;
  return held;
}

// The chat's held last message written to its recent chat (nothing when none is held).
void writeHeldLastMessage(const std::string& chatJid) {
  auto& held = heldLastMessages();
  const auto it = held.find(chatJid);
  if (it == held.end()) return;
  const HeldLastMessage last = std::move(it->second);
  held.erase(it);
  QorDatabaseController::shared().recentManager().saveRecent(last.messageId, chatJid, 0, true, last.unreadIncrement);
}

// The message becomes its chat's last message: in a burst it is held, and the chat's recent row is
// written once, before any other write of the burst or its commit (at once outside a burst). The
// burst's next received message folds itself into what is held (CommitGroup::continueHeldWrites).
void holdLastMessage(const std::string& chatJid, const std::string& messageId, bool increment) {
  auto& last = heldLastMessages()[chatJid];
  last.messageId = messageId;
  last.unreadIncrement += increment ? 1 : 0;
  CommitGroup::holdUntilAnotherWrite("recent chat " + chatJid, [chatJid] { writeHeldLastMessage(chatJid); });
}

// The delivered receipts the burst's received messages owe so far, held to be stored in one write
// (the receiving thread's own).
std::vector<OfflineReceiptEntry>& heldOwedReceipts() {
  thread_local std::vector<OfflineReceiptEntry> held;
  return held;
}

void writeHeldOwedReceipts() { receipts().addOfflineReceiptsForReceivedMessages(std::exchange(heldOwedReceipts(), {})); }

// The message's owed receipt row: in a burst it is held with the others and the burst's rows are
// written together, before any other write of the burst or its commit (at once outside a burst).
void holdOwedReceipt(OfflineReceiptEntry owed) {
  heldOwedReceipts().push_back(std::move(owed));
  CommitGroup::holdUntilAnotherWrite("owed delivered receipts", writeHeldOwedReceipts);
}

std::optional<std::string> heldLastMessageId(const std::string& chatJid) {
  const auto& held = heldLastMessages();
  const auto it = held.find(chatJid);
  if (it == held.end()) return std::nullopt;
  return it->second.messageId;
}

// The unread separator of a new message's chat: its count rewritten, or a new one just before the
// message.
void updateSeparator(const std::string& chatJid, const std::string& time) {
  if (UnreadSeparator::exists(chatJid)) {
    UnreadSeparator::updateCount(chatJid);
    return;
  }
  const auto value = DatabaseUtils::timeValue(time);
  UnreadSeparator::add(chatJid, value ? DatabaseUtils::doubleText(*value - 1) : "0.0");
}

}  // namespace

bool QorMessenger::handleReceivedMessage(const std::string& messageId, const std::string& from,
                                         const std::string& body, const std::string& time,
                                         const std::string& onGoingUserJid, const std::string& groupId,
                                         const std::optional<ProfileDetails>& pd) {
  const auto detail = readBody(messageId, body, "#notification handleReceivedMessage ");
  if (!detail) return false;
  const std::string myJid = QorDefaults::myJid();
  const std::string chatJid = groupId.empty() ? from : groupId;
  checkAndAddUnknownContact(from, detail->nickName.value_or(""), pd);

  auto db = stores::openInstance();
  if (!db) return false;
  // The message's rows (the message, the chat's unread separator, the owed delivered receipt and
  // the recent chat) commit together, in one write: none of them stays without the others, and the
  // badge, the last message time and the delivered receipt follow only a committed message.
  MessageHandler::Saved saved;
  bool isRepeat = false;
  bool counted = false;
  CommitGroup::continueHeldWrites();
  const bool committed = stores::commitWrite(*db, [&] {
    // The stored row is all this path reads back: no host record is built.
    saved = storeReceived(chatJid, time, *detail, messageId, from, false, from == myJid, false);
    // A failed save may have left part of its rows: the whole write goes.
    if (saved.outcome == SaveOutcome::failed) throw std::runtime_error("message " + messageId + " not stored");
    if (!saved.row) return;
    const Message& row = *saved.row;
    const bool sentByMe = row.senderJid == myJid;
    // Two paths delivering one id (live, offline storage, a resend) make one row and one count:
    // the store's insert decides which call is new.
    isRepeat = saved.outcome != SaveOutcome::inserted;
    if (!isRepeat) updateSeparator(chatJid, time);
    const bool increment = !isRepeat && chatJid != onGoingUserJid && !sentByMe;
    bool updateRecent = false;
    switch (MessagePipeline::againstLastMessage(storedTimeOf(saved), heldLastMessageId(chatJid))) {
      case MessagePipeline::AgainstLast::newer: updateRecent = true; break;
      // Messages stamped in the same millisecond (an offline batch) are each new: the later one
      // becomes the last message and each is counted.
      case MessagePipeline::AgainstLast::sameTime:
      case MessagePipeline::AgainstLast::noLastMessage: updateRecent = !isRepeat; break;
      case MessagePipeline::AgainstLast::notNewer: break;
    }
    // Queued last, after every step that may fail this message's write: a held row is written
    // even when the write that queued it is rolled back.
    if (!sentByMe) holdOwedReceipt({messageId, chatJid, row.senderJid});
    if (!updateRecent) return;
    holdLastMessage(chatJid, row.messageID.value_or(""), increment);
    counted = increment;
  });
  if (!committed || !saved.row) return false;
  // Inside a burst the rows are durable only once the burst's group commits; the last message
  // time is written once for the burst, with its last message's time, and the badge raised once
  // (by each chat's count) after its last counted message.
  MessagePipeline::writeLastMessageTimeAfterCommit(saved.row->messageTime);
  CommitGroup::afterCommit([sender = saved.row->senderJid, counted, isRepeat, chatJid, messageId, groupId] {
    if (counted) ++pendingBadgeRaises()[chatJid];
    sendDeliveredMessage(sender, messageId, groupId);
    qorPrint(std::string("#notification handleReceivedMessage ") + (isRepeat ? "true " : "false ") + messageId);
  });
  if (counted) CommitGroup::afterCommit("badge", raisePendingBadges);
  return isRepeat;
}

void QorMessenger::insertOrUpdateRecentChat(const std::string& jid, const std::string& messageId,
                                            bool incUnreadCount) {
  QorDatabaseController::shared().recentManager().saveRecent(messageId, jid, 0, true, incUnreadCount);
  if (incUnreadCount) executeOnMainThread([jid] { incrementBadgeCount(jid); });
}

void QorMessenger::autoDownloadMedia(const std::string& messageId, const ChatMessage& message) {
  if (!NetStatus::shared().isConnected()) {
    messages().resetMediaTransfer(messageId, false);
    return;
  }
  if (messageId.empty()) return;
  auto stored = messages().getMessage(messageId);
  if (!stored) return;
  markDownloading(*stored);
  const std::string receivedId = message.messageId;
  media_download::downloadMedia(*stored, [receivedId](bool success) {
    if (!success) QorDatabaseController::shared().messageManager().resetMediaTransfer(receivedId, false);
  });
}

void QorMessenger::handleReceivedSentCorbonMessage(const std::string& messageId, const std::string& from,
                                                   const std::string& to, const std::string& body,
                                                   const std::string& time, const std::string&,
                                                   const std::optional<ProfileDetails>& pd) {
  const auto detail = readBody(messageId, body, kCarbonTag);
  if (!detail) return;
  const bool isGroupCopy = jid_rules::isGroupAddress(from);
  checkAndAddUnknownContact(isGroupCopy ? to : from, detail->nickName.value_or(""), pd);
  const bool isOutgoing = to == QorDefaults::myJid();
  qorPrint(std::string(kCarbonTag) + (isOutgoing ? "true" : "false"));

  const auto saved = storeReceived(from, time, *detail, messageId, to, isOutgoing, true, true);
  if (!saved.message) return;
  const ChatMessage& message = *saved.message;

  writeLastMessageTime(message.messageSentTime);
  qorPrint("#time handleReceivedSentCorbonMessage " + QorDefaults::lastMessageTime());
  if (!isOutgoing) receipts().addOfflineReceiptsForReceivedMessage(messageId, from, to);
  MessagePipeline::updateRecentChat(storedTimeOf(saved));
  MessagePipeline::insertMessageStatusForMessage(messageId, from, message.messageChatType, message.messageSentTime);
  receipts().updateReceiptsTime(messageId, MessageStatus::acknowledge, QorUtils::getTimeInMillis());
  // A copy of a one-to-one message is acknowledged in the one-to-one form (the chat is no group).
  if (!isOutgoing) sendDeliveredMessage(to, messageId, isGroupCopy ? from : "");
}

}  // namespace quorvane
