// An open database instance: a handle on the calling thread's cached SQLite connection to the
// chat database. Get one with QorDatabaseController::getDatabaseInstance() for each operation, use
// it on that thread only, and drop it afterwards. Reads outside a transaction see every committed
// change; reads inside a write transaction also see its own changes.
//
// Writes happen inside writeData(block) (or safeWrite). Saving a row:
//   add(row)          insert: a row read from the database (or added before) has its fields saved
//                     in place; a new row is inserted only when its primary key is not stored yet,
//                     otherwise the stored row stays intact (and a line is logged).
//   insertNew(row)    insert a row never stored, answering whether it was new: the key decides
//                     (one statement, nothing read); a stored row with the key stays intact and
//                     nothing is logged, so a repeat is the caller's to tell.
//   addOrUpdate(row)  overwrite: replaces every field of the stored row with the same key, or
//                     inserts (one statement, nothing read, when the key is not absent); an
//                     overwritten row keeps its place in the database order.
//   addOrUpdateRows(rows)  overwrite a list: each row as addOrUpdate, many rows a statement; the
//                     rows' stored state is not read back (they stay as they were handed in).
//   update(row)       set: writes the row's fields to the stored row with the same key, nothing
//                     when none has it; with a row type of a few of a table's columns (a
//                     projection), only those columns change. Nothing is read.
// Rows come back in database order (insertion order) unless a query orders them; ties of an
// ordered query keep database order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database/database_paths.h"
#include "database/object_schema.h"
#include "database/sqlite_connection.h"

namespace quorvane {

namespace database {

// SQL text that must be a literal of the library's code, never built from outside input: values
// always go through parameters ("?").
class SqlText {
 public:
  consteval SqlText(const char* text) : text_(text) {}
  const char* text() const { return text_; }

 private:
  const char* text_;
};

inline SqlValue sqlBool(bool v) { return std::int64_t{v ? 1 : 0}; }
// A list bound as one parameter; use it as "column IN (SELECT value FROM json_each(?))".
SqlValue sqlList(const std::vector<std::string>& values);

// A filter (SQL WHERE text over the type's columns with "?" parameters), an order and a limit.
class Query {
 public:
  Query() = default;
  Query(SqlText where, std::vector<SqlValue> args = {}) : where_(where.text()), args_(std::move(args)) {}
  Query& orderBy(SqlText clause) {
    orderBy_ = clause.text();
    return *this;
  }
  Query& limit(std::int64_t n) {
    limit_ = n;
    return *this;
  }

  // " WHERE ... ORDER BY ..., rowid LIMIT n" (the tail of a SELECT).
  std::string tail(bool ordered) const;
  const std::vector<SqlValue>& args() const { return args_; }
  const std::optional<std::int64_t>& maxRows() const { return limit_; }

 private:
  const char* where_ = nullptr;
  std::vector<SqlValue> args_;
  const char* orderBy_ = nullptr;
  std::optional<std::int64_t> limit_;
};

}  // namespace database

class DatabaseInstance {
 public:
  DatabaseInstance(std::shared_ptr<database::Connection> connection, std::string path);

  // The file of the database.
  const std::string& path() const { return path_; }
  // Tells this instance's connection apart from the process's others (for as long as it is open).
  const void* connectionIdentity() const { return connection_.get(); }
  // SQLite's data version of the connection: it moves when another connection, of this process or
  // of another, commits to the file, and never for this connection's own commits; -1 when the
  // instance is used off its thread.
  std::int64_t dataVersion();

  // ---- writes ----

  // Runs the block in a write transaction and commits it; inside an open transaction it runs the
  // block directly (a CommitGroup member's write: a savepoint of the group's transaction). A failed
  // transaction is rolled back and logged ("#writeData <error> "); the caller is not told.
  // A write inside another write's block that fails fails the enclosing write as well, also when
  // the store that made it caught the failure and went on: an enclosing transaction is stored
  // whole or not at all.
  void writeData(const std::function<void()>& block);
  // As writeData, but a failure of the block or of the commit is thrown to the caller unchanged
  // (DatabaseError for the database's own failures) after the transaction is abandoned.
  void safeWrite(const std::function<void()>& block);
  bool isInWriteTransaction() const;
  // Inside a write: the rows of the transaction must survive a power loss once it has committed
  // (a stored message, before its stanza leaves or the server hears it is stored), so its commit
  // is followed by one flush of the write-ahead log (a group's commit flushes once for all its
  // members). Every other commit survives a killed process, and a power loss once a later flush
  // or a checkpoint has passed. Outside a write it is refused (logged).
  void requireFlush();

