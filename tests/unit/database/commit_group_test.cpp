// Group commit: members of a scope share one transaction, a failed member loses only its own rows,
// and what waits for the commit runs after it (seen through an independent connection).
#include <functional>
#include <string>
#include <vector>

#include "database/commit_group.h"
#include "database_fixture.h"

namespace qordbtest {
namespace {

using CommitGroups = DatabaseTest;

// A member that stores one message, then hands `after` to wait for the commit.
void joinStoring(DatabaseInstance& db, const std::string& id, std::function<void()> after) {
  CommitGroup::join([&] {
    db.writeData([&] {
      Message m = textMessage(id, "x@y", 1);
      db.add(m);
    });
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

}  // namespace
}  // namespace qordbtest
