// The recent-chat store's list reads, returning RecentChat records.
#include "database/database_utils.h"
#include "database/recent_manager.h"
#include "database/recent_queries.h"
#include "database/store_support.h"
#include "database/stored_rows.h"

namespace quorvane {

using database::Query;
using namespace recent_queries;

namespace {

std::vector<RecentChat> convert(DatabaseInstance& db, const std::vector<Recent>& rows) {
  return DatabaseUtils::getRecentChats(db, rows);
}

}  // namespace

std::vector<RecentChat> RecentManager::getAllRecents() {
  auto db = stores::openInstance();
  if (!db) return {};
  return convert(*db, db->objects<Recent>(Query("\"isArchive\" = 0").orderBy(kListOrder)));
}

std::vector<RecentChat> RecentManager::getRecentsForSearch() {
  auto db = stores::openInstance();
  if (!db) return {};
  return convert(*db, db->objects<Recent>(Query().orderBy(kListOrder)));
}

std::vector<RecentChat> RecentManager::getRecentsPage(double before, std::int64_t limit,
                                                      const std::optional<std::string>& lastJid) {
  if (limit <= 0) return {};
  auto db = stores::openInstance();
  if (!db) return {};
  return convert(*db, db->objects<Recent>(pageQuery(before, lastJid).orderBy(kListOrder).limit(limit)));
}

std::vector<RecentChat> RecentManager::getRecentsForReload(double since) {
  auto db = stores::openInstance();
  if (!db) return {};
  return convert(*db, db->objects<Recent>(Query("\"isArchive\" = 0 AND (\"time\" >= ?1 OR \"pinnedTime\" > 0)", {since})
                                              .orderBy(kListOrder)));
}

std::vector<RecentChat> RecentManager::getArchivedRecents() {
  auto db = stores::openInstance();
  if (!db) return {};
  return convert(*db, db->objects<Recent>(Query("\"isArchive\" = 1").orderBy("\"time\" DESC")));
}

std::optional<RecentChat> RecentManager::getRecent(const std::string& jid) {
  auto db = stores::openInstance();
  if (!db) return std::nullopt;
  // One snapshot for the row and the card and contact it names (one round of lock calls).
  std::optional<RecentChat> chat;
  db->readData([&] {
    if (auto row = db->object<Recent>(jid)) chat = DatabaseUtils::getRecentChat(*db, *row);
  });
  return chat;
}

}  // namespace quorvane
