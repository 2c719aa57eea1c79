#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "database/commit_group.h"
#include "database_fixture.h"

namespace qordbtest {
namespace {

// Two columns of the Message table.
struct TextColumn : quorvane::StoredObject {
  std::optional<std::string> messageID;
  std::string textContent;
};

}  // namespace
}  // namespace qordbtest

namespace quorvane::database {
template <>
struct RowSchema<qordbtest::TextColumn> {
  using R = qordbtest::TextColumn;
  static constexpr const char* name = "Message";
  static constexpr auto columns =
      std::make_tuple(primaryKey("messageID", &R::messageID), field("textContent", &R::textContent));
};
}  // namespace quorvane::database

namespace qordbtest {
namespace {

using Writes = DatabaseTest;

TEST_F(Writes, NestedWriteDataRunsInsideTheOuterTransaction) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
    auto inner = open(dbFile());  // the same thread's connection
    ASSERT_TRUE(inner->isInWriteTransaction());
    inner->writeData([&] {
      Message b = textMessage("b", "x@y", 2);
      inner->add(b);
    });
    EXPECT_EQ(db->count<Message>(), 2);          // visible inside
    EXPECT_EQ(committedMessages(dbFile()), 0);   // not committed by the inner call
  });
  EXPECT_FALSE(db->isInWriteTransaction());
  EXPECT_EQ(committedMessages(dbFile()), 2);
}

TEST_F(Writes, AFailedWriteRollsBackAndLogsOneLine) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
    throw DatabaseError(13, "disk is full");
  });
  EXPECT_EQ(db->count<Message>(), 0);
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "#notification #1 #chat");
  EXPECT_EQ(lines[0].second, "#writeData disk is full ");
  // The connection is usable afterwards.
  db->writeData([&] {
    Message b = textMessage("b", "x@y", 1);
    db->add(b);
  });
  EXPECT_EQ(committedMessages(dbFile()), 1);
}

TEST_F(Writes, SafeWritePassesTheBlocksFailureOnInBothCases) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  struct Boom {};
  EXPECT_THROW(db->safeWrite([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
    throw Boom{};
  }),
               Boom);
  EXPECT_FALSE(db->isInWriteTransaction());
  EXPECT_EQ(db->count<Message>(), 0);

  // Inside an open transaction it opens no second one; the failure reaches the caller and the
  // outer writer decides (here writeData abandons everything).
  bool sawNested = false;
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
    try {
      db->safeWrite([&] {
        sawNested = db->isInWriteTransaction();
        throw Boom{};
      });
    } catch (const Boom&) {
      throw DatabaseError(1, "outer gives up");
    }
  });
  EXPECT_TRUE(sawNested);
  EXPECT_EQ(db->count<Message>(), 0);

  db->safeWrite([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
  });
  EXPECT_EQ(committedMessages(dbFile()), 1);
}

// A store that catches its own failed write and goes on (as the stores do, logging it) must not
// leave the enclosing transaction to commit the rest: the outermost write fails whole, whichever
// form it takes. Writes after it are unaffected.
TEST_F(Writes, AFailedNestedWriteThatWasCaughtFailsTheEnclosingWrite) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  // What a store does: a write of its own whose failure it logs and swallows.
  const auto swallowingStore = [&](const std::string& id, bool fail) {
    try {
      db->safeWrite([&] {
        Message m = textMessage(id, "x@y", 1);
        db->add(m);
        if (fail) throw DatabaseError(19, "constraint failed");
      });
    } catch (const std::exception&) {
    }
  };
  const auto threeStores = [&](const std::string& prefix) {
    swallowingStore(prefix + "1", false);
    swallowingStore(prefix + "2", true);
    swallowingStore(prefix + "3", false);
  };
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"writeData", [&] { db->writeData([&] { threeStores("w"); }); }},
      {"safeWrite", [&] { EXPECT_THROW(db->safeWrite([&] { threeStores("s"); }), DatabaseError); }},
      {"a commit group's member",
       [&] {
         CommitGroup::Scope scope;
         CommitGroup::join([&] { db->writeData([&] { threeStores("g"); }); });
         CommitGroup::join([&] { swallowingStore("kept", false); });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    EXPECT_FALSE(db->isInWriteTransaction());
  }
  EXPECT_EQ(committedMessages(dbFile()), 1) << "only the other member's row";
  // Alone, the same store calls each commit or fail on their own.
  threeStores("alone");
  EXPECT_EQ(committedMessages(dbFile()), 3);
}

