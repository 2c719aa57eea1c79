// Group commit: members of a scope share one transaction, a failed member loses only its own rows
// and what it queued, and what waits for the commit runs after it (seen through an independent
// connection); a transaction of its own commits its reads and writes once, or nothing of them.
#include <functional>
#include <string>
#include <vector>

#include "database/commit_group.h"
#include "database_fixture.h"

namespace qordbtest {
namespace {

using CommitGroups = DatabaseTest;

void storeText(DatabaseInstance& db, const std::string& id) {
  db.writeData([&] {
    Message m = textMessage(id, "x@y", 1);
    db.add(m);
  });
}

// A member that stores one message, then hands `after` to wait for the commit.
void joinStoring(DatabaseInstance& db, const std::string& id, std::function<void()> after) {
  CommitGroup::join([&] {
    storeText(db, id);
    CommitGroup::afterCommit(std::move(after));
  });
}

TEST_F(CommitGroups, MembersShareOneCommitAndWhatWaitsForItRunsAfterInOrder) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;  // each block with what another connection saw when it ran
  {
    CommitGroup::Scope scope;
    for (const std::string id : {"a", "b", "c"})
      joinStoring(*db, id, [&, id] { ran.push_back(id + std::to_string(committedMessages(dbFile()))); });
    EXPECT_EQ(db->count<Message>(), 3);         // the members read their own rows
    EXPECT_EQ(committedMessages(dbFile()), 0);  // nobody else does yet
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_FALSE(db->isInWriteTransaction());
  EXPECT_EQ(ran, (std::vector<std::string>{"a3", "b3", "c3"}));
}

TEST_F(CommitGroups, AFailedMemberWriteRollsBackAloneAndTheOthersCommit) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  struct Boom {};
  std::vector<std::string> ran;
  {
    CommitGroup::Scope scope;
    joinStoring(*db, "a", [&] { ran.push_back("a"); });
    EXPECT_THROW(CommitGroup::join([&] {
      db->safeWrite([&] {
        Message b = textMessage("b", "x@y", 2);
        db->add(b);
        db->safeWrite([&] { throw Boom{}; });  // a nested write's failure undoes the member's write
      });
      CommitGroup::afterCommit([&] { ran.push_back("b"); });
    }),
                 Boom);
    CommitGroup::join([&] {
      db->writeData([&] {
        Message c = textMessage("c", "x@y", 3);
        db->add(c);
        throw DatabaseError(13, "disk is full");  // writeData logs it; the member goes on
      });
      db->writeData([&] {
        Message d = textMessage("d", "x@y", 4);
        db->add(d);
      });
    });
  }
  EXPECT_EQ(rawColumn(dbFile(), "SELECT messageID FROM Message ORDER BY messageID"),
            (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
  EXPECT_EQ(logCount("#writeData disk is full"), 1u);
}

TEST_F(CommitGroups, AWriteOutsideAnyMemberCommitsTheGroupFirst) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  CommitGroup::Scope scope;
  std::int64_t seenByBlock = -1;
  joinStoring(*db, "a", [&] { seenByBlock = committedMessages(dbFile()); });
  // Not a member: its write is its own transaction, after the group's commit and its blocks.
  db->writeData([&] {
    Message b = textMessage("b", "x@y", 2);
    db->add(b);
  });
  EXPECT_EQ(seenByBlock, 1);
  EXPECT_EQ(committedMessages(dbFile()), 2);
}

TEST_F(CommitGroups, OutsideAScopeEachMemberIsAGroupOfItsOwn) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  bool ranAtOnce = false;
  CommitGroup::afterCommit([&] { ranAtOnce = true; });  // nothing open: runs now
  EXPECT_TRUE(ranAtOnce);

