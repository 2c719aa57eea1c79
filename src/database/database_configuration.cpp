#include "database/database_configuration.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "database/commit_counter.h"
#include "database/database_instance.h"
#include "database/stored_rows.h"
#include "database/unread_count_cache.h"
#include "platform/file_write_lock.h"
#include "platform/thread_connections.h"

namespace quorvane::database {

namespace {

constexpr int kBusyTimeoutMs = 15000;

std::vector<TableInfo> allTables() {
  std::vector<TableInfo> tables;
  forEachStoredType([&]<class T>() { tables.push_back(tableInfo<T>()); });
  return tables;
}

const std::vector<TableInfo>& chatTables() {
  static const std::vector<TableInfo>& tables = *new std::vector<TableInfo>(allTables());  // never destroyed
  return tables;
}

// The tables of the configuration's file.
const std::vector<TableInfo>& schemaTables(const DatabaseConfiguration& config) {
  return config.storedTypes ? *config.storedTypes : chatTables();
}

// Indexes for the queries the stores run (beyond primary keys and links).
constexpr const char* kQueryIndexes[] = {
    // A chat's messages in time order, equal times by id: a page reads its window in that order
    // from the index alone, with no sort of its own. It replaces the index without the id (files
    // made before it have that one, dropped here).
    "DROP INDEX IF EXISTS \"Message_chat_time\"",
    "CREATE INDEX IF NOT EXISTS \"Message_chat_time_id\" ON \"Message\" (\"chatUserJid\", \"messageTime\", "
    "\"messageID\")",
    "CREATE INDEX IF NOT EXISTS \"Message_status\" ON \"Message\" (\"msgStatus\", \"chatUserJid\")",
    "CREATE INDEX IF NOT EXISTS \"Message_favourite\" ON \"Message\" (\"chatUserJid\", \"messageTime\") "
    "WHERE \"isFavorite\" = 1",
    // A chat's unread run counted from the index alone (the unread separator's count, recounted as
    // messages arrive): the WHERE must stay the text of the count's own condition on "msgType".
    "CREATE INDEX IF NOT EXISTS \"Message_unread\" ON \"Message\" (\"chatUserJid\", \"messageTime\") "
    "WHERE \"msgType\" <> 'notification'",
    "CREATE INDEX IF NOT EXISTS \"Receipt_message\" ON \"Receipt\" (\"messageId\", \"userJid\")",
    "CREATE INDEX IF NOT EXISTS \"Recent_list\" ON \"Recent\" (\"isArchive\", \"isPinned\", \"pinnedTime\", \"time\")",
    "CREATE INDEX IF NOT EXISTS \"OfflineReceipt_chat\" ON \"OfflineReceipt\" (\"chatJid\")",
    "CREATE INDEX IF NOT EXISTS \"GroupMember_group\" ON \"GroupMember\" (\"groupJid\", \"memberJid\")",
    // The offline actions of one kind, in queue order (the index keeps rowid order within a kind).
    "CREATE INDEX IF NOT EXISTS \"OfflineAction_action\" ON \"OfflineAction\" (\"action\")",
    // Recent-chat pages: pinned first, then newest first, equal times by JID.
    "CREATE INDEX IF NOT EXISTS \"Recent_page\" ON \"Recent\" (\"isArchive\", \"pinnedTime\" DESC, \"time\" DESC, "
    "\"jid\")",
    // Media messages from a time on (automatic download).
    "CREATE INDEX IF NOT EXISTS \"Message_media_time\" ON \"Message\" (\"messageTime\") "
    "WHERE \"mediaMessage\" IS NOT NULL",
};

std::string q(const std::string& name) { return "\"" + name + "\""; }

bool tableExists(Connection& c, const std::string& name) {
  Statement stmt = c.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  stmt.bindText(1, name);
  return stmt.step();
}

std::set<std::string> existingColumns(Connection& c, const std::string& table) {
  std::set<std::string> names;
  Statement stmt = c.prepare("SELECT name FROM pragma_table_info(?1)");
  stmt.bindText(1, table);
  while (stmt.step()) names.insert(stmt.columnText(0));
  return names;
}

const ColumnInfo* primaryKeyOf(const TableInfo& table) {
  for (const auto& column : table.columns) {
    if (column.primaryKey) return &column;
  }
  return nullptr;
}

// Drops a column that the schema no longer has, with the file's own indexes that use it (an old
// column left in place could refuse every insert, e.g. one declared NOT NULL without a default).
void dropRemovedColumn(Connection& c, const std::string& table, const std::string& column) {
  std::vector<std::string> indexes;
  {
    Statement list = c.prepare("SELECT name FROM pragma_index_list(?1) WHERE origin = 'c'");
    list.bindText(1, table);
    while (list.step()) indexes.push_back(list.columnText(0));
  }
  for (const auto& index : indexes) {
    bool uses = false;
    {
      Statement info = c.prepare("SELECT 1 FROM pragma_index_xinfo(?1) WHERE name = ?2");
      info.bindText(1, index);
      info.bindText(2, column);
      uses = info.step();
    }
    if (uses) c.exec("DROP INDEX " + q(index));
  }
  c.exec("ALTER TABLE " + q(table) + " DROP COLUMN " + q(column));
}

// Creates missing tables and columns (new columns start empty: zero, false, "" or no value),
// and every index and trigger. Upgrading a file of an older schema version also drops the
// columns of fields the schema no longer has.
void ensureSchema(Connection& c, const DatabaseConfiguration& config, bool upgrading) {
  const auto& tables = schemaTables(config);
  for (const auto& table : tables) {
    const ColumnInfo* key = primaryKeyOf(table);
    if (!tableExists(c, table.name)) {
      std::string sql = "CREATE TABLE " + q(table.name) + " (";
      for (size_t i = 0; i < table.columns.size(); ++i) {
        const auto& column = table.columns[i];
        if (i) sql += ", ";
        sql += q(column.name) + " " + column.ddl;
        if (column.primaryKey) sql += " PRIMARY KEY";
      }
      c.exec(sql + ")");
    } else {
      auto have = existingColumns(c, table.name);
      if (!have.count(key->name)) throw DatabaseError(SQLITE_CORRUPT, "table " + table.name + " has no primary key");
      for (const auto& column : table.columns) {
        if (!have.count(column.name)) {
          c.exec("ALTER TABLE " + q(table.name) + " ADD COLUMN " + q(column.name) + " " + column.ddl);
        }
      }
      if (upgrading) {
        for (const auto& name : have) {
          bool known = false;
          for (const auto& column : table.columns) known = known || column.name == name;
          if (!known) dropRemovedColumn(c, table.name, name);
        }
      }
    }
    // An absent primary key is a valid key, but only one row may have it.
    c.exec("CREATE UNIQUE INDEX IF NOT EXISTS " + q(table.name + "_absentKey") + " ON " + q(table.name) +
           " (ifnull(" + q(key->name) + ", '')) WHERE " + q(key->name) + " IS NULL");
  }
  // Links: indexed, and cleared when the row they refer to is deleted.
  for (const auto& table : tables) {
    for (const auto& column : table.columns) {
      if (!column.linkTarget) continue;
      const std::string target = column.linkTarget;
      const TableInfo* targetTable = nullptr;
      for (const auto& t : tables) {
        if (t.name == target) targetTable = &t;
      }
      const std::string targetKey = primaryKeyOf(*targetTable)->name;
      c.exec("CREATE INDEX IF NOT EXISTS " + q(table.name + "_" + column.name) + " ON " + q(table.name) + " (" +
             q(column.name) + ") WHERE " + q(column.name) + " IS NOT NULL");
      c.exec("CREATE TRIGGER IF NOT EXISTS " + q(table.name + "_" + column.name + "_unlink") + " AFTER DELETE ON " +
             q(target) + " BEGIN UPDATE " + q(table.name) + " SET " + q(column.name) + " = NULL WHERE " +
             q(column.name) + " = OLD." + q(targetKey) + "; END");
    }
  }
  if (!config.storedTypes) {
    for (const char* sql : kQueryIndexes) c.exec(sql);
  }
}

bool anySchemaTableExists(Connection& c, const std::vector<TableInfo>& tables) {
  for (const auto& table : tables) {
    if (tableExists(c, table.name)) return true;
  }
  return false;
}

std::mutex& lockWaitMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const std::string&)>& lockWaitObserver() {
  static std::function<void(const std::string&)> observer;  // guarded by lockWaitMutex()
  return observer;
}

// SQLite's busy handler: waits for another connection's lock with growing pauses, up to
// kBusyTimeoutMs in all (the schedule of SQLite's own busy timeout). Only another process's
// connections (the host's notification extension) bring a write here: this process's writers take
// turns on the file's write lock first (Connection::beginWrite), which wakes the next one as soon
// as it is free.
int waitForLock(void* context, int attempt) {
  static constexpr int kPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kSteps = static_cast<int>(std::size(kPauses));
  countBusyWait();
  if (attempt == 0) {
    std::function<void(const std::string&)> observer;
    {
      std::lock_guard lock(lockWaitMutex());
      observer = lockWaitObserver();
    }
    if (observer) observer(static_cast<Connection*>(context)->path());
  }
  int waited = 0;
  for (int i = 0; i < std::min(attempt, kSteps); ++i) waited += kPauses[i];
  if (attempt > kSteps) waited += (attempt - kSteps) * kPauses[kSteps - 1];
  int pause = kPauses[std::min(attempt, kSteps - 1)];
  if (waited >= kBusyTimeoutMs) return 0;
  sqlite3_sleep(std::min(pause, kBusyTimeoutMs - waited));
  return 1;
}

// The page cache's bound, sized to the store when the connection opens: an eighth of the file,
// between SQLite's default of 2 MiB and 16 MiB. On a store of a million messages the index pages a
// received burst walks (its chat's unread run, the keys it inserts into) did not fit in 2 MiB, and
// each burst read them again from the file. On a small store a large bound only kept every page
// the connection wrote (a receiver's cache grew with each text up to the bound, some 10 MB over
// 20,000 texts), pages the system's file cache holds anyway. Pages are taken as they are read or
// written, so a connection that reads little keeps little whatever its bound.
std::int64_t pageCacheKiB(Connection& c) {
  constexpr std::int64_t kLeast = 2048, kMost = 16384;
  try {
    auto pages = c.prepare("PRAGMA page_count");
    auto size = c.prepare("PRAGMA page_size");
    if (!pages.step() || !size.step()) return kMost;
    return std::clamp(pages.columnInt(0) * size.columnInt(0) / 8 / 1024, kLeast, kMost);
  } catch (const DatabaseError&) {
    return kMost;  // the file could not be read now: the bound of a large store
  }
}

void configureConnection(Connection& c) {
  sqlite3_busy_handler(c.handle(), waitForLock, &c);
  countCommits(c.handle());
  // Every commit survives a killed process; a commit survives a power loss once the write-ahead
  // log is flushed: after a commit whose transaction asked for it (Connection::requireFlush: a
  // stored message), which covers every commit before it too, or at a checkpoint.
  c.exec("PRAGMA synchronous = NORMAL");
  c.exec("PRAGMA foreign_keys = OFF");
  // A group commit makes each member's write a savepoint, and SQLite keeps the pages a savepoint
  // changes in a statement journal. Beyond 64 KiB SQLite moves that journal into a temporary file
  // and writes every page there (about 13 pages a received message): in memory it is cut
  // back at each release instead.
  c.exec("PRAGMA temp_store = MEMORY");
  c.exec("PRAGMA cache_size = -" + std::to_string(pageCacheKiB(c)));
}

// Refuses (throws) a file whose tables of stored types cannot take the schema: a table of one of
// our type names without its primary key column (another program's table). Reads only.
void checkTables(Connection& c, const std::vector<TableInfo>& tables) {
  for (const auto& table : tables) {
    if (!tableExists(c, table.name)) continue;
    const ColumnInfo* key = primaryKeyOf(table);
    if (!existingColumns(c, table.name).count(key->name)) {
      throw DatabaseError(SQLITE_CORRUPT, "table " + table.name + " has no primary key");
    }
  }
}

// The first open of a file in the process. Everything that can refuse the file is checked before
// anything is written to it, so a refused file is left exactly as it was.
void prepareFile(Connection& c, const DatabaseConfiguration& config) {
  // Reading the header fails for a file that is not a database or is damaged.
  c.exec("SELECT count(*) FROM sqlite_master");
  auto version = static_cast<std::uint64_t>(c.pragmaInt("user_version"));
  if (version > config.schemaVersion) {
    throw DatabaseError(SQLITE_MISMATCH, "the file has schema version " + std::to_string(version) +
                                             ", newer than " + std::to_string(config.schemaVersion));
  }
  const auto& tables = schemaTables(config);
  checkTables(c, tables);
  // Accepted: from here on the file is ours to change.
  narrowToOwnerOnly(c.path());
  {
    Statement stmt = c.prepare("PRAGMA journal_mode = WAL");
    if (!stmt.step() || stmt.columnText(0) != "wal") throw DatabaseError(SQLITE_ERROR, "cannot use write-ahead logging");
  }
  if (config.shouldCompactOnLaunch) {
    auto pageSize = static_cast<std::uint64_t>(c.pragmaInt("page_size"));
    auto pages = static_cast<std::uint64_t>(c.pragmaInt("page_count"));
    auto freePages = static_cast<std::uint64_t>(c.pragmaInt("freelist_count"));
    if (config.shouldCompactOnLaunch(pages * pageSize, (pages - std::min(pages, freePages)) * pageSize)) {
      c.exec("VACUUM");
    }
  }
  c.beginWrite();
  try {
    version = static_cast<std::uint64_t>(c.pragmaInt("user_version"));
    if (version > config.schemaVersion) throw DatabaseError(SQLITE_MISMATCH, "the file has a newer schema version");
    bool upgrading = anySchemaTableExists(c, tables) && version < config.schemaVersion;
    ensureSchema(c, config, upgrading);
    if (upgrading && config.migrationBlock) {
      Migration migration(c, tables);
      config.migrationBlock(migration, version);
    }
    if (version != config.schemaVersion) c.exec("PRAGMA user_version = " + std::to_string(config.schemaVersion));
    c.requireFlush();
    c.commitWrite();
  } catch (...) {
    c.rollbackWrite();
    throw;
  }
}

std::mutex& preparedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& preparedFiles() {
  static auto* files = new std::set<std::string>();
  return *files;
}

// The calling thread's connection to `path`, else nullptr.
std::shared_ptr<Connection> threadConnection(const std::string& path) {
  return std::static_pointer_cast<Connection>(
      platform::ThreadConnections::find(platform::ThreadConnections::Kind::database, path));
}

// SQLite blames the database for what is the folder's fault when the folder is read-only (the
// file cannot be created, nor its write-ahead log and shared-memory files beside it).
std::string describeOpenFailure(const std::string& path, const DatabaseError& e) {
  const int primary = e.code() & 0xff;
  if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR) return e.what();
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty() || ::access(folder.c_str(), W_OK) == 0 || (errno != EACCES && errno != EROFS)) return e.what();
  return "the folder " + folder + " is read-only: the database cannot create its files there (" + e.what() + ")";
}

}  // namespace