TEST_F(Writes, UpdateSetsAProjectionsColumnsByKeyAndInsertsNothing) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 7);
    a.msgType = "image";
    a.isFavorite = true;
    db->add(a);
  });
  TextColumn text;
  text.messageID = "a";
  text.textContent = "changed";
  TextColumn absent;
  absent.messageID = "missing";
  absent.textContent = "never stored";
  bool changed = false, insertedAbsent = true;
  db->writeData([&] {
    changed = db->update(text);
    insertedAbsent = db->update(absent);
  });
  EXPECT_TRUE(changed);
  EXPECT_FALSE(insertedAbsent);
  EXPECT_EQ(db->count<Message>(), 1) << "no row for an absent key";
  const auto row = db->object<Message>("a");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->textContent, "changed");
  EXPECT_EQ(row->chatUserJid, "x@y") << "the other columns stay as stored";
  EXPECT_EQ(row->messageTime, 7);
  EXPECT_EQ(row->msgType, "image");
  EXPECT_TRUE(row->isFavorite);

  text.textContent = "outside";
  EXPECT_FALSE(db->update(text)) << "refused outside a write";
  EXPECT_EQ(db->object<Message>("a")->textContent, "changed");
}

// insertNew lets the key decide whether a row is new; addOrUpdate overwrites a stored row in its
// place (its rowid, so its place in the database order, stays), or inserts.
TEST_F(Writes, InsertNewAnswersByTheKeyAndAddOrUpdateOverwritesInPlace) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  Message first = textMessage("a", "x@y", 7);
  Message again = textMessage("a", "other@y", 9);
  Message second = textMessage("b", "x@y", 8);
  bool firstNew = false, againNew = true, secondNew = false;
  db->writeData([&] {
    firstNew = db->insertNew(first);
    againNew = db->insertNew(again);
    secondNew = db->insertNew(second);
  });
  EXPECT_TRUE(firstNew);
  EXPECT_FALSE(againNew) << "a stored key is no new row";
  EXPECT_TRUE(secondNew);
  EXPECT_TRUE(first.isStored());
  EXPECT_FALSE(again.isStored());
  EXPECT_EQ(db->object<Message>("a")->chatUserJid, "x@y") << "the stored row stays intact";
  Message outside = textMessage("c", "x@y", 1);
  EXPECT_FALSE(db->insertNew(outside)) << "refused outside a write";

  struct Case {
    const char* key;
    const char* chat;
  };
  // A stored key (overwritten, first in the order still), a new key (inserted last).
  for (const Case& c : {Case{"a", "changed@y"}, Case{"n", "new@y"}}) {
    Message row = textMessage(c.key, c.chat, 20);
    row.msgStatus = 4;
    db->writeData([&] { db->addOrUpdate(row); });
    EXPECT_TRUE(row.isStored()) << c.key;
    const auto stored = db->object<Message>(c.key);
    ASSERT_TRUE(stored) << c.key;
    EXPECT_EQ(stored->chatUserJid, c.chat);
    EXPECT_EQ(stored->msgStatus, 4);
    EXPECT_EQ(stored->messageTime, 20);
  }
  const auto rows = db->objects<Message>();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].messageID, "a") << "an overwritten row keeps its place";
  EXPECT_EQ(rows[1].messageID, "b");
  EXPECT_EQ(rows[2].messageID, "n");
}

// addOrUpdateRows writes a list as addOrUpdate writes each row, several rows a statement: lists
// that fill no statement, one, and several of different sizes; a stored key overwritten in its
// place; a key twice in one list (the later row wins); a row without a key among keyed ones.
TEST_F(Writes, AddOrUpdateRowsWritesEachRowAsAddOrUpdateDoes) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  Message first = textMessage("stored", "old@y", 1);
  db->writeData([&] { db->add(first); });
  std::int64_t expected = 1;
  for (int n : {0, 1, 3, 16, 17, 300}) {
    SCOPED_TRACE(n);
    std::vector<Message> rows;
    for (int i = 0; i < n; ++i) rows.push_back(textMessage("l" + std::to_string(n) + "-" + std::to_string(i), "x@y", i));
    std::int64_t added = n;
    if (n >= 3) {
      rows[1] = textMessage("stored", "over" + std::to_string(n) + "@y", 100 + n);
      rows[1].msgStatus = 4;
      rows[2] = textMessage(*rows[0].messageID, "later@y", 7);
      added -= 2;
    }
    if (n == 17) {
      rows[9].messageID.reset();  // no key: written alone, inserted
    }
    db->writeData([&] { db->addOrUpdateRows(rows); });
    expected += added;
    EXPECT_EQ(db->count<Message>(), expected);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].messageID || (n >= 3 && i == 0)) continue;
      const auto stored = db->object<Message>(*rows[i].messageID);
      ASSERT_TRUE(stored) << i;
      EXPECT_EQ(stored->chatUserJid, rows[i].chatUserJid) << i;
      EXPECT_EQ(stored->messageTime, rows[i].messageTime) << i;
      EXPECT_EQ(stored->msgStatus, rows[i].msgStatus) << i;
      EXPECT_EQ(stored->textContent, rows[i].textContent) << i;
    }
  }
  EXPECT_EQ(db->count<Message>(database::Query("\"messageID\" IS NULL")), 1);
  EXPECT_EQ(db->objects<Message>().front().messageID, "stored") << "an overwritten row keeps its place";
  std::vector<Message> outside{textMessage("outside", "x@y", 1)};
  db->addOrUpdateRows(outside);
  EXPECT_FALSE(db->object<Message>("outside")) << "refused outside a write";
}

