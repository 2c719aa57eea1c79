#include "database/receipts_manager.h"

#include <unordered_set>

#include "database/store_support.h"
#include "database/stored_rows.h"

namespace quorvane {

namespace {

// A receipt's recipient alone: who has a row for a message (read from the message's index).
struct ReceiptRecipientColumn : StoredObject {
  std::string userJid;
};

// A receipt's times, set by its key: an update that names no indexed column leaves the receipt's
// indexes alone (a whole row written back rewrote each of their pages on every status report).
struct ReceiptTimesColumns : StoredObject {
  std::string receiptId;
  double acknowledgeTime = 0;
  double receivedTime = 0;
  double seenTime = 0;
};

// An owed receipt's status alone, set by its key (its chat's index stays as it is).
struct OfflineReceiptStatusColumn : StoredObject {
  std::optional<std::string> messageId;
  std::int64_t currentStatus = 0;
};

}  // namespace

namespace database {
template <>
struct RowSchema<ReceiptRecipientColumn> {
  using R = ReceiptRecipientColumn;
  static constexpr const char* name = "Receipt";
  static constexpr auto columns = std::make_tuple(field("userJid", &R::userJid));
};
template <>
struct RowSchema<OfflineReceiptStatusColumn> {
  using R = OfflineReceiptStatusColumn;
  static constexpr const char* name = "OfflineReceipt";
  static constexpr auto columns =
      std::make_tuple(primaryKey("messageId", &R::messageId), field("currentStatus", &R::currentStatus));
};
template <>
struct RowSchema<ReceiptTimesColumns> {
  using R = ReceiptTimesColumns;
  static constexpr const char* name = "Receipt";
  static constexpr auto columns =
      std::make_tuple(primaryKey("receiptId", &R::receiptId), field("acknowledgeTime", &R::acknowledgeTime),
                      field("receivedTime", &R::receivedTime), field("seenTime", &R::seenTime));
};
}  // namespace database

using database::Query;
using database::SqlText;

namespace {

const char* statusName(MessageStatus status) {
  switch (status) {
    case MessageStatus::notAcknowledged: return "notAcknowledged";
    case MessageStatus::sent: return "sent";
    case MessageStatus::acknowledge: return "acknowledge";
    case MessageStatus::delivered: return "delivered";
    case MessageStatus::seen: return "seen";
    case MessageStatus::received: return "received";
    case MessageStatus::failed: return "failed";
  }
  return "unknown";
}

std::string timeText(double t) { return std::to_string(static_cast<std::int64_t>(t)); }

// The time field a status update writes: seen -> seenTime, delivered -> receivedTime, any other
// status -> acknowledgeTime.
double& updatedTimeField(Receipt& r, MessageStatus status) {
  if (status == MessageStatus::seen) return r.seenTime;
  if (status == MessageStatus::delivered) return r.receivedTime;
  return r.acknowledgeTime;
}

// Writes the times of a receipt read inside the same write.
void storeTimes(DatabaseInstance& db, const Receipt& row) {
  ReceiptTimesColumns times;
  times.receiptId = row.receiptId;
  times.acknowledgeTime = row.acknowledgeTime;
  times.receivedTime = row.receivedTime;
  times.seenTime = row.seenTime;
  db.update(times);
}

// Rows of a message whose time for the status is still 0 (pending) or already set.
SqlText pendingFilter(MessageStatus status) {
  switch (status) {
    case MessageStatus::acknowledge: return "\"messageId\" = ?1 AND \"acknowledgeTime\" = 0";
    case MessageStatus::delivered:
    case MessageStatus::received: return "\"messageId\" = ?1 AND \"receivedTime\" = 0";
    case MessageStatus::seen: return "\"messageId\" = ?1 AND \"seenTime\" = 0";
    default: return "\"messageId\" = ?1 AND \"sentTime\" = 0";
  }
}

Query receiptOf(const std::string& messageId, const std::string& userJid) {
  return Query("\"messageId\" = ?1 AND \"userJid\" = ?2", {messageId, userJid});
}

Query receiptsOf(const std::string& messageId) { return Query("\"messageId\" = ?1", {messageId}); }

OfflineReceiptEntry entryOf(const OfflineReceipt& r) {
  return {r.messageId.value_or(""), r.chatJid.value_or(""), r.senderJid};
}

}  // namespace

void ReceiptsManager::addReceiptsForTheMessage(const std::string& messageId,
                                               const std::vector<std::string>& recipients, MessageStatus status,
                                               double time) {
  stores::storeLog("#send addReceiptsForTheMessage " + messageId + " " + std::to_string(recipients.size()));
  auto db = stores::openInstance();
  if (!db) return;
  // One transaction: the look-up and the inserts cannot be split by another writer, so a
  // recipient never gets two rows. The recipients with a row are read once (none, for a message
  // just sent), not looked up one by one; a recipient listed twice is added once.
  db->writeData([&] {
    std::unordered_set<std::string> haveRow;
    for (auto& stored : db->objects<ReceiptRecipientColumn>(receiptsOf(messageId)))
      haveRow.insert(std::move(stored.userJid));
    for (const auto& recipient : recipients) {
      if (!haveRow.insert(recipient).second) continue;
      Receipt row;
      row.messageId = messageId;
      row.userJid = recipient;
      if (status == MessageStatus::delivered) {
        row.receivedTime = time;
      } else {
        row.sentTime = time;
      }
      db->add(row);
    }
  });
}

std::vector<std::string> ReceiptsManager::addReceiptsForGroupMembers(const std::string& messageId,
                                                                    const std::string& groupJid,
                                                                    const std::string& exceptJid, MessageStatus status,
                                                                    double time) {
  std::vector<std::string> recipients;
  {
    auto db = stores::openInstance();
    if (!db) return recipients;
    for (auto& row : db->objects<GroupMember>(database::Query("\"groupJid\" = ?", {groupJid})))
      if (row.memberJid && *row.memberJid != exceptJid) recipients.push_back(std::move(*row.memberJid));
  }
  if (!recipients.empty()) addReceiptsForTheMessage(messageId, recipients, status, time);
  return recipients;
}

void ReceiptsManager::updateReceiptStatus(const std::string& messageId, const std::string& userJid,
                                          MessageStatus status, double time) {
  stores::storeLog("#_status " + messageId + " " + userJid + " " + statusName(status) + " " + timeText(time));
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    for (auto& row : db->objects<Receipt>(receiptOf(messageId, userJid))) {
      stores::storeLog("#_status start ack : " + timeText(row.acknowledgeTime) + " " + timeText(row.receivedTime) +
                       " " + timeText(row.seenTime));
      if (status == MessageStatus::delivered && row.receivedTime > 0) continue;
      if (status == MessageStatus::seen && row.seenTime > 0) continue;
      updatedTimeField(row, status) = time;
      storeTimes(*db, row);
      stores::storeLog("#_status end  ack : " + timeText(row.acknowledgeTime) + " " + timeText(row.receivedTime) +
                       " " + timeText(row.seenTime));
    }
  });
}