  std::int64_t seenByBlock = -1;
  joinStoring(*db, "a", [&] { seenByBlock = committedMessages(dbFile()); });
  EXPECT_EQ(seenByBlock, 1);  // the member's own commit, when it returned
  EXPECT_FALSE(db->isInWriteTransaction());
}

TEST_F(CommitGroups, WhatAFailedMemberWriteQueuedGoesWithItsRows) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;
  {
    CommitGroup::Scope scope;
    CommitGroup::join([&] {
      db->writeData([&] {
        Message a = textMessage("a", "x@y", 1);
        db->add(a);
        CommitGroup::afterCommit([&] { ran.push_back("a"); });
      });
      db->writeData([&] {
        Message b = textMessage("b", "x@y", 2);
        db->add(b);
        CommitGroup::afterCommit([&] { ran.push_back("b"); });
        throw DatabaseError(13, "disk is full");
      });
    });
    joinStoring(*db, "c", [&] { ran.push_back("c"); });
  }
  EXPECT_EQ(rawColumn(dbFile(), "SELECT messageID FROM Message ORDER BY messageID"),
            (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
}

// Of the blocks a group's members queue for one key, the last of the stored writes runs, in its
// place among the others; a failed write takes its keyed block with it, so the one before it runs.
TEST_F(CommitGroups, OfTheBlocksQueuedForAKeyTheLastStoredOneRunsInItsPlace) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;
  auto keyed = [&](const std::string& id) {
    CommitGroup::afterCommit("time", [&, id] { ran.push_back("time " + id); });
  };
  auto failingWrite = [&](const std::string& id) {
    CommitGroup::join([&] {
      db->writeData([&] {
        keyed(id);
        throw DatabaseError(13, "disk is full");
      });
    });
  };
  {
    CommitGroup::Scope scope;
    for (const std::string id : {"a", "b"}) joinStoring(*db, id, [&, id] { ran.push_back(id); });
    CommitGroup::join([&] {
      storeText(*db, "c");
      keyed("c");
    });
    joinStoring(*db, "d", [&] { ran.push_back("d"); });
    failingWrite("e");
    CommitGroup::join([&] {
      keyed("f");
      keyed("g");
    });
    joinStoring(*db, "h", [&] { ran.push_back("h"); });
    failingWrite("i");
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "d", "time g", "h"}));

  ran.clear();
  keyed("alone");  // no group: now
  EXPECT_EQ(ran, std::vector<std::string>{"time alone"});
}

// A block queued before the commit runs once per key, after every member and inside the group's
// transaction (it sees their rows, nobody else sees its write before the commit); a failing one is
// logged and the group still commits; outside a member a block runs at once.
TEST_F(CommitGroups, WhatRunsBeforeTheCommitRunsOnceAKeyInsideTheTransaction) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;  // each block with the rows it counted and the rows committed
  auto recount = [&](const std::string& name) {
    return [&, name] {
      ran.push_back(name + std::to_string(db->count<Message>()) + "/" + std::to_string(committedMessages(dbFile())));
      storeText(*db, "written by " + name);
    };
  };
  {
    CommitGroup::Scope scope;
    for (const std::string id : {"a", "b", "c"})
      CommitGroup::join([&, id] {
        storeText(*db, id);
        CommitGroup::beforeCommit("count", recount("count"));
        CommitGroup::beforeCommit(id == "b" ? "other" : "count", recount(id == "b" ? "other" : "unused"));
        CommitGroup::beforeCommit("broken", [] { throw DatabaseError(1, "no such table"); });
      });
    EXPECT_TRUE(ran.empty());
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"count3/0", "other4/0"}));
  EXPECT_EQ(committedMessages(dbFile()), 5);
  EXPECT_FALSE(db->isInWriteTransaction());

  ran.clear();
  CommitGroup::beforeCommit("count", recount("alone"));  // no member: now, its write its own
  EXPECT_EQ(ran, std::vector<std::string>{"alone5/5"});
  EXPECT_EQ(committedMessages(dbFile()), 6);
  EXPECT_THROW(CommitGroup::beforeCommit("broken", [] { throw DatabaseError(1, "no such table"); }), DatabaseError);
}

// A held write runs before the next member write that does not continue it, or before the commit
// when none comes; a member that continues it folds its own into it. Once a key; outside a member
// it runs at once.
TEST_F(CommitGroups, AHeldWriteRunsBeforeAnotherWriteOrTheCommit) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;  // each held block with the rows it saw
  std::vector<std::string> folded;  // what the held block writes: the continuing members' ids
  int heldWrites = 0;
  auto hold = [&](const std::string& id) {
    folded.push_back(id);
    CommitGroup::holdUntilAnotherWrite("held", [&] {
      ran.push_back(std::to_string(folded.size()) + " folded, " + std::to_string(db->count<Message>()) + " rows");
      storeText(*db, "held " + std::to_string(++heldWrites));
      folded.clear();
    });
  };
  auto continuing = [&](const std::string& id) {
    CommitGroup::continueHeldWrites();
    CommitGroup::join([&] {
      db->safeWrite([&] {
        storeText(*db, id);
        hold(id);
      });
    });
  };
  {
    CommitGroup::Scope scope;
    continuing("a");
    continuing("b");
    continuing("c");
    EXPECT_TRUE(ran.empty()) << "the members that continue it leave it held";
    CommitGroup::join([&] { storeText(*db, "other"); });  // another write: the held one goes first
    EXPECT_EQ(ran, std::vector<std::string>{"3 folded, 3 rows"});
    continuing("d");
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_EQ(committedMessages(dbFile()), 0);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"3 folded, 3 rows", "1 folded, 6 rows"})) << "before the commit";
  EXPECT_EQ(committedMessages(dbFile()), 7);

  ran.clear();
  hold("alone");  // no member: now
  EXPECT_EQ(ran, std::vector<std::string>{"1 folded, 7 rows"});
  EXPECT_EQ(committedMessages(dbFile()), 8);
}

