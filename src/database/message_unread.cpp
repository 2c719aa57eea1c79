// The favourites list and the unread and unseen message ids of a chat.
#include "database/database_utils.h"
#include "database/message_manager.h"
#include "database/store_support.h"

namespace quorvane {

using database::Query;

namespace {

std::vector<std::string> idsOf(const std::vector<Message>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.messageID.value_or(""));
  return ids;
}

// The chat's messages stored after the anchor's time, notification messages left out. The
// "Message_unread" index is made for this condition (its WHERE is the same text): a count reads
// the index only.
Query unreadAfter(const std::string& jid, double anchorTime) {
  return Query("\"chatUserJid\" = ?1 AND \"messageTime\" > ?2 AND \"msgType\" <> 'notification'", {jid, anchorTime});
}

}  // namespace

std::vector<ChatMessage> MessageManager::getFavouriteMessages() {
  auto db = stores::openInstance();
  if (!db) return {};
  // Skip rule: a favourite whose chat has no contact row is passed over, not the end of the list.
  auto rows = db->objects<Message>(Query("\"isFavorite\" = 1 AND \"isDeleted\" = 0"));
  stores::Lookup lookup(*db);
  return DatabaseUtils::detail::chatMessages(lookup, stores::withContacts(lookup, std::move(rows), stores::ContactRule::skip));
}

std::vector<std::string> MessageManager::getUnreadMessages(const std::string& jid, const std::string& messageId) {
  auto db = stores::openInstance();
  if (!db) return {};
  auto anchor = db->object<Message>(messageId);
  if (!anchor) return {};
  return idsOf(db->objects<Message>(unreadAfter(jid, anchor->messageTime)));
}

std::int64_t MessageManager::getUnreadMessageCount(const std::string& jid, const std::string& messageId) {
  auto db = stores::openInstance();
  if (!db) return 0;
  auto anchor = db->object<Message>(messageId);
  if (!anchor) return 0;
  return db->count<Message>(unreadAfter(jid, anchor->messageTime));
}

std::vector<std::string> MessageManager::getUnseenReceivedMessageIds(const std::string& jid, double before) {
  auto db = stores::openInstance();
  if (!db) return {};
  return idsOf(db->objects<Message>(
      Query("\"chatUserJid\" = ?1 AND \"messageTime\" < ?2 AND \"msgType\" <> 'notification' AND "
            "\"isOutgoing\" = 0 AND \"msgStatus\" <> 4",
            {jid, before})));
}

}  // namespace quorvane
