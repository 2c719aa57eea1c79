/*
 * Wraps SQLite's C interface: a Connection opens the file, caches its prepared statements and
 * brackets transactions, and a Statement lends one cached statement for binding, stepping and
 * reading columns. Failures while preparing, stepping or executing become DatabaseError. A write
 * runs beginWrite, the statements, then commitWrite or rollbackWrite, and the in-process lock is
 * held until SQLite reports that no transaction is open. Free functions create owner-only files
 * and copy a live database.
 */
#include "database/sqlite_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/commit_counter.h"
#include "platform/file_write_lock.h"

namespace quorvane::database {

// The statement is not finalized here: the Connection's cache owns it, so a borrow must end before
// its connection does.
Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Statement::bind(int index, const SqlValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          bindNull(index);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          bindInt(index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          bindDouble(index, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          bindText(index, v);
        } else {
          // Only Bytes is left here; it converts to a temporary optional, which may die at once
          // because the blob is bound as a copy.
          bindOptionalBytes(index, v);
        }
      },
      value);
}

void Statement::bindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step().
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bindOptionalText(int index, const std::optional<std::string>& text) {
  if (text) {
    bindText(index, *text);
  } else {
    bindNull(index);
  }
}

void Statement::bindInt(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::bindDouble(int index, double value) { sqlite3_bind_double(stmt_, index, value); }

void Statement::bindOptionalBytes(int index, const std::optional<Bytes>& bytes) {
  if (!bytes) {
    bindNull(index);
  } else if (bytes->empty()) {
    // An empty vector may have a null data pointer, which SQLite would bind as NULL; the
    // zero-length blob keeps "empty" apart from "absent".
    sqlite3_bind_zeroblob(stmt_, index, 0);
  } else {
    sqlite3_bind_blob64(stmt_, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
  }
}

void Statement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt_);
  throw DatabaseError(rc, sqlite3_errmsg(db));
}

void Statement::run() {
  while (step()) {
  }
}