void Migration::setAll(std::string_view type, std::string_view field, const SqlValue& value) {
  for (const auto& table : tables_) {
    if (table.name != type) continue;
    for (const auto& column : table.columns) {
      if (column.name != field) continue;
      Statement stmt = connection_.prepare("UPDATE " + q(table.name) + " SET " + q(column.name) + " = ?1");
      stmt.bind(1, value);
      stmt.run();
      return;
    }
  }
  throw DatabaseError(SQLITE_ERROR, "migration names an unknown field " + std::string(type) + "." + std::string(field));
}

std::shared_ptr<DatabaseInstance> openDatabase(const DatabaseConfiguration& configuration, std::string* error) {
  if (!configuration.fileURL) {
    if (error) *error = "the database has no file location";
    return nullptr;
  }
  const std::string path = configuration.fileURL->string();
  if (auto cached = threadConnection(path)) return std::make_shared<DatabaseInstance>(std::move(cached), path);
  try {
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(preparedMutex());
      connection = std::make_shared<Connection>(path);
      configureConnection(*connection);
      UnreadCountCache::watch(*connection);
      if (!preparedFiles().count(path)) {
        prepareFile(*connection, configuration);
        preparedFiles().insert(path);
      }
    }
    platform::ThreadConnections::keep(platform::ThreadConnections::Kind::database, path, connection);
    return std::make_shared<DatabaseInstance>(std::move(connection), path);
  } catch (const DatabaseError& e) {
    if (error) *error = describeOpenFailure(path, e);
    return nullptr;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
}

std::shared_ptr<DatabaseInstance> cachedInstance(const std::string& path) {
  auto cached = threadConnection(path);
  if (!cached) return nullptr;
  return std::make_shared<DatabaseInstance>(std::move(cached), path);
}

void closeThreadConnections() {
  platform::ThreadConnections::closeThisThread(platform::ThreadConnections::Kind::database);
}

void moveFileLocation(DatabaseConfiguration& configuration, std::mutex& mutex, std::optional<std::filesystem::path> file) {
  std::optional<std::filesystem::path> before;
  {
    std::lock_guard lock(mutex);
    if (configuration.fileURL != file) before = std::exchange(configuration.fileURL, std::move(file));
  }
  if (before) platform::ThreadConnections::closeFile(before->string());
}

void forgetPreparedFilesForTesting() {
  std::lock_guard lock(preparedMutex());
  preparedFiles().clear();
}

void setLockWaitObserverForTesting(std::function<void(const std::string& path)> observer) {
  platform::FileWriteLock::setWaitObserverForTesting(observer);
  std::lock_guard lock(lockWaitMutex());
  lockWaitObserver() = std::move(observer);
}

}  // namespace quorvane::database