// An event's reads and writes (the stores' own writes inside it) commit once; what it queued runs
// after that commit, in order. A failure anywhere in it undoes every write, drops what it queued,
// is logged and answered; nothing is thrown.
TEST_F(CommitGroups, ATransactionCommitsOnceOrNotAtAll) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;
  EXPECT_TRUE(CommitGroup::transaction(db.get(), [&] {
    storeText(*db, "a");
    CommitGroup::afterCommit([&] { ran.push_back("first " + std::to_string(committedMessages(dbFile()))); });
    storeText(*db, "b");
    CommitGroup::afterCommit([&] { ran.push_back("second"); });
    ran.push_back("written " + std::to_string(committedMessages(dbFile())));
  }));
  EXPECT_EQ(ran, (std::vector<std::string>{"written 0", "first 2", "second"}));
  EXPECT_FALSE(db->isInWriteTransaction());

  ran.clear();
  EXPECT_FALSE(CommitGroup::transaction(db.get(), [&] {
    storeText(*db, "c");
    CommitGroup::afterCommit([&] { ran.push_back("told"); });
    db->writeData([&] { throw DatabaseError(13, "disk is full"); });  // a store's write inside fails
    ran.push_back("went on");
  }));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(rawColumn(dbFile(), "SELECT messageID FROM Message ORDER BY messageID"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(logCount("#writeData transaction rolled back: disk is full"), 1u);
  EXPECT_FALSE(db->isInWriteTransaction());

  // Without a database the block runs and what it queued follows it.
  EXPECT_TRUE(CommitGroup::transaction(nullptr, [&] { CommitGroup::afterCommit([&] { ran.push_back("no db"); }); }));
  EXPECT_EQ(ran, std::vector<std::string>{"no db"});
}

// Not a member: the open group commits first (and its blocks run), and the transaction commits when
// it returns, not when the scope ends.
TEST_F(CommitGroups, ATransactionOutsideAnyMemberIsAGroupOfItsOwn) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;
  CommitGroup::Scope scope;
  joinStoring(*db, "a", [&] { ran.push_back("a " + std::to_string(committedMessages(dbFile()))); });
  EXPECT_TRUE(CommitGroup::transaction(db.get(), [&] {
    storeText(*db, "b");
    CommitGroup::afterCommit([&] { ran.push_back("b " + std::to_string(committedMessages(dbFile()))); });
  }));
  EXPECT_EQ(ran, (std::vector<std::string>{"a 1", "b 2"}));
  EXPECT_FALSE(db->isInWriteTransaction());
}

// Inside a member it is one write of that member: it commits with the group, and a failed one loses
// only its own rows and blocks.
TEST_F(CommitGroups, ATransactionInsideAMemberIsOneOfItsWrites) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;
  {
    CommitGroup::Scope scope;
    CommitGroup::join([&] {
      EXPECT_TRUE(CommitGroup::transaction(db.get(), [&] {
        storeText(*db, "a");
        CommitGroup::afterCommit([&] { ran.push_back("a " + std::to_string(committedMessages(dbFile()))); });
      }));
      EXPECT_FALSE(CommitGroup::transaction(db.get(), [&] {
        storeText(*db, "b");
        CommitGroup::afterCommit([&] { ran.push_back("b"); });
        throw DatabaseError(13, "disk is full");
      }));
    });
    joinStoring(*db, "c", [&] { ran.push_back("c"); });
    EXPECT_TRUE(ran.empty()) << "the group has not committed yet";
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"a 2", "c"}));
  EXPECT_EQ(rawColumn(dbFile(), "SELECT messageID FROM Message ORDER BY messageID"),
            (std::vector<std::string>{"a", "c"}));
}

// Inside another transaction one is a part of it: its blocks wait for the outer commit, and its
// failure fails the outer one, whose writes and blocks go too.
TEST_F(CommitGroups, ATransactionInsideAnotherIsPartOfIt) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  std::vector<std::string> ran;
  EXPECT_TRUE(CommitGroup::transaction(db.get(), [&] {
    storeText(*db, "a");
    EXPECT_TRUE(CommitGroup::transaction(db.get(), [&] {
      storeText(*db, "b");
      CommitGroup::afterCommit([&] { ran.push_back("inner " + std::to_string(committedMessages(dbFile()))); });
    }));
    CommitGroup::afterCommit([&] { ran.push_back("outer"); });
  }));
  EXPECT_EQ(ran, (std::vector<std::string>{"inner 2", "outer"}));

  ran.clear();
  EXPECT_FALSE(CommitGroup::transaction(db.get(), [&] {
    storeText(*db, "c");
    CommitGroup::afterCommit([&] { ran.push_back("outer"); });
    CommitGroup::transaction(db.get(), [&] {
      storeText(*db, "d");
      CommitGroup::afterCommit([&] { ran.push_back("inner"); });
      throw DatabaseError(13, "disk is full");
    });
    ran.push_back("went on");
  }));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(committedMessages(dbFile()), 2);
}

}  // namespace
}  // namespace qordbtest
