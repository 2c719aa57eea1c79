// How a database file is opened (the chat database, the call-log database): the file, its stored
// types, the schema version with its migration, and the compaction rule. The first open of a file in the process prepares it (checks it, compacts it
// when the rule says so, creates or upgrades the schema and runs the migration) under a
// process-wide lock; later opens only take the calling thread's cached connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "database/object_schema.h"
#include "database/sqlite_connection.h"

namespace quorvane {

class DatabaseInstance;

namespace database {

// What a migration step may do on the file being upgraded: give one field of every stored object
// of one type a value (written whatever the object held before).
class Migration {
 public:
  Migration(Connection& connection, const std::vector<TableInfo>& tables) : connection_(connection), tables_(tables) {}
  // Throws DatabaseError for a type or field the schema does not have.
  void setAll(std::string_view type, std::string_view field, const SqlValue& value);

 private:
  Connection& connection_;
  const std::vector<TableInfo>& tables_;
};

struct DatabaseConfiguration {
  // No value: the database has no file and cannot be opened.
  std::optional<std::filesystem::path> fileURL;
  // The tables of the file's stored types (tableInfo<T>() of each). No value: the chat database's
  // 16 types with the indexes of its queries. A file holds only the tables of its own types.
  std::optional<std::vector<TableInfo>> storedTypes;
  std::uint64_t schemaVersion = 0;
  // Runs once for a file of an older schema version, after its tables and columns were upgraded.
  std::function<void(Migration&, std::uint64_t oldSchemaVersion)> migrationBlock;
  // Asked at the first open in the process with the file's size and the bytes in use.
  std::function<bool(std::uint64_t totalBytes, std::uint64_t usedBytes)> shouldCompactOnLaunch;
};

// An instance bound to the calling thread, or nullptr with the reason in `error`.
std::shared_ptr<DatabaseInstance> openDatabase(const DatabaseConfiguration& configuration, std::string* error);

// The calling thread's instance of a file it already opened, else nullptr.
std::shared_ptr<DatabaseInstance> cachedInstance(const std::string& path);

// Closes the calling thread's cached connections (a thread's connections also close when it ends).
void closeThreadConnections();

// Points `configuration` (guarded by `mutex`) at `file`; every thread's connections to the file it
// named before close (platform::ThreadConnections::closeFile).
void moveFileLocation(DatabaseConfiguration& configuration, std::mutex& mutex, std::optional<std::filesystem::path> file);

// Forgets that files were prepared in this process, so the next open prepares again. Tests only.
void forgetPreparedFilesForTesting();

// Called (on the waiting thread, with the file's path) each time a connection of this process
// starts waiting for a lock another connection holds (the file's write lock in this process, or
// SQLite's lock held by another process); an empty function removes it. Lets a test
// hold a write until another thread's operation is known to wait for it. Tests only.
void setLockWaitObserverForTesting(std::function<void(const std::string& path)> observer);

}  // namespace database
}  // namespace quorvane