  // ---- reads on one snapshot ----

  // Runs the block's reads on one snapshot of the database: one read transaction, which also
  // spares each read its own round of lock calls. Inside an open transaction the block runs
  // directly. Writes inside it are refused (logged): a read transaction does not hold the write
  // lock. A failure of the block is thrown to the caller after the snapshot is released.
  void readData(const std::function<void()>& block);

  template <class T>
  void add(T& row);
  template <class T>
  void add(std::vector<T>& rows) {
    for (auto& row : rows) add(row);
  }
  template <class T>
  bool insertNew(T& row);
  template <class T>
  void addOrUpdate(T& row);
  // Rows written in order, as by addOrUpdate, in statements of 2^k rows each (a list of n rows
  // takes as many statements as n has bits set, beyond the largest statement's size); a row
  // without a key, or of a type without one, is written alone by addOrUpdate on a copy.
  template <class T>
  void addOrUpdateRows(const std::vector<T>& rows);
  // True when a stored row had the key.
  template <class T>
  bool update(const T& row);
  template <class T>
  void remove(const T& row);
  template <class T>
  void remove(const std::vector<T>& rows) {
    for (const auto& row : rows) remove(row);
  }
  // Deletes the rows of T that pass the filter (every row without one).
  template <class T>
  void removeAll(const database::Query& query = {});
  // Deletes every row of every stored type.
  void deleteAll();

  // ---- reads ----

  // The row with the primary key (absent keys included: an absent key is a valid key).
  template <class T>
  std::optional<T> object(const database::SqlValue& key);
  // The row stored now under the primary key of `row` (absent once deleted). A change to a row
  // read before its write starts is made on this copy, read inside the write: the earlier copy
  // may lack fields another thread committed since, which saving it would undo.
  template <class T>
  std::optional<T> reread(const T& row) {
    return object<T>(database::primaryKeyValue(row));
  }
  template <class T>
  std::vector<T> objects(const database::Query& query = {});
  template <class T>
  std::int64_t count(const database::Query& query = {});
  // The rows of Source whose link refers to the given key (Message rows of a MediaMessage, ...).
  template <class Source>
  std::vector<Source> linkingObjects(std::optional<std::string> Source::*link, const std::string& key);
  // True for a row that was stored and has since been deleted.
  template <class T>
  bool isInvalidated(const T& row);

 private:
  bool usable(const char* operation) const;
  bool writable(const char* operation) const;
  void begin();
  void commit();
  void rollback();
  void logWriteFailure(const std::string& description);
  // The block of an outermost write (its own transaction or a commit group's savepoint): throws
  // when a write nested in it failed, so that write is rolled back whole.
  void runOutermost(const std::function<void()>& block);
  // The block of a write inside another write: a failure marks the enclosing write failed.
  void runNested(const std::function<void()>& block);
  template <class T>
  void readRows(database::Statement& stmt, std::vector<T>& rows);

  static std::int64_t& rowIdOf(StoredObject& row) { return row.rowId_; }
  static std::int64_t rowIdOf(const StoredObject& row) { return row.rowId_; }