std::string Statement::columnText(int col) const {
  // The text is fetched before its length, so that sqlite3_column_bytes counts the bytes of the
  // UTF-8 form. The explicit length keeps embedded zero bytes.
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::columnOptionalText(int col) const {
  // The type is tested before the value is read, since a conversion by SQLite leaves the column's
  // reported type undefined.
  if (columnIsNull(col)) return std::nullopt;
  return columnText(col);
}

std::int64_t Statement::columnInt(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::columnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

std::optional<Bytes> Statement::columnOptionalBytes(int col) const {
  if (columnIsNull(col)) return std::nullopt;
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int size = sqlite3_column_bytes(stmt_, col);
  // SQLite returns a null pointer for a zero-length blob; the NULL case has already left, so this
  // one is present but empty.
  if (!data || size <= 0) return Bytes{};
  return Bytes(data, data + size);
}

bool Statement::columnIsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

void ensureOwnerOnlyFile(const std::string& path) {
  // The mode given to open() applies only to a file it creates, and the umask can reduce it;
  // fchmod sets it in both cases.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
}

void createOwnerOnlyFileIfMissing(const std::string& path) {
  // O_EXCL makes the open fail on an existing file, so no descriptor of that file is opened and
  // then closed here.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

void narrowToOwnerOnly(const std::string& path) {
  // By path, never through a descriptor of our own: closing one would drop the locks the process's
  // connections hold on the file (see the header).
  ::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
}

bool copyDatabaseFile(const std::string& source, const std::string& destination, std::string* error) {
  auto failWith = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  struct stat st {};
  // An early answer that saves the work of copying; the link() at the end is what decides.
  if (::stat(destination.c_str(), &st) == 0) return failWith("the destination exists: " + destination);
  if (::stat(source.c_str(), &st) != 0) return failWith("no source file: " + source);
  // A copy that was cut short may have left this file behind, so it is removed first.
  const std::string temporary = destination + ".copying";
  ::unlink(temporary.c_str());
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  std::string message;
  // Without SQLITE_OPEN_CREATE, a source that vanished after the check is an error and not a new
  // empty database.
  int rc = sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    // Created before SQLite opens it, so the copied rows are at no moment in a file with wider
    // permissions.
    ensureOwnerOnlyFile(temporary);
    rc = sqlite3_open_v2(temporary.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(from, 15000);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) {
      rc = sqlite3_errcode(to);
    } else {
      do {
        // -1 asks for all remaining pages in one step. A busy or locked result is retried after 50
        // ms; SQLITE_DONE or another error ends the loop.
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
      } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
      // Finishing turns a completed copy's SQLITE_DONE into SQLITE_OK and otherwise returns the
      // step's error, so the one test below covers both.
      rc = sqlite3_backup_finish(backup);
    }
  }
  // The text belongs to the connection, so it is copied before the handles are closed.
  if (rc != SQLITE_OK) message = (to ? sqlite3_errmsg(to) : from ? sqlite3_errmsg(from) : sqlite3_errstr(rc));
  if (to) sqlite3_close_v2(to);
  if (from) sqlite3_close_v2(from);
  if (rc != SQLITE_OK) {
    ::unlink(temporary.c_str());
    return failWith("copy failed: " + message);
  }
  // link() refuses an existing destination, so a file that appeared meanwhile is kept.
  if (::link(temporary.c_str(), destination.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return failWith("the destination exists: " + destination);
  }
  ::unlink(temporary.c_str());
  return true;
}

Connection::Connection(const std::string& path) : path_(path) {
  // Runs before SQLite opens the path, as SQLite would create a missing file with its own default
  // mode.
  createOwnerOnlyFileIfMissing(path);
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. Its message is read first, then
    // it is closed here, because the destructor does not run when a constructor throws.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DatabaseError(rc, message);
  }
  // From here on SQLite returns extended codes, so a DatabaseError may carry one; the primary code
  // is in its low 8 bits.
  sqlite3_extended_result_codes(db_, 1);
  writeLock_ = platform::FileWriteLock::of(path);
}

Connection::~Connection() {
  // Statements go before the connection: sqlite3_close_v2 would otherwise keep it alive until the
  // last one is finalized.
  for (auto& [sql, stmt] : byText_) sqlite3_finalize(stmt);
  for (auto& [key, stmt] : byAddress_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);  // rolls back a transaction left open
  // Released after the close, so the next writer does not meet a transaction that is still being
  // rolled back.
  if (holdingWriteLock_) writeLock_->release();
}

void Connection::beginWrite() {
  if (!holdingWriteLock_) {
    if (!writeLock_->acquire(kWriteLockWait)) {
      const bool self = writeLock_->heldByThisThread();
      throw DatabaseError(SQLITE_BUSY, self ? "database is locked by another connection of this thread"
                                            : "database is locked by another connection of this process");
    }
    holdingWriteLock_ = true;
  }
  // Drops a request left from earlier, so requireFlush counts only when called after beginWrite.
  flushOnCommit_ = false;
  try {
    // IMMEDIATE takes SQLite's write lock now; a deferred transaction could fail later, when its
    // first write has to upgrade a read snapshot.
    exec("BEGIN IMMEDIATE");
  } catch (...) {
    writeEnded();
    throw;
  }
}

void Connection::commitWrite() {
  // Taken and cleared before COMMIT, so a failed commit leaves no request behind.
  const bool flush = std::exchange(flushOnCommit_, false);
  try {
    exec("COMMIT");
  } catch (...) {
    // A COMMIT that fails as busy leaves the transaction open; the lock is then kept until
    // rollbackWrite ends it.
    writeEnded();
    throw;
  }
  writeEnded();
  // After the lock is given back: the next writer of the process appends to the log meanwhile,
  // and the flush covers its frames too. A checkpoint that took these frames into the database
  // file (after which a writer may start the log over) flushed that file first.
  if (flush) flushLog();
}

void Connection::rollbackWrite() noexcept {
  flushOnCommit_ = false;
  // Autocommit is 0 only inside a transaction; a ROLLBACK outside one would be an error.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  writeEnded();
}

void Connection::writeEnded() noexcept {
  if (holdingWriteLock_ && sqlite3_get_autocommit(db_) != 0) {
    holdingWriteLock_ = false;
    writeLock_->release();
  }
}

// One fdatasync of the write-ahead log (the file SQLite's commit at synchronous FULL flushes). In
// rollback-journal mode there is no log to flush: a commit there flushes the database itself.
void Connection::flushLog() {
  // SQLite hands out the file object of its journal or log; one without methods is not open.
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
    return;
  const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) throw DatabaseError(rc, "flush of the write-ahead log failed");
  countFlush();
}

void Connection::exec(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw DatabaseError(rc, message);
  }
}

sqlite3_stmt* Connection::prepareRaw(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length includes the terminating zero, which spares SQLite a copy of the text. PERSISTENT
  // tells it that the statement will be kept for long.
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1, SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) fail(rc, "prepare");
  return stmt;
}

Statement Connection::prepare(const std::string& sql) {
  // Equal text gives the same underlying statement, so two borrows of it must not overlap: they
  // would share bindings and position, and the first to end would reset the other.
  auto it = byText_.find(sql);
  if (it == byText_.end()) it = byText_.emplace(sql, prepareRaw(sql)).first;
  return Statement(it->second);
}

Statement Connection::prepareStatic(const std::string& sql) {
  // The key is the address of the string object, not its text: a temporary string's address could
  // later be reused by different SQL and find the wrong statement.
  auto it = byAddress_.find(&sql);
  if (it == byAddress_.end()) it = byAddress_.emplace(&sql, prepareRaw(sql)).first;
  return Statement(it->second);
}

std::int64_t Connection::pragmaInt(const char* pragma) {
  Statement stmt = prepare(std::string("PRAGMA ") + pragma);
  return stmt.step() ? stmt.columnInt(0) : 0;
}

bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::beginRead() {
  // DEFERRED fixes the snapshot at the first read, not at this statement.
  exec("BEGIN DEFERRED");
  readTransaction_ = true;
}

void Connection::endRead() {
  // Cleared before the check, so the flag is also right when SQLite has already ended the
  // transaction.
  readTransaction_ = false;
  if (sqlite3_get_autocommit(db_) != 0) return;
  // Nothing was written: ending the snapshot cannot lose anything, so a failure rolls back.
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

std::string Connection::errorMessage() const { return sqlite3_errmsg(db_); }

void Connection::fail(int rc, std::string_view what) const {
  throw DatabaseError(rc, std::string(what) + ": " + sqlite3_errmsg(db_));
}

}  // namespace quorvane::database
