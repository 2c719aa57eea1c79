// The receipt store's reads that return receipt records.
#include "database/database_utils.h"
#include "database/receipts_manager.h"
#include "database/store_support.h"
#include "database/stored_rows.h"

namespace quorvane {

using database::Query;
using database::SqlText;

namespace {

SqlText reachedFilter(MessageStatus status) {
  switch (status) {
    case MessageStatus::sent: return "\"messageId\" = ?1 AND \"sentTime\" <> 0";
    case MessageStatus::acknowledge: return "\"messageId\" = ?1 AND \"acknowledgeTime\" <> 0";
    case MessageStatus::seen: return "\"messageId\" = ?1 AND \"seenTime\" <> 0";
    default: return "\"messageId\" = ?1 AND \"receivedTime\" <> 0";
  }
}

}  // namespace

std::vector<MessageReceipt> ReceiptsManager::getMessageReceipts(const std::string& messageId, MessageStatus type) {
  const int raw = toRaw(type);
  if (raw < 1 || raw > 5) return {};
  auto db = stores::openInstance();
  if (!db) return {};
  const auto rows = db->objects<Receipt>(Query(reachedFilter(type), {messageId}));
  stores::Lookup lookup(*db);
  std::vector<std::string> recipients;
  recipients.reserve(rows.size());
  for (const auto& row : rows) recipients.push_back(row.userJid);
  lookup.prefetchContacts(recipients);
  std::vector<MessageReceipt> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(DatabaseUtils::detail::messageReceipt(lookup, row, type));
  return out;
}

std::optional<DeliveryReceipt> ReceiptsManager::getReceipt(const std::string& messageId, const std::string& userJid) {
  auto db = stores::openInstance();
  if (!db) return std::nullopt;
  auto rows = db->objects<Receipt>(Query("\"messageId\" = ?1 AND \"userJid\" = ?2", {messageId, userJid}).limit(1));
  if (rows.empty()) return std::nullopt;
  return DatabaseUtils::getDeliveryReceipt(rows.front());
}

std::vector<DeliveryReceipt> ReceiptsManager::getGroupReceipts(const std::string& messageId) {
  auto db = stores::openInstance();
  if (!db) return {};
  std::vector<DeliveryReceipt> out;
  for (const auto& row : db->objects<Receipt>(Query("\"messageId\" = ?1", {messageId}))) out.push_back(DatabaseUtils::getDeliveryReceipt(row));
  return out;
}

}  // namespace quorvane
