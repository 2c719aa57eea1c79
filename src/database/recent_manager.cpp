#include "database/recent_manager.h"

#include "database/recent_queries.h"
#include "database/store_support.h"
#include "database/stored_rows.h"
#include "platform/debug_print.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane {

using database::Query;

using namespace recent_queries;

namespace {

// The columns a new last message reads: its id and time.
struct MessageTimeColumns : StoredObject {
  std::optional<std::string> messageID;
  double messageTime = 0;
};

// The columns of a chat a new last message changes.
struct RecentMessageColumns : StoredObject {
  std::optional<std::string> jid;
  std::optional<std::string> lastMessage;
  double time = 0;
  std::int64_t unreadCount = 0;
};

}  // namespace

namespace database {
template <>
struct RowSchema<MessageTimeColumns> {
  using R = MessageTimeColumns;
  static constexpr const char* name = "Message";
  static constexpr auto columns =
      std::make_tuple(primaryKey("messageID", &R::messageID), field("messageTime", &R::messageTime));
};
template <>
struct RowSchema<RecentMessageColumns> {
  using R = RecentMessageColumns;
  static constexpr const char* name = "Recent";
  static constexpr auto columns =
      std::make_tuple(primaryKey("jid", &R::jid), link("lastMessage", &R::lastMessage, "Message"),
                      field("time", &R::time), field("unreadCount", &R::unreadCount));
};
}  // namespace database

namespace {

template <class Fn>
void changeRecent(const std::string& jid, Fn&& change) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    auto row = db->object<Recent>(jid);
    if (!row) return;
    change(*db, *row);
  });
}

UnreadCounts sumUnread(const std::vector<Recent>& rows) {
  UnreadCounts counts{0, 0};
  for (const auto& row : rows) {
    counts.first += row.unreadCount;
    counts.second += 1;
  }
  return counts;
}

}  // namespace

void RecentManager::saveRecent(const std::string& messageId, const std::string& jid, std::int64_t unreadCount,
                               bool isIncremental, std::int64_t unreadIncrement) {
  auto db = stores::openInstance();
  if (!db) return;
  // Read and written in one transaction, so concurrent increments are never lost. Only the
  // columns a new last message changes are read and written: the chat's other columns (pin,
  // archive, unread status) and their indexes stay as stored.
  db->writeData([&] {
    const auto message = db->object<MessageTimeColumns>(messageId);
    if (!message) return;
    auto recent = db->object<RecentMessageColumns>(jid);
    if (!recent) {
      if (!db->object<Contact>(jid)) return;
      Recent row;
      row.jid = jid;
      row.contact = jid;
      row.lastMessage = message->messageID;
      row.time = message->messageTime;
      row.unreadCount = isIncremental ? unreadIncrement : unreadCount;
      db->add(row);
      return;
    }
    recent->lastMessage = message->messageID;
    recent->time = message->messageTime;
    if (!isIncremental) {
      recent->unreadCount = unreadCount;
    } else {
      recent->unreadCount += unreadIncrement;
    }
    db->add(*recent);
  });
}

bool RecentManager::hasRecentsBefore(double time, const std::optional<std::string>& lastJid) {
  auto db = stores::openInstance();
  if (!db) return false;
  return !db->objects<Recent>(pageQuery(time, lastJid).orderBy(kListOrder).limit(1)).empty();
}




std::int64_t RecentManager::getPinnedRecentCount() {
  auto db = stores::openInstance();
  if (!db) return 0;
  return db->count<Recent>(Query("\"isPinned\" = 1"));
}

void RecentManager::updatePinStatus(const std::string& jid, bool isPinned) {
  changeRecent(jid, [&](DatabaseInstance& db, Recent& row) {
    row.isPinned = isPinned;
    row.pinnedTime = isPinned ? QorUtils::getTimeInMillis() : 0;
    db.add(row);
  });
}

void RecentManager::updateMuteStatus(const std::string& jid, bool isMuted) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] {
    auto contact = db->object<Contact>(jid);
    if (!contact) return;
    contact->isMute = isMuted;
    db->add(*contact);
  });
}

void RecentManager::updateArchiveStatus(DatabaseInstance& db, Recent& recent, bool isArchive) {
  db.writeData([&] {
    // The caller's copy may be older than the stored row: change the stored one, then hand it back.
    auto row = db.reread(recent);
    if (!row) return;
    // A chat already in that state keeps its pin: every send "unarchives" its chat, and a
    // pinned chat would lose its pin with each message.
    if (row->isArchive == isArchive) {
      recent = std::move(*row);
      return;
    }
    row->isArchive = isArchive;
    row->isPinned = false;
    row->pinnedTime = 0;
    db.add(*row);
    recent = std::move(*row);
  });
}

void RecentManager::archiveChats(const std::vector<std::string>& jids, bool archive) {
  for (const auto& jid : jids) {
    auto db = stores::openInstance();
    if (!db) {
      qorPrint("#ChatManager archive write of " + jid + " skipped: no database");
      continue;
    }
    auto row = db->object<Recent>(jid);
    if (!row) continue;
    updateArchiveStatus(*db, *row, archive);
  }
}

void RecentManager::clearRecent(const std::string& jid, bool keepRow) {
  changeRecent(jid, [&](DatabaseInstance& db, Recent& row) {
    if (keepRow) {
      row.lastMessage.reset();
      row.unreadCount = 0;
      db.add(row);
    } else {
      db.remove(row);
    }
  });
}

void RecentManager::clearUnreadCount(const std::string& jid) {
  changeRecent(jid, [&](DatabaseInstance& db, Recent& row) {
    row.unreadCount = 0;
    row.unreadStatus = false;
    db.add(row);
  });
}

void RecentManager::updateUnreadStatus(const std::string& jid, bool isUnread) {
  changeRecent(jid, [&](DatabaseInstance& db, Recent& row) {
    if (!isUnread) row.unreadCount = 0;
    row.unreadStatus = isUnread;
    db.add(row);
  });
}

void RecentManager::markUnread(const std::string& jid) {
  changeRecent(jid, [&](DatabaseInstance& db, Recent& row) {
    row.unreadCount = 0;
    row.unreadStatus = true;
    db.add(row);
  });
}

bool RecentManager::isUnarchived(const std::string& jid) {
  auto db = stores::openInstance();
  if (!db) return true;
  auto row = db->object<Recent>(jid);
  return !(row && row->isArchive);
}

void RecentManager::deleteRecent(const std::string& groupJid) {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] { db->removeAll<Recent>(Query("\"jid\" = ?1", {groupJid})); });
}

void RecentManager::deleteAllRecents() {
  auto db = stores::openInstance();
  if (!db) return;
  db->writeData([&] { db->removeAll<Recent>(); });
}

UnreadCounts RecentManager::getUnreadCounts() {
  auto db = stores::openInstance();
  if (!db) return {0, 0};
  return sumUnread(db->objects<Recent>(Query(
      "\"unreadCount\" >= 1 AND NOT EXISTS (SELECT 1 FROM \"Contact\" AS c WHERE c.\"jid\" = \"Recent\".\"jid\" "
      "AND c.\"isMute\" = 1)")));
}

UnreadCounts RecentManager::getUnreadCountsForUnmutedChats() {
  auto db = stores::openInstance();
  if (!db) return {0, 0};
  return sumUnread(db->objects<Recent>(Query(
      "\"unreadCount\" >= 1 AND EXISTS (SELECT 1 FROM \"Contact\" AS c WHERE c.\"jid\" = \"Recent\".\"contact\" "
      "AND c.\"isMute\" = 0)")));
}

}  // namespace quorvane
