// The receipt store: per-recipient receipts of sent messages (Receipt rows) and the receipts the
// user's device still owes for received messages (OfflineReceipt rows).
// Keeps no state: every operation opens its own database instance through
// QorDatabaseController::getDatabaseInstance() on the calling thread and writes through
// writeData. The database controller makes the single instance
// (QorDatabaseController::shared().receiptsManager()).
//
// Receipt times are message-time values; 0 means the event has not happened. A delivered or seen
// time is written once and never moved; an acknowledgement is written each time it arrives.
//
// Owed receipts: currentStatus 5 (received: the delivered receipt is owed) -> 3 (delivered: the
// server confirmed it, the seen receipt is still owed) -> 4 (seen: the user read the message, the
// seen receipt is owed); the row goes when the server confirms the seen receipt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/message_enums.h"
#include "quorvane/message_records.h"

namespace quorvane {

// A receipt owed for a received message.
struct OfflineReceiptEntry {
  std::string messageId;
  std::string chatJid;
  std::string senderJid;
  bool operator==(const OfflineReceiptEntry&) const = default;
};

struct OfflineReceiptStatusEntry {
  std::string messageId;
  std::string chatJid;
  std::string senderJid;
  MessageStatus status = MessageStatus::received;  // received, delivered or seen
  bool operator==(const OfflineReceiptStatusEntry&) const = default;
};

// The answer to a confirmed delivered receipt: where the seen receipt would go.
struct DeliveredReceiptAnswer {
  std::string chatJid;
  std::string senderJid;
  bool isGroup = false;
  bool operator==(const DeliveredReceiptAnswer&) const = default;
};

class ReceiptsManager {
 public:
  ReceiptsManager() = default;

  // One row per recipient that has none yet (an existing row is never changed): receivedTime for
  // status delivered, sentTime otherwise.
  void addReceiptsForTheMessage(const std::string& messageId, const std::vector<std::string>& recipients,
                                MessageStatus status, double time);
  // The same for a group message: one row per stored member of the group (GroupMember rows, in
  // store order) other than `exceptJid` (the user). Answers those members; nothing is written
  // when there are none.
  std::vector<std::string> addReceiptsForGroupMembers(const std::string& messageId, const std::string& groupJid,
                                                      const std::string& exceptJid, MessageStatus status, double time);
  // Writes the status's time on the recipient's row: seen -> seenTime, delivered -> receivedTime
  // (both only while still 0), any other status -> acknowledgeTime.
  void updateReceiptStatus(const std::string& messageId, const std::string& userJid, MessageStatus status,
                           double time);
  // Writes the status's time on every row of the message, whatever it held.
  void updateReceiptsTime(const std::string& messageId, MessageStatus status, double time);
  // Rows of the message whose time for the status is still 0; -1 without a database.
  std::int64_t getPendingReceiptCount(const std::string& messageId, MessageStatus status);
  // Rows whose time for the status is set (status sent to received; other values give none).
  std::vector<MessageReceipt> getMessageReceipts(const std::string& messageId, MessageStatus type);
  std::optional<DeliveryReceipt> getReceipt(const std::string& messageId, const std::string& userJid);
  std::vector<DeliveryReceipt> getGroupReceipts(const std::string& messageId);

  // The delivered receipt of a received message is owed (again): the row is (re)set to 5.
  void addOfflineReceiptsForReceivedMessage(const std::string& messageId, const std::string& chatJid,
                                            const std::string& senderJid);
  // The same for the received messages of a burst, in one write and as few statements.
  void addOfflineReceiptsForReceivedMessages(const std::vector<OfflineReceiptEntry>& owed);
  // The server confirmed a receipt the device sent: delivered moves the row to 3 and answers
  // where the seen receipt would go; seen deletes the row. Anything else answers nothing.
  std::optional<DeliveredReceiptAnswer> updateOfflineReceiptsStatus(const std::string& messageId,
                                                                    MessageStatus status);
  // The chat was read: rows not yet at 4 move to 4 and are returned (their seen receipt is owed).
  std::vector<OfflineReceiptEntry> markOfflineReceiptsSeen(const std::string& chatJid);
  // The chat's rows at 4.
  std::vector<OfflineReceiptEntry> getOfflineReceipts(const std::string& chatJid);
  std::vector<OfflineReceiptStatusEntry> getAllOfflineReceipts();
};

}  // namespace quorvane