void ReceiptsManager::updateReceiptsTime(const std::string& messageId, MessageStatus status, double time) {
  auto db = stores::openInstance();
  if (!db) return;
  for (const auto& listed : db->objects<Receipt>(receiptsOf(messageId))) {
    // Read again inside the write: a seen or received time set meanwhile by another thread stays.
    db->writeData([&] {
      auto row = db->reread(listed);
      if (!row) return;
      updatedTimeField(*row, status) = time;
      storeTimes(*db, *row);
    });
  }
}

std::int64_t ReceiptsManager::getPendingReceiptCount(const std::string& messageId, MessageStatus status) {
  auto db = stores::openInstance();
  if (!db) return -1;
  return db->count<Receipt>(Query(pendingFilter(status), {messageId}));
}




// ---- owed receipts ----

void ReceiptsManager::addOfflineReceiptsForReceivedMessage(const std::string& messageId, const std::string& chatJid,
                                                           const std::string& senderJid) {
  addOfflineReceiptsForReceivedMessages({{messageId, chatJid, senderJid}});
}

void ReceiptsManager::addOfflineReceiptsForReceivedMessages(const std::vector<OfflineReceiptEntry>& owed) {
  if (owed.empty()) return;
  auto db = stores::openInstance();
  if (!db) return;
  std::vector<OfflineReceipt> rows(owed.size());
  for (std::size_t i = 0; i < owed.size(); ++i) {
    // Every column of the row is set here: it is written whole, new or stored.
    rows[i].messageId = owed[i].messageId;
    rows[i].chatJid = owed[i].chatJid;
    rows[i].senderJid = owed[i].senderJid;
    rows[i].currentStatus = toRaw(MessageStatus::received);
  }
  db->writeData([&] {
    db->addOrUpdateRows(rows);
    stores::storeLog("#status addOfflineReceiptsForReceivedMessage receipt owed " +
                     (owed.size() == 1 ? owed.front().messageId : std::to_string(owed.size()) + " messages"));
  });
}

