/*
 * Guards and frames the work done on one thread's SQLite connection. Each public call first checks
 * the calling thread, and row writes also check that a write transaction is open. writeData and
 * safeWrite offer the block to CommitGroup first, then join a transaction already open, and only
 * then begin one of their own. A failure mark kept on the connection links nested writes to the
 * outermost one, so that a swallowed inner failure still undoes the whole.
 */
#include "database/database_instance.h"

#include <nlohmann/json.hpp>

#include "database/commit_group.h"
#include "database/stored_rows.h"
#include "platform/debug_print.h"

namespace quorvane {

namespace database {

// The list becomes one JSON array text, so the statement text stays the same for any number of
// values. An empty list gives [], which matches no row.
SqlValue sqlList(const std::vector<std::string>& values) { return nlohmann::json(values).dump(); }

// Builds the text that follows a SELECT, COUNT or DELETE. With a filter "a = ?", order "b DESC"
// and limit 5, the ordered form is " WHERE a = ? ORDER BY b DESC, rowid LIMIT 5"; the unordered
// form drops the ORDER BY part.
std::string Query::tail(bool ordered) const {
  std::string sql;
  if (where_ && *where_) {
    sql += " WHERE ";
    sql += where_;
  }
  if (ordered) {
    sql += " ORDER BY ";
    if (orderBy_ && *orderBy_) {
      sql += orderBy_;
      sql += ", ";
    }
    // The closing rowid settles ties in insertion order and is the whole order when the query
    // names none.
    sql += "rowid";
  }
  if (limit_) sql += " LIMIT " + std::to_string(*limit_);
  return sql;
}

}  // namespace database

// The constructing thread becomes the owner for good, so construct the instance on the thread that
// will use it.
DatabaseInstance::DatabaseInstance(std::shared_ptr<database::Connection> connection, std::string path)
    : connection_(std::move(connection)), path_(std::move(path)), owner_(std::this_thread::get_id()) {}

bool DatabaseInstance::usable(const char* operation) const {
  if (std::this_thread::get_id() == owner_) return true;
  database::dbLog("#qor-chat", std::string("#") + operation + " refused: a database instance is used on another thread");
  return false;
}

bool DatabaseInstance::writable(const char* operation) const {
  if (!usable(operation)) return false;
  // Asked before inTransaction(), so that a read snapshot is refused whatever that second question
  // would answer.
  if (connection_->inReadTransaction()) {
    database::dbLog("#qor-chat", std::string("#") + operation + " refused: inside a read transaction");
    return false;
  }
  if (connection_->inTransaction()) return true;
  database::dbLog("#qor-chat", std::string("#") + operation + " refused: not inside a write transaction");
  return false;
}

// Another thread's question gets no: the connection is only ever touched by its own thread.
bool DatabaseInstance::isInWriteTransaction() const {
  return std::this_thread::get_id() == owner_ && connection_->inTransaction();
}

std::int64_t DatabaseInstance::dataVersion() {
  if (!usable("dataVersion")) return -1;
  return connection_->pragmaInt("data_version");
}

void DatabaseInstance::begin() { connection_->beginWrite(); }

void DatabaseInstance::commit() { connection_->commitWrite(); }

void DatabaseInstance::rollback() { connection_->rollbackWrite(); }

void DatabaseInstance::requireFlush() {
  if (writable("requireFlush")) connection_->requireFlush();
}

void DatabaseInstance::logWriteFailure(const std::string& description) {
  database::dbLog("#notification #1 #chat", "#writeData " + description + " ");
  qorPrint("Error writing to DB");
}

void DatabaseInstance::readData(const std::function<void()>& block) {
  if (!usable("readData")) return;
  // An open transaction already gives the block one consistent view, so no second one is begun.
  if (connection_->inTransaction()) {
    block();
    return;
  }
  connection_->beginRead();
  // The destructor releases the snapshot when the block throws as well. It is set up after
  // beginRead(), so a failed begin is not followed by endRead().
  struct End {
    database::Connection& c;
    ~End() { c.endRead(); }
  } end{*connection_};
  block();
}

void DatabaseInstance::runOutermost(const std::function<void()>& block) {
  // The result is dropped on purpose: a mark left from earlier work must not fail this write.
  connection_->takeNestedWriteFailed();
  try {
    block();
  } catch (...) {
    connection_->takeNestedWriteFailed();
    throw;
  }
  // Reached when the block returned normally. If an inner write failed and the block caught its
  // exception, the mark is still set, and this throw makes the caller roll back.
  if (connection_->takeNestedWriteFailed())
    throw database::DatabaseError(4, "a write inside the transaction failed");  // 4: SQLITE_ABORT
}

void DatabaseInstance::runNested(const std::function<void()>& block) {
  try {
    block();
  } catch (...) {
    // The mark outlives the exception, which code between here and the outermost write may catch.
    connection_->markNestedWriteFailed();
    throw;
  }
}

void DatabaseInstance::writeData(const std::function<void()>& block) {
  if (!usable("writeData")) return;
  if (connection_->inReadTransaction()) {
    logWriteFailure("refused inside a read transaction");
    return;
  }
  try {
    // True means the group has dealt with the write, so no transaction is begun here.
    if (CommitGroup::write(connection_, [&] { runOutermost(block); })) return;
  } catch (const std::exception& e) {
    logWriteFailure(e.what());
    return;
  } catch (...) {
    logWriteFailure("unknown failure");
    return;
  }
  // Outside the try blocks: a nested failure is thrown on to the enclosing block, while an
  // outermost one is logged and swallowed.
  if (connection_->inTransaction()) {
    runNested(block);
    return;
  }
  try {
    begin();
    runOutermost(block);
    commit();
  } catch (const std::exception& e) {
    rollback();
    logWriteFailure(e.what());
  } catch (...) {
    rollback();
    logWriteFailure("unknown failure");
  }
}

void DatabaseInstance::safeWrite(const std::function<void()>& block) {
  // Misuse is thrown here, where writeData only logs it; 21 is SQLITE_MISUSE.
  if (!usable("safeWrite")) throw database::DatabaseError(21, "database instance used on another thread");
  if (connection_->inReadTransaction()) throw database::DatabaseError(21, "write refused inside a read transaction");
  if (CommitGroup::write(connection_, [&] { runOutermost(block); })) return;
  if (connection_->inTransaction()) {
    runNested(block);
    return;
  }
  // Begun before the try, so a failed begin reaches the caller without a rollback.
  begin();
  try {
    runOutermost(block);
    commit();
  } catch (...) {
    rollback();
    throw;
  }
}

// Opens no transaction itself, so call it inside a write; an exception partway then lets that
// write undo the types already emptied.
void DatabaseInstance::deleteAll() {
  if (!writable("deleteAll")) return;
  database::forEachStoredType([&]<class T>() {
    auto stmt = connection_->prepareStatic(database::rowSql<T>().deleteAll);
    stmt.run();
  });
}

}  // namespace quorvane
