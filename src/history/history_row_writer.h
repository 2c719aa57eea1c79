// HistoryRowWriter: turns the rows of a server history page ("chat/history") into stored
// messages, with their part (media, location, contact), the text of group events and the
// receipt rows that carry the row's delivery and read state. Writes no recent-chat row and no
// unread count.
//
// Runs on the calling thread, which is "chatHistoryQueue" (history/chat_history_queue.h) for
// every page the library fetches. Rows are stored in page order; each row's message write and its
// receipt steps run in one transaction, in this order: offline receipt (when taken), member
// receipts, delivered and read info. A row that cannot be stored (no message id, an empty chat
// JID, no contact row, a database failure) is skipped and logged; the page goes on.
//
// Row values (server integer flags count as set unless present and 0):
//   deleted      `deletedStatus` absent or not 0, or `deliveryStatus` 4
//   recalled     `recallStatus` absent or not 0
//   favourite    `starredStatus` absent or not 0
//   status       deleted: none (the message is marked deleted); `deliveryStatus` absent: the
//                default status (acknowledge when the user sent it, received otherwise);
//                0 acknowledge, 1 delivered, 2 seen
//   time         `epochTimestamp` as decimal text ("0" when absent), stored unconverted
// JIDs: a user id gets "@" and the XMPP domain (absent when that cannot be made); a group or
// broadcast chat is the participant + "@mix." + the XMPP domain.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/any_value.h"
#include "quorvane/chat_message.h"
#include "quorvane/message_body.h"
#include "quorvane/message_enums.h"
#include "quorvane/result.h"
#include "quorvane/server_chat_records.h"

namespace quorvane {

// What a page was asked for: the chat kind and the participant (user or group id, no domain).
struct HistoryPageContext {
  ChatType chatType = ChatType::singleChat;
  std::string participant;
};

// Called once per page with (success, error, the server's answer unchanged).
using HistoryFollowUp = std::function<void(bool, std::optional<QorError>, ResultDict)>;

class HistoryRowWriter {
 public:
  HistoryRowWriter() = delete;

  struct RowValues {
    bool isDeleted = false;
    bool isRecalled = false;
    bool isFavourite = false;
    // What the message store is given: deleted, a server status, or none for the default status.
    std::optional<DeliveryStatus> deliveryStatus;
    std::string time;
  };
  static RowValues rowValues(const HistoryChatMessage& row);

  // A failed request: followUp(false, error, answer), nothing stored. An answer without a
  // dictionary "data" holding an array "chatList": followUp(false, data_not_available "Data not
  // available" 807, answer). Otherwise every row is stored, then followUp(true, error, answer).
  static void storeHistoryPage(bool isSuccess, const std::optional<QorError>& error, const ResultDict& response,
                               const HistoryPageContext& context, const HistoryFollowUp& followUp);

  // One slot per element, read strictly from the parsed tree; an element that is not an object
  // or does not read as a HistoryChatMessage is an empty slot.
  static std::vector<std::optional<HistoryChatMessage>> decodeRows(const AnyList& chatList);

  // Stores one row with its receipt steps; the stored message, or nothing when skipped.
  static std::optional<ChatMessage> storeRow(const HistoryChatMessage& row, const HistoryPageContext& context);

  // The payload handed to the message store.
  static MessageDetail payload(const HistoryChatMessage& row, bool isGroup, const RowValues& values);

  // The two parties of a group event as a server row names them: the actor (`fromUser`) and the
  // person acted on (`toUser`), user ids with their enciphered names.
  struct GroupEventParties {
    std::optional<std::string> fromUser;
    std::optional<std::string> fromUserName;
    std::optional<std::string> toUser;
    std::optional<std::string> toUserName;
  };

  // The text of a group event of the given kind (none reads as created). Names are deciphered
  // from `fromUserName` / `toUserName` under the user id and the profile IV; an empty name falls
  // back to the roster nick name, then to "Deleted User"; a target without an id shows as
  // "Deleted User". Profile updated gives no text when the actor has no JID. Shared by the
  // history rows and the recent-chat rows, which each read the kind their own way.
  static std::optional<std::string> groupEventText(MessageNotificationStatus kind, const GroupEventParties& parties);
  // A group event row (`messageType` "0"), by `messageNotification`.
  static std::optional<std::string> groupEventText(const HistoryChatMessage& row);
  static std::optional<std::string> profileUpdatedText(const std::optional<std::string>& fromUser);

  // Receipt steps; each runs in the caller's transaction when there is one.
  static void storeOfflineReceipt(const HistoryChatMessage& row, const std::string& chatJid,
                                  const std::string& senderJid);
  static void storeOneToOneReceipts(const HistoryChatMessage& row, const std::string& peerJid);
  // One receipt row (sent time = the row's time) per stored member but the user.
  static void storeGroupMemberReceipts(const std::string& groupJid, const HistoryChatMessage& row);
  static void applyGroupReceiptInfo(const HistoryChatMessage& row);
};

}  // namespace quorvane
