// Bulk and single-field store writes racing another thread's write: each operation changes only
// its own fields, so whatever the other thread committed while the operation waited survives.
#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.h"

using namespace quorvane;
using qortest::kAlice;
using qortest::kBob;
using qortest::kGroup;
using qortest::kMe;

namespace {

// Runs store operations against a competing write and then reads the rows back, to show that an
// operation writes its own fields into the current row and does not save an older copy over it.
class ConcurrentWrites : public qortest::StoreTest {
 protected:
  // Finds one user's receipt of one message. A missing row is recorded as a failure and a default
  // Receipt returned, so the caller can go on reading fields without calling front() on an empty
  // vector.
  Receipt receipt(const std::string& messageId, const std::string& user) {
    auto rows = db->objects<Receipt>(database::Query("\"messageId\" = ?1 AND \"userJid\" = ?2", {messageId, user}));
    if (rows.empty()) {
      ADD_FAILURE() << "no receipt of " << messageId << " for " << user;
      return {};
    }
    return rows.front();
  }
};

TEST_F(ConcurrentWrites, AWriteCommittedWhileTheOperationWaitsSurvivesIt) {
  const auto seen = toRaw(MessageStatus::seen);
  // setUp stores the starting rows, concurrent is the other thread's write, operation is the call
  // under test, and check reads the result of both.
  struct Case {
    const char* name;
    std::function<void()> setUp, concurrent, operation, check;
  } cases[] = {
      {"markMessagesDeleted keeps a seen status",
       [&] { save(message("m1", kAlice, 10, true)); },
       [&] { messages().updateMessageStatus("m1", kAlice, MessageStatus::seen); },
       [&] { messages().markMessagesDeleted({"m1"}); },
       [&] {
         // The flag comes from the operation and the status from the other thread. Saving a whole
         // row read before the wait would bring the old status back.
         EXPECT_TRUE(row("m1")->isDeleted);
         EXPECT_EQ(row("m1")->msgStatus, seen);
       }},
      {"markMessagesRecalled keeps a seen status and a new text",
       [&] {
         auto m = message("m1", kAlice, 10, true);
         // Set so that the check can see the recall clear it, while the status and text written by
         // the other thread stay.
         m.isFavorite = true;
         save(m);
       },
       [&] {
         messages().updateMessageStatus("m1", kAlice, MessageStatus::seen);
         messages().updateTextContent("m1", "edited");
       },
       [&] { messages().markMessagesRecalled({"m1"}); },
       [&] {
         EXPECT_TRUE(row("m1")->isRecalled);
         EXPECT_FALSE(row("m1")->isFavorite);
         EXPECT_EQ(row("m1")->msgStatus, seen);
         EXPECT_EQ(row("m1")->textContent, "edited");
       }},
      {"updateReceiptsTime keeps a seen and a received time",
       [&] { receipts().addReceiptsForTheMessage("g1", {kAlice, kBob}, MessageStatus::sent, 1); },
       [&] {
         receipts().updateReceiptStatus("g1", kAlice, MessageStatus::seen, 30);
         receipts().updateReceiptStatus("g1", kBob, MessageStatus::delivered, 20);
       },
       [&] { receipts().updateReceiptsTime("g1", MessageStatus::acknowledge, 5); },
       [&] {
         // Alice has the seen time 30 and Bob the received time 20 from the other thread; the
         // operation adds 5 as acknowledge time to both. Bob's sent time 1 from setUp shows that
         // older fields stay as well.
         EXPECT_EQ(receipt("g1", kAlice).seenTime, 30);
         EXPECT_EQ(receipt("g1", kAlice).acknowledgeTime, 5);
         EXPECT_EQ(receipt("g1", kBob).receivedTime, 20);
         EXPECT_EQ(receipt("g1", kBob).acknowledgeTime, 5);
         EXPECT_EQ(receipt("g1", kBob).sentTime, 1);
       }},
      {"markOfflineReceiptsSeen keeps a new sender and skips a row removed meanwhile",
       [&] {
         receipts().addOfflineReceiptsForReceivedMessage("r1", kGroup, kAlice);
         receipts().addOfflineReceiptsForReceivedMessage("r2", kGroup, kAlice);
       },
       [&] {
         // Adding r1 again replaces its sender, and marking r2 seen through this call removes the
         // row. The operation must therefore work from the rows as they are after this commit.
         receipts().addOfflineReceiptsForReceivedMessage("r1", kGroup, kBob);
         receipts().updateOfflineReceiptsStatus("r2", MessageStatus::seen);
       },
       [&] {
         auto marked = receipts().markOfflineReceiptsSeen(kGroup);
         // ASSERT_EQ returns from this lambda only, so check still runs. It guards the access to
         // marked[0] below.
         ASSERT_EQ(marked.size(), 1u);
         EXPECT_EQ(marked[0].messageId, "r1");
         EXPECT_EQ(marked[0].senderJid, kBob);
       },
       [&] {
         auto r1 = db->object<OfflineReceipt>(std::string("r1"));
         ASSERT_TRUE(r1);
         // A row marked through markOfflineReceiptsSeen stays in the table with the status seen,
         // while r2, marked one by one, is gone.
         EXPECT_EQ(r1->currentStatus, seen);
         EXPECT_EQ(r1->senderJid, kBob);
         EXPECT_FALSE(db->object<OfflineReceipt>(std::string("r2")));
       }},
      {"markOfflineReceiptsSeen does not owe again a row marked seen meanwhile",
       [&] { receipts().addOfflineReceiptsForReceivedMessage("r1", kAlice, kAlice); },
       [&] { EXPECT_EQ(receipts().markOfflineReceiptsSeen(kAlice).size(), 1u); },
       [&] { EXPECT_TRUE(receipts().markOfflineReceiptsSeen(kAlice).empty()); },
       [&] { EXPECT_EQ(receipts().getOfflineReceipts(kAlice).size(), 1u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and reuse ids such as m1 and r1, so the rows of the case before
    // are removed in one write.
    db->writeData([&] {
      db->removeAll<Message>();
      db->removeAll<Receipt>();
      db->removeAll<OfflineReceipt>();
    });
    c.setUp();
    // setUp has already run by now, so only these two calls compete; check reads the rows once
    // interleave has returned.
    interleave(c.concurrent, c.operation);
    c.check();
  }
}

TEST_F(ConcurrentWrites, ArchivingAnOlderCopyOfARecentRowKeepsTheStoredFields) {
  storeContact(kAlice, "Alice", "al");
  save(message("m1", kAlice, 10));
  save(message("m2", kAlice, 20));
  recents().saveRecent("m1", kAlice, 1, false, false);
  // This copy says m1 with 1 unread and goes stale at the next line, which stands in for the other
  // queue without a second thread.
  auto copy = db->object<Recent>(kAlice).value();
  recents().saveRecent("m2", kAlice, 0, true, true);  // another queue: newer message, one more unread

  // Only the archive flag may be taken from this call. Writing the stale copy back whole would
  // return the row to m1 and 1 unread.
  recents().updateArchiveStatus(*db, copy, true);
  auto stored = db->object<Recent>(kAlice).value();
  EXPECT_TRUE(stored.isArchive);
  EXPECT_EQ(stored.lastMessage, "m2");
  // One unread from the first saveRecent and one more from the second.
  EXPECT_EQ(stored.unreadCount, 2);
  EXPECT_EQ(copy.lastMessage, "m2");  // the caller gets the saved row
}

}  // namespace
