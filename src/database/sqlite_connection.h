// A thin owner of one SQLite connection with a prepared-statement cache. Used by one thread only
// (the connection is opened without SQLite's own mutex); the database layer keeps one per file
// and thread.
//
// Write transactions go through beginWrite / commitWrite / rollbackWrite: they take the file's
// process-wide write lock (platform/file_write_lock.h) around the transaction, so the process's
// own connections never meet at SQLite's lock (and its busy handler), and they flush the
// write-ahead log after a commit whose transaction asked for it (requireFlush). The files run at
// synchronous NORMAL: every commit survives a killed process; only a flushed one (and whatever
// was committed before it) survives a power loss at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane {

namespace platform {
class FileWriteLock;
}

using Bytes = std::vector<std::uint8_t>;

namespace database {

// A failed SQLite call inside the database layer; writeData/safeWrite turn it into a rollback.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A value bound to a statement parameter.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, Bytes>;

// A prepared statement borrowed from the cache; it is reset and unbound when the borrow ends, so
// no read transaction outlives the operation that used it.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  void bind(int index, const SqlValue& value);
  void bindText(int index, std::string_view text);
  void bindOptionalText(int index, const std::optional<std::string>& text);
  void bindInt(int index, std::int64_t value);
  void bindDouble(int index, double value);
  void bindOptionalBytes(int index, const std::optional<Bytes>& bytes);
  void bindNull(int index);
  // True while a row is available; throws DatabaseError on failure.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  std::string columnText(int col) const;
  std::optional<std::string> columnOptionalText(int col) const;
  std::int64_t columnInt(int col) const;
  double columnDouble(int col) const;
  std::optional<Bytes> columnOptionalBytes(int col) const;
  bool columnIsNull(int col) const;

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens the file, creating it owner-only when missing (an existing file keeps its mode until
  // the database layer accepts it); throws DatabaseError.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }

  // Runs one or more statements without parameters; throws DatabaseError.
  void exec(const std::string& sql);
  // A cached statement for SQL text that is built at run time.
  Statement prepare(const std::string& sql);
  // A cached statement for SQL text that lives as long as the process (generated once per row
  // type); looked up by address, which keeps the hot paths free of string hashing.
  Statement prepareStatic(const std::string& sql);

  std::int64_t pragmaInt(const char* pragma);
  bool inTransaction() const;
  // The longest a write waits for another connection of the process to end its write transaction.
  static constexpr std::chrono::milliseconds kWriteLockWait{15000};
  // Opens a write transaction (BEGIN IMMEDIATE) once the file's write lock is taken; throws
  // DatabaseError (SQLITE_BUSY when the lock stayed taken for kWriteLockWait, or when this thread
  // holds it through another connection: it would wait on itself).
  void beginWrite();
  // Commits the write transaction, then, when it asked for it, flushes the write-ahead log; throws
  // DatabaseError when the commit or the flush failed (after a failed flush the rows are
  // committed but may not survive a power loss). The lock is given back either way once the
  // transaction has ended.
  void commitWrite();
  // Rolls the write transaction back (when SQLite has not already) and gives the lock back.
  // Never throws.
  void rollbackWrite() noexcept;
  // The open write transaction stores rows that must survive a power loss once it has committed:
  // its commit is followed by one flush of the write-ahead log.
  void requireFlush() { flushOnCommit_ = true; }
  // A read transaction: one snapshot for a run of reads (throws DatabaseError). endRead ends it and
  // never throws. While it is open the connection takes no writes (see DatabaseInstance).
  void beginRead();
  void endRead();
  bool inReadTransaction() const { return readTransaction_; }
  // A write inside another write's block failed (DatabaseInstance sets it; the enclosing write
  // reads and clears it, so a failure a store caught and logged still fails that write).
  void markNestedWriteFailed() { nestedWriteFailed_ = true; }
  bool takeNestedWriteFailed() { return std::exchange(nestedWriteFailed_, false); }
  std::int64_t lastInsertRowId() const;
  int changes() const;
  std::string errorMessage() const;
  [[noreturn]] void fail(int rc, std::string_view what) const;

 private:
  sqlite3_stmt* prepareRaw(const std::string& sql);
  // Gives the write lock back once no transaction is open (SQLite may have ended one by itself).
  void writeEnded() noexcept;
  void flushLog();

  sqlite3* db_ = nullptr;
  std::string path_;
  std::shared_ptr<platform::FileWriteLock> writeLock_;
  bool holdingWriteLock_ = false;
  bool flushOnCommit_ = false;
  bool readTransaction_ = false;
  bool nestedWriteFailed_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> byText_;
  std::unordered_map<const void*, sqlite3_stmt*> byAddress_;
};

// Copies a live database (its write-ahead log included) to a new owner-only file with SQLite's
// backup API. The copy is made under a temporary name beside `destination` and renamed into place,
// so a partial copy is never found there; an existing destination is never replaced (false).
bool copyDatabaseFile(const std::string& source, const std::string& destination, std::string* error);

// Creates the file with mode 0600 when it does not exist and narrows an existing one to 0600.
// It opens and closes the file: only for a file no connection of the process has open (closing any
// descriptor of a file drops all the locks the process holds on it, and another process may then
// delete the -wal and -shm files its connections still use).
void ensureOwnerOnlyFile(const std::string& path);
// Creates the file with mode 0600 when it does not exist; an existing file is left as it is.
void createOwnerOnlyFileIfMissing(const std::string& path);
// Narrows an existing file (not a symbolic link) to mode 0600, by path: safe while connections
// have the file open.
void narrowToOwnerOnly(const std::string& path);

}  // namespace database
}  // namespace quorvane
