// CommitGroup: group commit on the calling thread. The writes of several operations that arrive
// together (a burst of received messages) share one transaction and so one flushed commit; what
// must only follow a durable commit (a delivered receipt, the host's events) waits for it.
//
// - A member (join) runs its operation as before; each outermost write it makes (writeData,
//   safeWrite) is a savepoint of the group's transaction: atomic on its own, a failed write rolls
//   back alone and the other members' rows stay.
// - The group's transaction opens with the first member's write (BEGIN IMMEDIATE) and commits when
//   the outermost scope ends or flush() is called; a member outside any scope is a group of its own.
// - beforeCommit blocks run once per key just before the group commits, inside its transaction, as
//   one more member (a recount of what the members stored, made once instead of once a member).
// - afterCommit blocks queued by members run in their order once the group has committed (of a
//   key, only the last queued runs); when the commit fails the transaction is rolled back, the
//   blocks are dropped and the failure is logged (so no receipt goes out for a row that was not
//   stored). Blocks queued inside a member's write that fails go with its rows.
// - transaction(db, block) is a group of one: the block's reads and writes are one transaction
//   (an event whose rows must appear together), what it hands to afterCommit waits for that
//   commit, and a failure anywhere in it rolls all of it back and drops those blocks.
// - A write on the thread outside any member commits the open group first, so only members ever
//   share the transaction.
// The state is the calling thread's own (one connection per thread); nothing is shared.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvane {

namespace database {
class Connection;
}
class DatabaseInstance;

class CommitGroup {
 public:
  // A run of members whose writes may share one commit; the commit happens when the outermost
  // scope ends.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Whether no commit of the thread's group failed since the scope began (a failed one lost
    // the rows of its members: what tells the server they are stored must not go out).
    bool nothingLost() const;

   private:
    unsigned long long failuresBefore_;
  };

  // Runs the block as a member of the thread's group (see above). An exception of the block is
  // passed on; the writes it committed as savepoints stay in the group.
  static void join(const std::function<void()>& block);
  // Commits the thread's group now (when it holds a transaction), then runs the blocks waiting
  // for the commit. Never throws.
  static void flush();
  // Runs the block inside the group's transaction just before it commits, once per key however
  // often the members queue it (the first block queued for a key is the one that runs, so blocks
  // of one key must do the same thing: a recount, a derived value rewritten). Its writes are
  // savepoints of the group; one that throws is logged and the group still commits. Outside a
  // member it runs at once (inside the caller's write, if any), and its exception is passed on.
  static void beforeCommit(const std::string& key, std::function<void()> block);
  // Runs the block once the writes made so far on this thread are committed: at once outside a
  // group, else after the group's commit (dropped if it fails or the write queuing it fails).
  static void afterCommit(std::function<void()> block);
  // The same, once per key: of the blocks queued for a key before the commit only the last runs,
  // in its place (a setting written once a burst with the newest value). A failed write's blocks
  // go with it, so the last of the stored writes is the one that runs. An empty key is no key.
  static void afterCommit(const std::string& key, std::function<void()> block);
  // Runs the block inside the group's transaction before the next write of a member begins or,
  // when none does, just before the group commits: a write a member holds back so that the
  // members after it can fold theirs into it (a chat's last message, written once a burst),
  // while any other write still finds it stored. Once per key until it runs (the first block
  // queued for a key is the one that runs: it reads what the members left for it); a block that
  // throws is logged. Outside a member it runs at once, and its exception is passed on.
  static void holdUntilAnotherWrite(const std::string& key, std::function<void()> block);
  // The thread's next write of a member leaves the held blocks in place: that write is the one
  // folding its own into them (it must not see them run before it).
  static void continueHeldWrites();
  // Runs the block as one write of its own on `db`: its reads and the stores' writes inside it
  // share one transaction, which commits when the block returns (the open group commits first;
  // inside a member it is a write of that member and commits with its group), and the afterCommit
  // blocks it queues run after that commit, in order. A failure of the block (a store's failed
  // write included) or of the commit rolls all of its writes back, drops the blocks it queued, is
  // logged and answers false; it never throws. Inside another write the block is a part of that
  // write: it runs there, and its failure is thrown to that write. Without a database (null) the
  // block runs and its blocks follow it.
  static bool transaction(DatabaseInstance* db, const std::function<void()>& block);

  // For DatabaseInstance: makes an outermost write of a member a savepoint of the group on
  // `connection` and answers true (a failure of the block is thrown after its savepoint is rolled
  // back); answers false when the write is not the group's (the caller writes as usual), after
  // committing the open group when the write comes from outside any member.
  static bool write(const std::shared_ptr<database::Connection>& connection, const std::function<void()>& block);
};

}  // namespace quorvane
