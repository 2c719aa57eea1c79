#include "database/unread_count_cache.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "database/database_instance.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/sqlite_connection.h"
#include "database/store_support.h"

namespace quorvane::database {

namespace {

constexpr const char* kWatchedTable = "Message";

struct KeptCount {
  std::string separatorId;
  double anchorTime = 0;
  std::int64_t count = 0;
  std::uint64_t insertedBefore = 0;  // the run's length when it was kept
  UnreadCountCache::Writer writer;     // the connection it was made through, and its data version
};

// One file's watch: the generation and the run of rows inserted in it, and the counts kept in it.
struct WatchedFile {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::int64_t firstInserted = 0;
  std::uint64_t inserted = 0;
  std::unordered_map<std::string, KeptCount> counts;  // by chat; all of the present generation

  void newGeneration() {
    ++generation;
    inserted = 0;
    counts.clear();
  }
};

WatchedFile& watchedFile(const std::string& path) {
  static auto* mutex = new std::mutex();
  static auto* files = new std::unordered_map<std::string, WatchedFile*>();
  std::lock_guard lock(*mutex);
  auto& file = (*files)[path];
  if (!file) file = new WatchedFile();
  return *file;
}

thread_local int textOnlyUpdates = 0;

void onRowChange(void* data, int operation, const char*, const char* table, sqlite3_int64 rowid) {
  if (std::strcmp(table, kWatchedTable) != 0) return;
  if (operation == SQLITE_UPDATE && textOnlyUpdates > 0) return;
  auto& file = *static_cast<WatchedFile*>(data);
  std::lock_guard lock(file.mutex);
  if (operation == SQLITE_INSERT) {
    if (file.inserted == 0) {
      file.firstInserted = rowid;
      file.inserted = 1;
      return;
    }
    const std::int64_t last = file.firstInserted + static_cast<std::int64_t>(file.inserted - 1);
    if (last < rowid && static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(last) == 1) {
      ++file.inserted;
      return;
    }
    file.newGeneration();
    file.firstInserted = rowid;
    file.inserted = 1;
    return;
  }
  file.newGeneration();
}

// A DELETE without WHERE on Message deletes row by row, so the update hook sees each row (SQLite
// empties a table whole only when the authorizer allows it).
int onAuthorize(void*, int action, const char* table, const char*, const char*, const char*) {
  if (action == SQLITE_DELETE && table && std::strcmp(table, kWatchedTable) == 0) return SQLITE_IGNORE;
  return SQLITE_OK;
}

// The chat's messages after the separator's time among the rows of a rowid range (those inserted
// since a count was kept), notification messages left out: the range is the plan, so the
// columns are kept from picking an index ("+").
Query insertedUnreadAfter(const std::string& chat, double anchorTime, std::int64_t firstRowId, std::int64_t lastRowId) {
  return Query("rowid BETWEEN ?1 AND ?2 AND +\"chatUserJid\" = ?3 AND +\"messageTime\" > ?4 AND "
               "\"msgType\" <> 'notification'",
               {firstRowId, lastRowId, chat, anchorTime});
}

void onRollback(void* data) {
  auto& file = *static_cast<WatchedFile*>(data);
  std::lock_guard lock(file.mutex);
  file.newGeneration();
}

}  // namespace

void UnreadCountCache::watch(Connection& connection) {
  auto& file = watchedFile(connection.path());
  sqlite3_update_hook(connection.handle(), onRowChange, &file);
  sqlite3_rollback_hook(connection.handle(), onRollback, &file);
  sqlite3_set_authorizer(connection.handle(), onAuthorize, nullptr);
  std::lock_guard lock(file.mutex);
  file.newGeneration();
}

void UnreadCountCache::forget(const std::string& path) {
  auto& file = watchedFile(path);
  std::lock_guard lock(file.mutex);
  file.newGeneration();
}

void UnreadCountCache::rewriteCount(const std::string& chat, const std::string& separatorId,
                                    const std::string& textSuffix) {
  auto db = stores::openInstance();
  if (!db) return;
  auto& messages = QorDatabaseController::shared().messageManager();
  db->writeData([&] {
    // Inside the write no other connection changes the file, so what `since` answers stays true
    // until the count is kept again.
    const Mark before = mark(db->path());
    const Writer writer{db->connectionIdentity(), db->dataVersion()};
    std::int64_t count = 0;
    double anchorTime = 0;
    if (const auto kept = since(db->path(), chat, separatorId, writer)) {
      anchorTime = kept->anchorTime;
      count = kept->count;
      if (kept->lastInserted >= kept->firstInserted)
        count += db->count<Message>(insertedUnreadAfter(chat, anchorTime, kept->firstInserted, kept->lastInserted));
    } else {
      const auto separator = db->object<Message>(separatorId);
      if (!separator) return;
      anchorTime = separator->messageTime;
      count = messages.getUnreadMessageCount(chat, separatorId);
    }
    {
      TextOnlyUpdates textOnly;
      messages.updateTextContent(separatorId, std::to_string(count) + textSuffix);
    }
    keep(db->path(), chat, separatorId, anchorTime, count, before, writer);
  });
}

std::optional<UnreadCountCache::Since> UnreadCountCache::since(const std::string& path, const std::string& chat,
                                                               const std::string& separatorId, const Writer& writer) {
  auto& file = watchedFile(path);
  std::lock_guard lock(file.mutex);
  const auto it = file.counts.find(chat);
  if (writer.dataVersion < 0 || it == file.counts.end() || it->second.separatorId != separatorId ||
      !(it->second.writer == writer))
    return std::nullopt;
  const KeptCount& kept = it->second;
  Since since;
  since.count = kept.count;
  since.anchorTime = kept.anchorTime;
  if (file.inserted > kept.insertedBefore) {
    since.firstInserted = file.firstInserted + static_cast<std::int64_t>(kept.insertedBefore);
    since.lastInserted = file.firstInserted + static_cast<std::int64_t>(file.inserted - 1);
  }
  return since;
}

UnreadCountCache::Mark UnreadCountCache::mark(const std::string& path) {
  auto& file = watchedFile(path);
  std::lock_guard lock(file.mutex);
  return {file.generation, file.inserted};
}

void UnreadCountCache::keep(const std::string& path, const std::string& chat, const std::string& separatorId,
                            double anchorTime, std::int64_t count, const Mark& before, const Writer& writer) {
  auto& file = watchedFile(path);
  std::lock_guard lock(file.mutex);
  if (file.generation != before.generation || file.inserted != before.inserted) return;
  file.counts[chat] = KeptCount{separatorId, anchorTime, count, file.inserted, writer};
}

UnreadCountCache::TextOnlyUpdates::TextOnlyUpdates() { ++textOnlyUpdates; }
UnreadCountCache::TextOnlyUpdates::~TextOnlyUpdates() { --textOnlyUpdates; }

}  // namespace quorvane::database