std::optional<DeliveredReceiptAnswer> ReceiptsManager::updateOfflineReceiptsStatus(const std::string& messageId,
                                                                                   MessageStatus status) {
  auto db = stores::openInstance();
  if (!db) return std::nullopt;
  std::optional<DeliveredReceiptAnswer> answer;
  db->writeData([&] {
    auto row = db->object<OfflineReceipt>(messageId);
    if (!row) return;
    if (status == MessageStatus::delivered) {
      OfflineReceiptStatusColumn delivered;
      delivered.messageId = row->messageId;
      delivered.currentStatus = toRaw(MessageStatus::delivered);
      db->update(delivered);
      stores::storeLog("#status updateOfflineReceiptsStatus delivery updated in DB");
      answer = DeliveredReceiptAnswer{row->chatJid.value_or(""), row->senderJid, row->chatJid != row->senderJid};
    } else if (status == MessageStatus::seen) {
      db->remove(*row);
      stores::storeLog("#status updateOfflineReceiptsStatus seen object deleted in DB");
    }
  });
  return answer;
}

std::vector<OfflineReceiptEntry> ReceiptsManager::markOfflineReceiptsSeen(const std::string& chatJid) {
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<OfflineReceiptEntry> marked;
  auto rows = db->objects<OfflineReceipt>(Query("\"chatJid\" = ?1 AND \"currentStatus\" <> ?2", {chatJid, std::int64_t{toRaw(MessageStatus::seen)}}));
  for (const auto& listed : rows) {
    // Read again inside the write: a row confirmed and deleted by another queue since the list was
    // read is not brought back, one marked seen meanwhile is not owed again, and fields written
    // meanwhile (a new sender) are kept.
    std::optional<OfflineReceipt> row;
    const bool committed = stores::commitWrite(*db, [&] {
      row = db->reread(listed);
      if (!row || row->chatJid != listed.chatJid || row->currentStatus == toRaw(MessageStatus::seen)) {
        row.reset();
        return;
      }
      row->currentStatus = toRaw(MessageStatus::seen);
      db->addOrUpdate(*row);
    });
    if (committed && row) marked.push_back(entryOf(*row));
  }
  return marked;
}

std::vector<OfflineReceiptEntry> ReceiptsManager::getOfflineReceipts(const std::string& chatJid) {
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<OfflineReceiptEntry> out;
  for (const auto& row : db->objects<OfflineReceipt>(Query("\"chatJid\" = ?1 AND \"currentStatus\" = ?2", {chatJid, std::int64_t{toRaw(MessageStatus::seen)}}))) {
    out.push_back(entryOf(row));
  }
  return out;
}

std::vector<OfflineReceiptStatusEntry> ReceiptsManager::getAllOfflineReceipts() {
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<OfflineReceiptStatusEntry> out;
  for (const auto& row : db->objects<OfflineReceipt>()) {
    // A row whose status is no message status (not one this store writes) is left out, not removed.
    const auto status = row.currentStatus >= 0 && row.currentStatus <= 5
                            ? fromRaw<MessageStatus>(static_cast<int>(row.currentStatus))
                            : std::nullopt;
    if (!status) continue;
    out.push_back({row.messageId.value_or(""), row.chatJid.value_or(""), row.senderJid, *status});
  }
  return out;
}

}  // namespace quorvane
