// The process's connections to one file take turns on its write lock: none of them ever waits in
// SQLite's busy handler for another (that handler is left for other processes' connections), a
// waiting writer goes on once the holder is done, and a thread never waits on itself.
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "database/commit_counter.h"
#include "database/commit_group.h"
#include "database_fixture.h"

namespace qordbtest {
namespace {

class WriteLock : public DatabaseTest {};

// Runs `block` on a thread of its own (its own connection to the file), which closes its
// connections when done.
std::thread onThread(std::function<void()> block) {
  return std::thread([block = std::move(block)] {
    block();
    closeThreadConnections();
  });
}

TEST_F(WriteLock, AWriterWaitingForAnotherOfTheProcessIsWokenWithoutTheBusyHandler) {
  ASSERT_TRUE(open(dbFile()));
  std::promise<void> waiting;
  std::once_flag once;
  setLockWaitObserverForTesting([&](const std::string&) { std::call_once(once, [&] { waiting.set_value(); }); });
  const auto busyBefore = busyWaits();
  std::thread other;
  auto db = open(dbFile());
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
    other = onThread([&] {
      auto mine = open(dbFile());
      mine->writeData([&] {
        Message b = textMessage("b", "x@y", 2);
        mine->add(b);
      });
    });
    // Commits only once the other thread waits for the lock this write holds.
    EXPECT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  });
  other.join();
  setLockWaitObserverForTesting({});
  EXPECT_EQ(busyWaits() - busyBefore, 0u);
  EXPECT_EQ(committedMessages(dbFile()), 2);
}

TEST_F(WriteLock, ManyThreadsWritingAtOnceNeverSleepInTheBusyHandler) {
  ASSERT_TRUE(open(dbFile()));
  constexpr int kThreads = 4, kWrites = 40;
  const auto busyBefore = busyWaits();
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(onThread([&, t] {
      auto db = open(dbFile());
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kWrites; ++i) {
        if (i % 2 == 0) {
          db->writeData([&] {
            Message m = textMessage(std::to_string(t) + "-" + std::to_string(i), "x@y", i);
            db->add(m);
          });
        } else {
          // A group's transaction (a received burst) holds the lock across its members.
          CommitGroup::Scope scope;
          CommitGroup::join([&] {
            db->writeData([&] {
              Message m = textMessage(std::to_string(t) + "-" + std::to_string(i), "x@y", i);
              db->add(m);
            });
          });
        }
      }
    }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(busyWaits() - busyBefore, 0u);
  EXPECT_EQ(committedMessages(dbFile()), kThreads * kWrites);
}

// A connection the module did not open stands for another process (the host's notification
// extension): it does not take the process's lock, so a write of ours waits for it in the busy
// handler and goes on once it is done.
TEST_F(WriteLock, AnotherProcesssLockIsStillWaitedForInTheBusyHandler) {
  ASSERT_TRUE(open(dbFile()));
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(dbFile().c_str(), &outside), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::promise<void> waiting;
  std::once_flag once;
  setLockWaitObserverForTesting([&](const std::string&) { std::call_once(once, [&] { waiting.set_value(); }); });
  const auto busyBefore = busyWaits();
  std::thread release([&] {
    waiting.get_future().wait();
    sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr);
  });
  auto db = open(dbFile());
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
  });
  release.join();
  setLockWaitObserverForTesting({});
  sqlite3_close(outside);
  EXPECT_GT(busyWaits() - busyBefore, 0u);
  EXPECT_EQ(committedMessages(dbFile()), 1);
}

// A second connection of the same thread to a file whose lock the thread holds would wait for
// itself: it is refused at once, and the thread's own write is not disturbed.
TEST_F(WriteLock, AThreadNeverWaitsOnItself) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  bool refused = false;
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
    Connection second(dbFile().string());
    try {
      second.beginWrite();
    } catch (const DatabaseError& e) {
      refused = (e.code() & 0xff) == SQLITE_BUSY;
    }
    EXPECT_FALSE(second.inTransaction());
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(committedMessages(dbFile()), 1);
  // The lock was given back: another thread writes at once.
  writeOnAnotherThread("b");
  EXPECT_EQ(committedMessages(dbFile()), 2);
}

// A write that fails (rolled back) and a commit that fails give the lock back: the next writer of
// another thread is not kept waiting.
TEST_F(WriteLock, AFailedWriteOrCommitGivesTheLockBack) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  db->writeData([&] { throw DatabaseError(SQLITE_FULL, "disk is full"); });
  refuseCommits(true);
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
  });
  refuseCommits(false);
  bool waited = false;
  setLockWaitObserverForTesting([&](const std::string&) { waited = true; });
  writeOnAnotherThread("b");
  setLockWaitObserverForTesting({});
  EXPECT_FALSE(waited);
  EXPECT_EQ(rawColumn(dbFile(), "SELECT messageID FROM Message"), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace qordbtest
