/*
 * Turns decoded server history rows into stored messages with their receipts. Control enters at
 * storeHistoryPage, which decodes the page into slots and hands the filled ones to storeRow. There
 * the flags, the chat and sender JIDs and the payload are worked out first, and then one safeWrite
 * saves the message and runs the receipt steps. Those steps rely on the message having been saved
 * before them, and the group steps rely on each other's order as well. No state is kept between
 * rows: the row and the page context carry everything.
 */
#include "history/history_row_writer.h"

#include <exception>

#include "contacts/roster_manager.h"
#include "core/jid_rules.h"
#include "core/profile_cipher.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "messaging/message_handler.h"
#include "model/json_any.h"
#include "model/server_chat_json.h"
#include "platform/debug_print.h"
#include "quorvane/fetch_message_list_query.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

namespace {

constexpr char kTag[] = "#history ";
constexpr char kGroupEvent[] = "0";

// Server integer flags: set unless present and 0.
bool flagSet(const std::optional<std::int64_t>& flag) { return !flag || *flag != 0; }

// <id>@<domain>, or absent when no JID can be made of the id.
std::optional<std::string> jidOf(const std::optional<std::string>& userId) {
  try {
    // getJid reports a bad id by throwing. storeRow calls this outside its own try block, so an
    // exception let through here would end the whole page before followUp runs.
    return QorUtils::getJid(userId.value_or(""));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isMe(const std::optional<std::string>& jid) { return QorUtils::isMyJid(jid); }

std::string groupJidOf(const std::string& participant) {
  return participant + "@mix." + QorDefaults::xmppDomain();
}

std::string decipheredName(const std::optional<std::string>& userId, const std::optional<std::string>& name) {
  return decryptProfileString(userId.value_or(""), name.value_or(""), QorDefaults::profileIV());
}

// An unknown contact gives an empty string, which eventDisplayName treats like an empty nick name.
std::string rosterNickName(const std::string& jid) {
  auto profile = QorDatabaseController::shared().rosterManager().getContactDetails(jid, false);
  return profile ? profile->nickName : std::string();
}

// The name a group event shows for a party: deciphered, else the roster's nick name, else
// "Deleted User". The roster is asked only when the deciphered name is empty.
std::string eventDisplayName(const std::string& deciphered, const std::optional<std::string>& jid) {
  if (!deciphered.empty()) return deciphered;
  std::string nick = rosterNickName(jid.value_or(""));
  return nick.empty() ? std::string(QorConstants::deletedUser) : nick;
}

// Returns a reference into the row, or to the static empty string when the id is absent, so the
// result must not outlive the row.
const std::string& messageIdOf(const HistoryChatMessage& row) {
  static const std::string empty;
  return row.messageId ? *row.messageId : empty;
}

}  // namespace

HistoryRowWriter::RowValues HistoryRowWriter::rowValues(const HistoryChatMessage& row) {
  RowValues v;
  // Either sign is enough. A row with `deletedStatus` 0 and status seen is kept; the same row
  // without `deletedStatus` counts as deleted, because flagSet is true for an absent flag.
  v.isDeleted = flagSet(row.deletedStatus) || row.deliveryStatus == DeliveryStatus::deleted;
  v.isRecalled = flagSet(row.recallStatus);
  v.isFavourite = flagSet(row.starredStatus);
  if (v.isDeleted)
    v.deliveryStatus = DeliveryStatus::deleted;
  else
    v.deliveryStatus = row.deliveryStatus;  // absent: the store's default status
  v.time = std::to_string(row.epochTimestamp.value_or(0));
  return v;
}

// Builds the stored content from the row and the flags of rowValues, which must belong to the same
// row. A deleted row keeps its message id but loses its reply link, mentions and attachments, and
// its message_type stays at the MessageDetail default.
MessageDetail HistoryRowWriter::payload(const HistoryChatMessage& row, bool isGroup, const RowValues& values) {
  const bool kept = !values.isDeleted;
  MessageDetail detail;
  detail.mid = row.messageId;
  // A deleted row gets a present but empty string here, not an absent one.
  detail.replyTo = kept ? row.replyTo : std::optional<std::string>(std::string());
  detail.nickName = std::string();
  if (isGroup) {
    const bool event = row.messageType == kGroupEvent;
    detail.message = event ? groupEventText(row) : row.message;
    // Only type "0" has its text composed by groupEventText. A group row without a type is also
    // marked "notification", but its text is the row's own message.
    if (kept) detail.message_type = (!row.messageType || event) ? "notification" : *row.messageType;
    detail.mentionedUsersIds = kept ? row.mentionedUsersIds : std::optional<std::vector<std::string>>(std::vector<std::string>());
  } else {
    detail.message = kept ? row.message : std::optional<std::string>(std::string());
    // Unlike in a group, an absent type becomes an empty string here, and "0" has no special
    // meaning.
    if (kept) detail.message_type = row.messageType.value_or("");
    detail.mentionedUsersIds = std::vector<std::string>();
  }
  if (kept) {
    detail.location = row.location;
    if (row.contact) detail.contact = row.contact->toContactModel();
    if (row.media) detail.media = row.media->toMedia();
  }
  return detail;
}

std::optional<std::string> HistoryRowWriter::groupEventText(MessageNotificationStatus kind,
                                                            const GroupEventParties& parties) {
  namespace C = QorConstants;
  const auto targetJid = jidOf(parties.toUser);
  const auto senderJid = jidOf(parties.fromUser);
  const std::string targetName = decipheredName(parties.toUser, parties.toUserName);
  const std::string senderName = decipheredName(parties.fromUser, parties.fromUserName);
  // A target without an id shows as a deleted user.
  const std::optional<std::string> target =
      parties.toUser ? targetJid : std::optional<std::string>(C::deletedUser);
  // Lambdas, so that the roster is asked only by the branch that really shows the name.
  auto targetShown = [&] { return eventDisplayName(targetName, target); };
  auto senderShown = [&] { return eventDisplayName(senderName, senderJid); };

  switch (kind) {
    case MessageNotificationStatus::none:
    case MessageNotificationStatus::groupCreated: return std::string(C::groupCreated);
    // The actor is tested before the target: if the user is both, the text is the one for the user
    // adding somebody.
    case MessageNotificationStatus::personAdded:
      if (isMe(senderJid)) return std::string(C::youAddded) + " " + targetShown();
      if (isMe(target)) return senderShown() + " " + C::addedYou;
      return senderShown() + " " + C::added + " " + targetShown();
    case MessageNotificationStatus::personRemoved:
      // This test must come first. A user who leaves a group is both actor and target, and the
      // next line would otherwise report that they removed themselves.
      if (isMe(senderJid) && isMe(target)) return std::string(C::youLeftFromGroup);
      if (isMe(senderJid)) return std::string(C::youRemoved) + " " + targetShown();
      if (isMe(target)) return senderShown() + " " + C::removedYou;
      // Only the target is named, whether they left or another member removed them.
      return targetShown() + " " + C::leftFromGroup;
    case MessageNotificationStatus::profileUpdated: return profileUpdatedText(parties.fromUser);
    case MessageNotificationStatus::makeAdmin:
      if (isMe(target)) return std::string(C::youreText) + " " + C::nowAnAdmin;
      return targetShown() + " " + C::nowAnAdmin;
  }
  // Reached by a kind that matches no case above; it reads as a created group.
  return std::string(C::groupCreated);
}

std::optional<std::string> HistoryRowWriter::groupEventText(const HistoryChatMessage& row) {
  return groupEventText(row.messageNotification.value_or(MessageNotificationStatus::none),
                        {row.fromUser, row.fromUserName, row.toUser, row.toUserName});
}

std::optional<std::string> HistoryRowWriter::profileUpdatedText(const std::optional<std::string>& fromUser) {
  const auto jid = jidOf(fromUser);
  // Must precede the dereference of `jid` in the last line. In a history row the absent text
  // becomes an absent message.
  if (!jid) return std::nullopt;
  if (isMe(jid)) return std::string(QorConstants::profileUpdatedBy) + " " + QorConstants::you;
  return std::string(QorConstants::profileUpdatedBy) + " " + rosterNickName(*jid);
}

void HistoryRowWriter::storeOfflineReceipt(const HistoryChatMessage& row, const std::string& chatJid,
                                           const std::string& senderJid) {
  QorDatabaseController::shared().receiptsManager().addOfflineReceiptsForReceivedMessage(messageIdOf(row), chatJid,
                                                                                          senderJid);
}

// Delivered entries add the peer's receipt and read entries then update it, so the order of the
// two loops matters. With delivered at 100 and read at 160, a receipt is added as delivered at 100
// and then set to seen at 160.
void HistoryRowWriter::storeOneToOneReceipts(const HistoryChatMessage& row, const std::string& peerJid) {
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  const std::string& id = messageIdOf(row);
  for (const auto& info : row.deliveryAndReadInfo) {
    if (info.delivered.empty()) continue;  // its read list is not applied either
    for (const auto& d : info.delivered)
      receipts.addReceiptsForTheMessage(id, {peerJid}, MessageStatus::delivered, static_cast<double>(d.epochTimestamp));
    for (const auto& r : info.read)
      receipts.updateReceiptStatus(id, peerJid, MessageStatus::seen, static_cast<double>(r.epochTimestamp));
  }
}

// Adds the receipts with status sent that applyGroupReceiptInfo updates afterwards. The returned
// members are used only for the log.
void HistoryRowWriter::storeGroupMemberReceipts(const std::string& groupJid, const HistoryChatMessage& row) {
  const std::string me = QorDefaults::myJid();
  const auto recipients = QorDatabaseController::shared().receiptsManager().addReceiptsForGroupMembers(
      messageIdOf(row), groupJid, me, MessageStatus::sent, static_cast<double>(row.epochTimestamp.value_or(0)));
  for (const auto& member : recipients) qorPrint("insertMessageStatusForMessage groupChat " + member + " " + me);
}

// Only updates receipts and adds none, so storeGroupMemberReceipts has to run first for the same
// message. Within an entry the delivered list goes before the read list, so a member found in both
// ends as seen.
void HistoryRowWriter::applyGroupReceiptInfo(const HistoryChatMessage& row) {
  auto& receipts = QorDatabaseController::shared().receiptsManager();
  const std::string& id = messageIdOf(row);
  auto apply = [&](const Delivered& entry, MessageStatus status) {
    receipts.updateReceiptStatus(id, jidOf(entry.userid).value_or(""), status, static_cast<double>(entry.epochTimestamp));
  };
  for (const auto& info : row.deliveryAndReadInfo) {
    for (const auto& d : info.delivered) apply(d, MessageStatus::delivered);
    for (const auto& r : info.read) apply(r, MessageStatus::seen);
  }
}

std::optional<ChatMessage> HistoryRowWriter::storeRow(const HistoryChatMessage& row, const HistoryPageContext& context) {
  if (!row.messageId || row.messageId->empty()) {
    qorPrint(std::string(kTag) + "a row without a message id is skipped");
    return std::nullopt;
  }
  const std::string& id = *row.messageId;
  const RowValues values = rowValues(row);
  // Every chat type other than singleChat takes the group path, broadcasts included.
  const bool isGroup = context.chatType != ChatType::singleChat;
  const auto senderJid = jidOf(row.fromUser);
  const bool fromMe = isMe(senderJid);
  // Taken from the row and not from `values`, where a deleted row's status has been replaced. A
  // deleted row that was seen therefore still takes the receipt path of a seen one.
  const bool seen = row.deliveryStatus == DeliveryStatus::seen;

  std::string chatJid;
  std::optional<std::string> sender;
  std::optional<std::string> peerJid;
  if (isGroup) {
    chatJid = groupJidOf(context.participant);
    sender = senderJid;  // absent: the store takes the chat as sender
  } else {
    peerJid = jidOf(context.participant);
    // A one-to-one message is filed under the other person. On the page of "bob", a row sent by
    // the user takes its chat from `toUser`, while a row from bob takes it from the participant of
    // the request.
    chatJid = fromMe ? jidOf(row.toUser).value_or("") : peerJid.value_or("");
    // Set even when the sender has no JID, because the offline receipt step below dereferences it.
    sender = senderJid.value_or("");
  }
  if (chatJid.empty() || (isGroup && context.participant.empty())) {
    qorPrint(std::string(kTag) + "message " + id + " has no chat to be stored under: skipped");
    return std::nullopt;
  }
  // Texts and names are worked out before the write.
  const MessageDetail detail = payload(row, isGroup, values);

  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) {
    qorPrint(std::string(kTag) + "message " + id + " not stored: no database");
    return std::nullopt;
  }
  std::optional<ChatMessage> stored;
  try {
    db->safeWrite([&] {
      stored = MessageHandler::saveMessage(chatJid, values.time, detail, std::nullopt, sender, fromMe, fromMe,
                                           values.deliveryStatus, values.isRecalled, values.isFavourite);
      // Leaves only the lambda: without a saved message no receipts are written, and the skip is
      // logged after the transaction.
      if (!stored) return;
      if (isGroup) {
        // Only a message from someone else that the server does not report as seen gets an offline
        // receipt. The two group steps below run in either case.
        if (!fromMe && !seen) storeOfflineReceipt(row, chatJid, senderJid.value_or(""));
        storeGroupMemberReceipts(chatJid, row);
        applyGroupReceiptInfo(row);
      } else if (fromMe || seen) {
        // Messages the user sent, and messages already seen, take their receipts from the row's
        // delivery and read info. An unseen message from the peer gets the offline receipt
        // instead.
        storeOneToOneReceipts(row, peerJid.value_or(""));
      } else {
        storeOfflineReceipt(row, chatJid, *sender);
      }
    });
  } catch (const std::exception& e) {
    qorPrint(std::string(kTag) + "message " + id + " not stored: " + e.what());
    // `stored` may already hold a message when a later receipt step throws, so nothing is returned
    // in its place.
    return std::nullopt;
  }
  if (!stored) qorPrint(std::string(kTag) + "message " + id + " could not be stored: skipped");
  return stored;
}

// The slots keep the positions of the input: three elements with an unreadable second one give
// three slots, the middle one empty.
std::vector<std::optional<HistoryChatMessage>> HistoryRowWriter::decodeRows(const AnyList& chatList) {
  std::vector<std::optional<HistoryChatMessage>> slots;
  slots.reserve(chatList.size());
  for (const auto& element : chatList) {
    if (element.type() != typeid(AnyDict)) {
      slots.emplace_back();
      continue;
    }
    slots.push_back(model::fromJsonValue<HistoryChatMessage>(model::anyToJson(element)));
  }
  return slots;
}

void HistoryRowWriter::storeHistoryPage(bool isSuccess, const std::optional<QorError>& error,
                                        const ResultDict& response, const HistoryPageContext& context,
                                        const HistoryFollowUp& followUp) {
  if (!isSuccess) {
    followUp(false, error, response);
    return;
  }
  const AnyList* chatList = nullptr;
  if (const auto* data = response.get<AnyDict>("data")) {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a
    // "chatList" that is not an array ends in the same failure as a missing one.
    if (auto it = data->find("chatList"); it != data->end()) chatList = std::any_cast<AnyList>(&it->second);
  }
  if (!chatList) {
    qorPrint(std::string(kTag) + "history answer without a page");
    followUp(false, QorError::data_not_available(QorConstants::ErrorMessage::dataNotAvailable, 807), response);
    return;
  }
  for (const auto& slot : decodeRows(*chatList)) {
    if (slot) storeRow(*slot, context);
  }
  // Skipped rows do not change the outcome: an empty list, or a page of which no row could be
  // stored, is still a success.
  followUp(true, error, response);
}

}  // namespace quorvane