TEST_F(Writes, ChangesOutsideATransactionOrThreadAreRefused) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  Message a = textMessage("a", "x@y", 1);
  db->add(a);
  EXPECT_FALSE(a.isStored());
  EXPECT_EQ(logCount("not inside a write transaction"), 1u);

  std::thread([&] {
    db->writeData([&] { db->add(a); });
    EXPECT_TRUE(db->objects<Message>().empty());
  }).join();
  EXPECT_GE(logCount("used on another thread"), 2u);
  EXPECT_EQ(db->count<Message>(), 0);

  // Another thread is never told it is inside this thread's transaction (nor touches it to ask).
  db->writeData([&] {
    ASSERT_TRUE(db->isInWriteTransaction());
    std::thread([&] { EXPECT_FALSE(db->isInWriteTransaction()); }).join();
  });
}

TEST_F(Writes, ReadDataSeesOneSnapshotAndTakesNoWrites) {
  auto db = open(dbFile());
  ASSERT_TRUE(db);
  db->writeData([&] {
    Message a = textMessage("a", "x@y", 1);
    db->add(a);
  });
  db->readData([&] {
    EXPECT_EQ(db->count<Message>(), 1);
    writeOnAnotherThread("b");  // committed meanwhile, not seen by this snapshot
    EXPECT_EQ(db->count<Message>(), 1);
    EXPECT_FALSE(db->object<Message>(std::string("b")));
    // Writes are refused, whichever way they come.
    db->writeData([&] {
      Message c = textMessage("c", "x@y", 3);
      db->add(c);
    });
    EXPECT_THROW(db->safeWrite([] {}), DatabaseError);
    Message d = textMessage("d", "x@y", 4);
    db->add(d);
    EXPECT_FALSE(d.isStored());
  });
  EXPECT_EQ(db->count<Message>(), 2);  // the snapshot is released: "b" is seen, "c" and "d" were never stored
  EXPECT_GE(logCount("read transaction"), 2u);
  // Later writes work again, and a read block inside a write sees the write's own rows.
  db->writeData([&] {
    Message e = textMessage("e", "x@y", 5);
    db->add(e);
    db->readData([&] { EXPECT_TRUE(db->object<Message>(std::string("e"))); });
  });
  EXPECT_EQ(committedMessages(dbFile()), 3);
  // A failure inside the block reaches the caller and leaves no transaction behind.
  EXPECT_THROW(db->readData([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_FALSE(db->isInWriteTransaction());
}

TEST_F(Writes, EachThreadHasItsOwnConnectionAndWritersWaitForEachOther) {
  ASSERT_TRUE(open(dbFile()));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto db = open(dbFile());
        if (!db) {
          ++failures;
          continue;
        }
        db->writeData([&] {
          Message m = textMessage(std::to_string(t) + "-" + std::to_string(i), "x@y", i);
          db->add(m);
          Receipt r;
          r.messageId = *m.messageID;
          db->add(r);
        });
        if (db->object<Message>(std::to_string(t) + "-" + std::to_string(i)) == std::nullopt) ++failures;
      }
      closeThreadConnections();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto db = open(dbFile());
  EXPECT_EQ(db->count<Message>(), kThreads * kPerThread);
  EXPECT_EQ(db->count<Receipt>(), kThreads * kPerThread);
  EXPECT_EQ(logCount("#writeData"), 0u);
}

}  // namespace
}  // namespace qordbtest
