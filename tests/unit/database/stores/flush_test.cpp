// Which commits flush the write-ahead log: a stored message's (before its stanza leaves or the
// server hears it is stored), once for a whole group of members; a status change, a recent row or
// a receipt row alone commits without one, and is still in the file when the process is killed
// right after its commit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "database/commit_counter.h"
#include "database/commit_group.h"
#include "store_fixture.h"

using namespace quorvane;
using qortest::kAlice;
using qortest::kBob;

namespace {

class Flushes : public qortest::StoreTest {
 protected:
  void storeRecent(const std::string& jid) {
    Recent r;
    r.jid = jid;
    r.time = 1;
    store(r);
  }
  struct Counts {
    std::uint64_t commits, flushes;
  };
  Counts countsOf(const std::function<void()>& operation) {
    const auto commits = database::committedWrites();
    const auto flushes = database::logFlushes();
    operation();
    return {database::committedWrites() - commits, database::logFlushes() - flushes};
  }
};

TEST_F(Flushes, OnlyAStoredMessageFlushesAndAGroupFlushesOnce) {
  save(message("m0", kAlice, 1, true));
  storeRecent(kAlice);
  struct Case {
    const char* what;
    std::function<void()> operation;
    std::uint64_t commits, flushes;
  };
  const std::vector<Case> cases = {
      {"a new message", [&] { save(message("m1", kAlice, 2, true)); }, 1, 1},
      {"a stored message refreshed (a recall)",
       [&] {
         auto m = message("m1", kAlice, 2, true);
         m.isRecalled = true;
         messages().saveMessage(m, {}, {});
       },
       1, 1},
      {"a sent message's status", [&] { messages().updateMessageStatus("m0", kAlice, MessageStatus::delivered); }, 1,
       0},
      {"a receipt row's status",
       [&] {
         receipts().addReceiptsForTheMessage("m0", {kBob}, MessageStatus::acknowledge, 1);
         receipts().updateReceiptStatus("m0", kBob, MessageStatus::seen, 2);
       },
       2, 0},
      {"a recent row", [&] { recents().updatePinStatus(kAlice, true); }, 1, 0},
      {"a burst of three messages and a report",
       [&] {
         CommitGroup::Scope scope;
         for (const char* id : {"b1", "b2", "b3"}) CommitGroup::join([&] { save(message(id, kBob, 3)); });
         CommitGroup::join([&] { messages().updateMessageStatus("m0", kAlice, MessageStatus::seen); });
       },
       1, 1},
      {"a burst of reports alone",
       [&] {
         CommitGroup::Scope scope;
         CommitGroup::join([&] { receipts().updateReceiptStatus("m0", kBob, MessageStatus::delivered, 3); });
         CommitGroup::join([&] { messages().updateMessageStatus("m1", kAlice, MessageStatus::seen); });
       },
       1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto counts = countsOf(c.operation);
    EXPECT_EQ(counts.commits, c.commits);
    EXPECT_EQ(counts.flushes, c.flushes);
  }
}

// A commit that takes no flush is in the log's file pages when it returns: a process killed right
// after it (kill -9, no exit code runs) leaves it for the next open.
TEST_F(Flushes, AStatusChangeWithoutAFlushSurvivesAKilledProcess) {
  save(message("m0", kAlice, 1, true));
  storeRecent(kAlice);
  db.reset();
  database::closeThreadConnections();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    const auto flushes = database::logFlushes();
    QorDatabaseController::shared().messageManager().updateMessageStatus("m0", kAlice, MessageStatus::seen);
    QorDatabaseController::shared().recentManager().updatePinStatus(kAlice, true);
    const char answer = database::logFlushes() == flushes ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) _exit(2);
    for (;;) ::pause();  // killed here, with its connection open
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(answer, 'y') << "the status change flushed the log";
  db = QorDatabaseController::getDatabaseInstance();
  ASSERT_TRUE(db);
  auto row = db->object<Message>("m0");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->msgStatus, toRaw(MessageStatus::seen));
  auto recent = db->object<Recent>(kAlice);
  ASSERT_TRUE(recent);
  EXPECT_TRUE(recent->isPinned);
}

}  // namespace
