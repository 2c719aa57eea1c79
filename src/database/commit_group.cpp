#include "database/commit_group.h"

#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "database/database_instance.h"
#include "database/database_paths.h"
#include "database/sqlite_connection.h"
#include "database/unread_count_cache.h"
#include "platform/debug_print.h"

namespace quorvane {

namespace {

// The calling thread's group; confined to that thread.
struct GroupState {
  int scopes = 0;
  int members = 0;
  bool writing = false;  // inside a member's outermost write (nested writes run inside it)
  bool flushing = false;
  std::shared_ptr<database::Connection> connection;  // holds the group's transaction while set
  std::vector<std::pair<std::string, std::function<void()>>> beforeCommit;  // one a key
  std::vector<std::pair<std::string, std::function<void()>>> held;  // one a key, see holdUntilAnotherWrite
  bool continuing = false;  // the next member write leaves the held blocks in place
  // Blocks waiting for the commit, in order; a keyed one runs only when no later one has its key.
  std::vector<std::pair<std::string, std::function<void()>>> waiting;
  int holding = 0;  // inside transaction() outside any member: blocks wait for its own commit
  unsigned long long failures = 0;  // group transactions lost (commit failed or rolled back)
};

thread_local GroupState group;

// A member write's savepoint statements, prepared once per connection: each write of a burst
// opens and releases one, and parsing their text every time showed in the receive path.
const std::string kSavepoint = "SAVEPOINT commit_group_member";
const std::string kRelease = "RELEASE commit_group_member";

void runPrepared(database::Connection& connection, const std::string& sql) { connection.prepareStatic(sql).run(); }

void logFailure(const std::string& description) {
  database::dbLog("#notification #1 #chat", "#writeData " + description + " ");
  qorPrint("Error writing to DB");
}

// Runs the blocks in order, of a key only the last; one that throws is logged and the others
// still run.
void runAll(std::vector<std::pair<std::string, std::function<void()>>>& blocks) {
  std::unordered_set<std::string_view> keysSeen;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
    if (!it->first.empty() && !keysSeen.insert(it->first).second) it->second = nullptr;
  for (auto& [key, block] : blocks) {
    if (!block) continue;
    try {
      block();
    } catch (const std::exception& e) {
      qorPrint(std::string("#commit group: a block after the commit failed: ") + e.what());
    } catch (...) {
      qorPrint("#commit group: a block after the commit failed");
    }
  }
}

// Runs the blocks; one that throws is logged and the others still run.
void runLogged(std::vector<std::pair<std::string, std::function<void()>>>& blocks, std::string_view when) {
  for (auto& [key, block] : blocks) {
    try {
      block();
    } catch (const std::exception& e) {
      qorPrint("#commit group: the block " + std::string(when) + " for " + key + " failed: " + e.what());
    } catch (...) {
      qorPrint("#commit group: the block " + std::string(when) + " for " + key + " failed");
    }
  }
}

// Queues the block unless one of its key is queued; outside a member it runs at once.
void queueOnceAKey(std::vector<std::pair<std::string, std::function<void()>>>& blocks, const std::string& key,
                   std::function<void()> block) {
  if (group.members == 0) {
    block();
    return;
  }
  for (const auto& queued : blocks)
    if (queued.first == key) return;
  blocks.emplace_back(key, std::move(block));
}

// Runs the queued blocks as one more member: their writes are savepoints of the group's
// transaction (or open it, when it was lost). A block may queue more.
void runAsMember(std::vector<std::pair<std::string, std::function<void()>>>& queue, std::string_view when) {
  while (!queue.empty()) {
    auto blocks = std::move(queue);
    queue.clear();
    ++group.members;
    runLogged(blocks, when);
    --group.members;
  }
}

// The held writes (before another member's write or the commit).
void runHeld() { runAsMember(group.held, "held back"); }

// The blocks waiting to run before the commit.
void runBeforeCommit() { runAsMember(group.beforeCommit, "before the commit"); }

// The group's transaction is gone (rolled back by SQLite or here): its members' rows with it, so
// what waited for their commit must not happen.
void abandon(const std::string& why) {
  auto connection = std::move(group.connection);
  group.waiting.clear();
  ++group.failures;
  if (connection) connection->rollbackWrite();
  logFailure("group commit " + why);
}

}  // namespace

CommitGroup::Scope::Scope() : failuresBefore_(group.failures) { ++group.scopes; }

bool CommitGroup::Scope::nothingLost() const { return group.failures == failuresBefore_; }

CommitGroup::Scope::~Scope() {
  if (--group.scopes == 0 && group.members == 0) flush();
}

void CommitGroup::join(const std::function<void()>& block) {
  ++group.members;
  struct Leave {
    ~Leave() {
      if (--group.members == 0 && group.scopes == 0) flush();
    }
  } leave;
  block();
}

void CommitGroup::flush() {
  if (group.flushing || group.holding > 0) return;
  group.flushing = true;
  group.continuing = false;
  runHeld();
  runBeforeCommit();
  runHeld();
  if (auto connection = std::move(group.connection)) {
    try {
      if (!connection->inTransaction()) throw database::DatabaseError(1, "transaction lost");
      connection->commitWrite();
    } catch (const std::exception& e) {
      group.connection = std::move(connection);
      abandon(e.what());
    }
  }
  auto blocks = std::move(group.waiting);
  group.waiting.clear();
  group.flushing = false;
  runAll(blocks);
}

void CommitGroup::beforeCommit(const std::string& key, std::function<void()> block) {
  queueOnceAKey(group.beforeCommit, key, std::move(block));
}

void CommitGroup::holdUntilAnotherWrite(const std::string& key, std::function<void()> block) {
  queueOnceAKey(group.held, key, std::move(block));
}

void CommitGroup::continueHeldWrites() { group.continuing = true; }

void CommitGroup::afterCommit(std::function<void()> block) { afterCommit({}, std::move(block)); }

void CommitGroup::afterCommit(const std::string& key, std::function<void()> block) {
  if (group.members > 0 || group.holding > 0 || group.connection) {
    group.waiting.emplace_back(key, std::move(block));
    return;
  }
  std::vector<std::pair<std::string, std::function<void()>>> now;
  now.emplace_back(key, std::move(block));
  runAll(now);
}

bool CommitGroup::transaction(DatabaseInstance* db, const std::function<void()>& block) {
  // Inside a write (a member's, another transaction's, one the caller opened): a part of it.
  if (group.writing || (db && db->isInWriteTransaction() && !group.connection)) {
    block();
    return true;
  }
  // Inside a member it is one write of that member: a savepoint of the group's transaction. Else
  // it is a group of its own: the open group commits first, then the block is one plain
  // transaction (a failure undoes all of it, so no savepoint is needed; one would copy every page
  // it changes to a statement journal), and what it queued runs once it has committed.
  const bool alone = group.members == 0;
  if (alone) flush();
  int& holders = alone ? group.holding : group.members;
  const size_t waitingBefore = group.waiting.size();
  bool stored = true;
  ++holders;
  try {
    if (db)
      db->safeWrite(block);
    else
      block();  // the stores log that the database cannot be opened
  } catch (const std::exception& e) {
    stored = false;
    logFailure(std::string("transaction rolled back: ") + e.what());
  } catch (...) {
    stored = false;
    logFailure("transaction rolled back: unknown failure");
  }
  --holders;
  if (!stored && group.waiting.size() > waitingBefore) group.waiting.resize(waitingBefore);
  if (alone) flush();
  return stored;
}

bool CommitGroup::write(const std::shared_ptr<database::Connection>& connection,
                        const std::function<void()>& block) {
  const bool continuing = std::exchange(group.continuing, false);
  if (group.writing) return false;  // a nested write: it runs inside the member's savepoint
  if (group.members == 0) {
    if (group.connection == connection) flush();
    return false;
  }
  if (group.connection && group.connection != connection) return false;  // another file: written alone
  // A held write goes first, unless this write is the one folding its own into it.
  if (!continuing) runHeld();
  if (!group.connection) {
    if (connection->inTransaction()) return false;  // inside a transaction someone else opened
    connection->beginWrite();
    group.connection = connection;
  }
  runPrepared(*connection, kSavepoint);
  group.writing = true;
  const size_t waitingBefore = group.waiting.size();
  try {
    block();
  } catch (...) {
    group.writing = false;
    // What the write queued for its commit goes with its rows.
    if (group.waiting.size() > waitingBefore) group.waiting.resize(waitingBefore);
    try {
      // SQLite's hooks do not see the rows a ROLLBACK TO undoes.
      database::UnreadCountCache::forget(connection->path());
      connection->exec("ROLLBACK TO commit_group_member");
      connection->exec("RELEASE commit_group_member");
    } catch (const std::exception& e) {
      abandon(e.what());
    }
    throw;
  }
  group.writing = false;
  try {
    runPrepared(*connection, kRelease);
  } catch (const std::exception& e) {
    abandon(e.what());
    throw;
  }
  return true;
}

}  // namespace quorvane
