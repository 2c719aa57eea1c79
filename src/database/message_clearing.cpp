// Clearing chats and deleting messages: soft (isDeleted / isRecalled flags, the row stays) and
// hard (the Message row goes; its parts stay until deleteAllLocalMessages()).
#include <algorithm>

#include "database/database_utils.h"
#include "database/message_manager.h"
#include "database/store_support.h"

namespace quorvane {

using database::Query;
using database::sqlList;

namespace {

Query chatMessages(const std::string& jid, bool includeFavourites) {
  if (includeFavourites) return Query("\"chatUserJid\" = ?1", {jid});
  return Query("\"chatUserJid\" = ?1 AND \"isFavorite\" = 0", {jid});
}

Query listedMessages(const std::vector<std::string>& messageIds) {
  return Query("\"messageID\" IN (SELECT value FROM json_each(?1))", {sqlList(messageIds)});
}

// Changes the listed messages in database order, one write per row (a failing row does not keep
// the others from being marked). Each row is read again inside its write, so a field another
// thread committed since the list was read (a seen status, say) is kept.
template <class Fn>
void changeListed(const std::vector<std::string>& messageIds, Fn&& change) {
  auto db = stores::openInstance();
  if (!db) return;
  for (const auto& listed : db->objects<Message>(listedMessages(messageIds))) {
    db->writeData([&] {
      auto row = db->reread(listed);
      if (!row) return;
      change(*row);
      db->add(*row);
    });
  }
}

}  // namespace

void MessageManager::clearChat(const std::vector<std::string>& jids, bool includeFavourites) {
  auto db = stores::openInstance();
  if (!db) return;
  for (const auto& jid : jids) {
    db->writeData([&] { db->removeAll<Message>(chatMessages(jid, includeFavourites)); });
  }
}

void MessageManager::markChatMessagesDeleted(const std::vector<std::string>& jids, bool includeFavourites,
                                             const std::string& lastMessageId) {
  auto db = stores::openInstance();
  if (!db) return;
  for (const auto& jid : jids) {
    db->writeData([&] {
      auto rows = db->objects<Message>(chatMessages(jid, includeFavourites).orderBy("\"messageTime\""));
      std::size_t end = rows.size();
      if (!lastMessageId.empty()) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const Message& m) { return m.messageID == lastMessageId; });
        // Not in the chat (or a favourite left out): nothing of this chat changes.
        end = it == rows.end() ? 0 : static_cast<std::size_t>(it - rows.begin()) + 1;
      }
      for (std::size_t i = 0; i < end; ++i) {
        rows[i].isDeleted = true;
        db->add(rows[i]);
      }
    });
  }
}

void MessageManager::markMessagesDeleted(const std::vector<std::string>& messageIds) {
  changeListed(messageIds, [](Message& row) { row.isDeleted = true; });
}

void MessageManager::markMessagesRecalled(const std::vector<std::string>& messageIds) {
  changeListed(messageIds, [](Message& row) {
    row.isRecalled = true;
    row.isFavorite = false;
  });
}

void MessageManager::deleteMessage(const std::string& messageId) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    if (auto row = db->object<Message>(messageId)) db->remove(*row);
  });
}

void MessageManager::deleteGroupMessages(const std::string& groupJid) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] { db->removeAll<Message>(Query("\"chatUserJid\" = ?1", {groupJid})); });
}

void MessageManager::deleteAllLocalMessages() {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    db->removeAll<Message>();
    db->removeAll<ContactMessage>();
    db->removeAll<LocationMessage>();
    db->removeAll<MediaMessage>();
    db->removeAll<Receipt>();
    db->removeAll<OfflineReceipt>();
    for (auto& recent : db->objects<Recent>(Query("\"lastMessage\" IS NOT NULL"))) {
      recent.lastMessage.reset();
      db->add(recent);
    }
  });
}

void MessageManager::updateRecentAfterDelete(const std::string& jid) {
  auto db = stores::openInstance();
  if (!db) return;
  std::optional<std::string> newest;
  stores::Lookup lookup(*db);
  if (stores::chatHasContact(lookup, jid)) {
    // The newest message that still shows and is not from a deleted user: walk the chat newest
    // first, a small batch at a time, instead of converting the whole chat.
    constexpr std::int64_t kBatch = 32;
    std::vector<Message> batch;
    double beforeTime = 0;
    bool first = true;
    std::vector<std::string> seenAtTime;
    for (;;) {
      batch = first ? db->objects<Message>(Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0", {jid})
                                               .orderBy("\"messageTime\" DESC, rowid DESC")
                                               .limit(kBatch))
                    : db->objects<Message>(Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0 AND \"messageTime\" <= ?2 "
                                                 "AND \"messageID\" NOT IN (SELECT value FROM json_each(?3))",
                                                 {jid, beforeTime, sqlList(seenAtTime)})
                                               .orderBy("\"messageTime\" DESC, rowid DESC")
                                               .limit(kBatch));
      first = false;
      if (batch.empty()) break;
      auto records = DatabaseUtils::detail::chatMessages(lookup, batch);
      for (const auto& record : records) {
        if (!record.isDeletedUser.value_or(false)) {
          newest = record.messageId;
          break;
        }
      }
      if (newest || static_cast<std::int64_t>(batch.size()) < kBatch) break;
      // Continue below the last time seen, leaving out the rows of that time already walked.
      double lastTime = batch.back().messageTime;
      if (lastTime != beforeTime) seenAtTime.clear();
      beforeTime = lastTime;
      for (const auto& row : batch) {
        if (row.messageTime == lastTime) seenAtTime.push_back(row.messageID.value_or(""));
      }
    }
  }
  if (!newest) {
    clearRecentLastMessage(jid);
    return;
  }
  db->writeData([&] {
    auto recent = db->object<Recent>(jid);
    if (!recent || !db->object<Message>(*newest)) return;
    recent->lastMessage = *newest;
    db->add(*recent);
  });
}

void MessageManager::clearRecentLastMessage(const std::string& jid) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    auto recent = db->object<Recent>(jid);
    if (!recent) return;
    recent->lastMessage.reset();
    db->add(*recent);
  });
}

}  // namespace quorvane