  std::shared_ptr<database::Connection> connection_;
  std::string path_;
  std::thread::id owner_;
};

// ---- templates ----

template <class T>
void DatabaseInstance::add(T& row) {
  if (!writable("add")) return;
  const auto& sql = database::rowSql<T>();
  if (row.isStored()) {
    auto stmt = connection_->prepareStatic(sql.updateByRowId);
    database::bindColumns(stmt, row, 1);
    stmt.bindInt(static_cast<int>(database::columnCount<T>()) + 1, rowIdOf(row));
    stmt.run();
    return;
  }
  if (!insertNew(row))
    database::dbLog("#qor-chat", std::string("#add a new ") + database::RowSchema<T>::name +
                                     " row with a primary key already stored; the stored row is kept");
}

template <class T>
bool DatabaseInstance::insertNew(T& row) {
  if (!writable("insertNew")) return false;
  auto stmt = connection_->prepareStatic(database::rowSql<T>().insert);
  database::bindColumns(stmt, row, 1);
  stmt.run();
  if (connection_->changes() == 0) return false;
  rowIdOf(row) = connection_->lastInsertRowId();
  return true;
}

template <class T>
void DatabaseInstance::addOrUpdate(T& row) {
  if (!writable("addOrUpdate")) return;
  const auto& sql = database::rowSql<T>();
  database::SqlValue key = database::primaryKeyValue(row);
  if (!sql.upsert.empty() && !std::holds_alternative<std::nullptr_t>(key)) {
    auto stmt = connection_->prepareStatic(sql.upsert);
    database::bindColumns(stmt, row, 1);
    if (stmt.step()) rowIdOf(row) = stmt.columnInt(0);
    return;
  }
  {
    auto stmt = connection_->prepareStatic(sql.updateByKey);
    database::bindColumns(stmt, row, 1);
    stmt.bind(static_cast<int>(database::columnCount<T>()) + 1, key);
    stmt.run();
  }
  if (connection_->changes() > 0) {
    auto find = connection_->prepareStatic(sql.selectByKey);
    find.bind(1, key);
    if (find.step()) rowIdOf(row) = find.columnInt(0);
    return;
  }
  auto stmt = connection_->prepareStatic(sql.insert);
  database::bindColumns(stmt, row, 1);
  stmt.run();
  if (connection_->changes() > 0) rowIdOf(row) = connection_->lastInsertRowId();
}

template <class T>
void DatabaseInstance::addOrUpdateRows(const std::vector<T>& rows) {
  if (!writable("addOrUpdateRows")) return;
  const auto& sql = database::rowSql<T>();
  constexpr int columns = static_cast<int>(database::columnCount<T>());
  std::size_t next = 0;
  while (next < rows.size()) {
    // The keyed rows from `next` on, up to the largest statement's size.
    std::size_t run = 0;
    const std::size_t most = sql.upsertRows.empty() ? 0 : std::size_t{1} << (sql.upsertRows.size() - 1);
    while (run < most && next + run < rows.size() &&
           !std::holds_alternative<std::nullptr_t>(database::primaryKeyValue(rows[next + run])))
      ++run;
    if (run == 0) {
      T copy = rows[next++];
      addOrUpdate(copy);
      continue;
    }
    // The largest statement the run fills.
    std::size_t k = 0;
    while ((std::size_t{2} << k) <= run) ++k;
    const std::size_t n = std::size_t{1} << k;
    auto stmt = connection_->prepareStatic(sql.upsertRows[k]);
    for (std::size_t r = 0; r < n; ++r) database::bindColumns(stmt, rows[next + r], static_cast<int>(r) * columns + 1);
    stmt.run();
    next += n;
  }
}

template <class T>
bool DatabaseInstance::update(const T& row) {
  if (!writable("update")) return false;
  const auto& sql = database::rowSql<T>();
  static_assert(database::columnCount<T>() > 1, "a row type of its key alone has nothing to set");
  if (sql.setByKey.empty()) {
    database::dbLog("#qor-chat", std::string("#update refused: ") + database::RowSchema<T>::name + " has no key");
    return false;
  }
  auto stmt = connection_->prepareStatic(sql.setByKey);
  database::bindColumns(stmt, row, 1);
  stmt.run();
  return connection_->changes() > 0;
}

template <class T>
void DatabaseInstance::remove(const T& row) {
  if (!writable("remove")) return;
  const auto& sql = database::rowSql<T>();
  if (row.isStored()) {
    auto stmt = connection_->prepareStatic(sql.deleteByRowId);
    stmt.bindInt(1, rowIdOf(row));
    stmt.run();
  } else {
    auto stmt = connection_->prepareStatic(sql.deleteByKey);
    stmt.bind(1, database::primaryKeyValue(row));
    stmt.run();
  }
}

template <class T>
void DatabaseInstance::removeAll(const database::Query& query) {
  if (!writable("removeAll")) return;
  auto stmt = connection_->prepare(database::rowSql<T>().deleteAll + query.tail(false));
  for (size_t i = 0; i < query.args().size(); ++i) stmt.bind(static_cast<int>(i) + 1, query.args()[i]);
  stmt.run();
}

template <class T>
std::optional<T> DatabaseInstance::object(const database::SqlValue& key) {
  if (!usable("object")) return std::nullopt;
  try {
    auto stmt = connection_->prepareStatic(database::rowSql<T>().selectByKey);
    stmt.bind(1, key);
    if (!stmt.step()) return std::nullopt;
    T row = database::blankRow<T>();
    rowIdOf(row) = stmt.columnInt(0);
    database::readColumns(stmt, row, 1);
    return row;
  } catch (const database::DatabaseError& e) {
    database::dbLog("#qor-chat", std::string("#read ") + database::RowSchema<T>::name + " failed: " + e.what());
    return std::nullopt;
  }
}

template <class T>
std::vector<T> DatabaseInstance::objects(const database::Query& query) {
  std::vector<T> rows;
  if (!usable("objects")) return rows;
  try {
    auto stmt = connection_->prepare(database::rowSql<T>().select + query.tail(true));
    for (size_t i = 0; i < query.args().size(); ++i) stmt.bind(static_cast<int>(i) + 1, query.args()[i]);
    if (query.maxRows() && *query.maxRows() > 0 && *query.maxRows() <= 1000) rows.reserve(static_cast<size_t>(*query.maxRows()));
    readRows(stmt, rows);
  } catch (const database::DatabaseError& e) {
    database::dbLog("#qor-chat", std::string("#read ") + database::RowSchema<T>::name + " failed: " + e.what());
    rows.clear();
  }
  return rows;
}

template <class T>
void DatabaseInstance::readRows(database::Statement& stmt, std::vector<T>& rows) {
  while (stmt.step()) {
    T& row = rows.emplace_back(database::blankRow<T>());
    rowIdOf(row) = stmt.columnInt(0);
    database::readColumns(stmt, row, 1);
  }
}

template <class T>
std::int64_t DatabaseInstance::count(const database::Query& query) {
  if (!usable("count")) return 0;
  try {
    auto stmt = connection_->prepare(database::rowSql<T>().countAll + query.tail(false));
    for (size_t i = 0; i < query.args().size(); ++i) stmt.bind(static_cast<int>(i) + 1, query.args()[i]);
    return stmt.step() ? stmt.columnInt(0) : 0;
  } catch (const database::DatabaseError& e) {
    database::dbLog("#qor-chat", std::string("#count ") + database::RowSchema<T>::name + " failed: " + e.what());
    return 0;
  }
}

template <class Source>
std::vector<Source> DatabaseInstance::linkingObjects(std::optional<std::string> Source::*link,
                                                     const std::string& key) {
  const char* column = database::columnName(link);
  if (!column || !usable("linkingObjects")) return {};
  std::string sql = database::rowSql<Source>().select + " WHERE \"" + column + "\" = ?1 ORDER BY rowid";
  std::vector<Source> rows;
  try {
    auto stmt = connection_->prepare(sql);
    stmt.bindText(1, key);
    readRows(stmt, rows);
  } catch (const database::DatabaseError& e) {
    database::dbLog("#qor-chat", std::string("#read ") + database::RowSchema<Source>::name + " failed: " + e.what());
    rows.clear();
  }
  return rows;
}

template <class T>
bool DatabaseInstance::isInvalidated(const T& row) {
  if (!row.isStored() || !usable("isInvalidated")) return false;
  try {
    auto stmt = connection_->prepareStatic(database::rowSql<T>().existsByRowIdAndKey);
    stmt.bindInt(1, rowIdOf(row));
    stmt.bind(2, database::primaryKeyValue(row));
    return !stmt.step();
  } catch (const database::DatabaseError&) {
    return true;
  }
}

}  // namespace quorvane
