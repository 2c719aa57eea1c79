/*
 * Checks how the receipts store writes and reads delivery receipts, both the per-recipient rows of
 * a sent message and the offline receipts still owed for received ones. Tests change data through
 * `receipts()`, then read it back through the store's queries or, for the per-recipient rows,
 * straight from the table with `rows` and `one`. Steps within a test build on each other: the
 * later expectations hold only for the rows the earlier calls left behind.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

using namespace quorvane;
using qortest::kAlice;
using qortest::kBob;
using qortest::kGroup;
using qortest::kMe;

namespace {

class ReceiptsTest : public qortest::StoreTest {
 protected:
  // Queries the table directly, so what is checked does not depend on the store's own getters. The
  // id is bound to `?1` rather than put into the SQL text.
  std::vector<Receipt> rows(const std::string& messageId) {
    return db->objects<Receipt>(database::Query("\"messageId\" = ?1", {messageId}));
  }
  Receipt one(const std::string& messageId, const std::string& user) {
    for (auto& r : rows(messageId)) {
      if (r.userJid == user) return r;
    }
    // `ADD_FAILURE` records the failure without returning, because the fatal macros cannot be used
    // in a function that returns a value. The caller then goes on with a default `Receipt`, so
    // expectations after it may fail as well.
    ADD_FAILURE() << "no receipt for " << user;
    return {};
  }
};

TEST_F(ReceiptsTest, AddingKeepsAnExistingRowAndFillsTheStatusTime) {
  // The status chooses the time column: `sent` fills `sentTime`, `delivered` fills `receivedTime`,
  // and the other column stays 0.
  receipts().addReceiptsForTheMessage("m1", {kAlice}, MessageStatus::sent, 100);
  receipts().addReceiptsForTheMessage("m1", {kAlice, kBob}, MessageStatus::sent, 200);
  receipts().addReceiptsForTheMessage("m2", {kAlice}, MessageStatus::delivered, 300);
  // Three recipients were passed for m1 over two calls, but kAlice's second entry adds no row.
  ASSERT_EQ(rows("m1").size(), 2u);
  EXPECT_EQ(one("m1", kAlice).sentTime, 100);  // the first call's time survives
  EXPECT_EQ(one("m1", kBob).sentTime, 200);
  EXPECT_EQ(one("m2", kAlice).receivedTime, 300);
  EXPECT_EQ(one("m2", kAlice).sentTime, 0);
  // A recipient listed twice still gets one row.
  receipts().addReceiptsForTheMessage("m3", {kAlice, kAlice}, MessageStatus::sent, 1);
  EXPECT_EQ(rows("m3").size(), 1u);
}

TEST_F(ReceiptsTest, DeliveredAndSeenAreSetOnceAcknowledgementMoves) {
  // The row must exist first, since an update does not create one. It starts with the
  // acknowledgement, received and seen times at 0.
  receipts().addReceiptsForTheMessage("m1", {kAlice}, MessageStatus::sent, 1);
  struct Step {
    MessageStatus status;
    double time;
    double ack, received, seen;  // expected afterwards
  } steps[] = {
      {MessageStatus::acknowledge, 10, 10, 0, 0},  {MessageStatus::acknowledge, 11, 11, 0, 0},
      {MessageStatus::delivered, 20, 11, 20, 0},   {MessageStatus::delivered, 21, 11, 20, 0},
      {MessageStatus::seen, 30, 11, 20, 30},       {MessageStatus::seen, 31, 11, 20, 30},
      {MessageStatus::received, 40, 40, 20, 30},  // any other status writes the acknowledgement
  };
  // All steps act on the same row, so their order matters. `delivered` at 20 sets the received
  // time and `delivered` at 21 leaves it at 20, while `acknowledge` at 11 replaces 10. The last
  // step, `received` at 40, moves the acknowledgement from 11 to 40 and not the received time.
  for (const auto& s : steps) {
    receipts().updateReceiptStatus("m1", kAlice, s.status, s.time);
    auto r = one("m1", kAlice);
    EXPECT_EQ(r.acknowledgeTime, s.ack) << toRaw(s.status) << " at " << s.time;
    EXPECT_EQ(r.receivedTime, s.received) << toRaw(s.status) << " at " << s.time;
    EXPECT_EQ(r.seenTime, s.seen) << toRaw(s.status) << " at " << s.time;
  }
  // Another recipient or message is untouched.
  receipts().updateReceiptStatus("m1", kBob, MessageStatus::seen, 50);
  // kBob has no row for m1, and the update must not insert one.
  EXPECT_EQ(rows("m1").size(), 1u);
}

TEST_F(ReceiptsTest, TimesOfAllRecipientsAndPendingCounts) {
  const std::vector<std::string> members = {kAlice, kBob, kMe};
  for (const auto& m : members) receipts().addReceiptsForTheMessage("g1", {m}, MessageStatus::sent, 1);
  // The bulk update reaches all three rows, and its second call overwrites 5 with 6, as
  // acknowledgements are not set once.
  receipts().updateReceiptsTime("g1", MessageStatus::acknowledge, 5);
  receipts().updateReceiptsTime("g1", MessageStatus::acknowledge, 6);
  for (const auto& m : members) EXPECT_EQ(one("g1", m).acknowledgeTime, 6);
  receipts().updateReceiptStatus("g1", kAlice, MessageStatus::seen, 9);
  receipts().updateReceiptStatus("g1", kBob, MessageStatus::seen, 9);
  receipts().updateReceiptStatus("g1", kBob, MessageStatus::delivered, 8);

  // Pending means that the recipient's time for the status is still unset. Only kMe lacks a seen
  // time. kAlice and kMe lack a received time, so `delivered` gives 2: kAlice having seen the
  // message does not count as delivered. `received` gives the same count as `delivered`.
  EXPECT_EQ(receipts().getPendingReceiptCount("g1", MessageStatus::seen), 1);
  EXPECT_EQ(receipts().getPendingReceiptCount("g1", MessageStatus::delivered), 2);
  EXPECT_EQ(receipts().getPendingReceiptCount("g1", MessageStatus::received), 2);
  EXPECT_EQ(receipts().getPendingReceiptCount("g1", MessageStatus::acknowledge), 0);
  EXPECT_EQ(receipts().getPendingReceiptCount("g1", MessageStatus::sent), 0);
  // An unknown message has no rows, so nothing is pending for it, whichever status is asked for.
  for (int s = 0; s <= 5; ++s) {
    EXPECT_EQ(receipts().getPendingReceiptCount("none", static_cast<MessageStatus>(s)), 0) << s;
  }
}


TEST_F(ReceiptsTest, OwedReceiptsMoveFromReceivedToDeliveredToSeenToGone) {
  // The arguments are message, chat and sender. In a one-to-one chat the last two are the same
  // JID, in a group they differ.
  receipts().addOfflineReceiptsForReceivedMessage("a1", kAlice, kAlice);
  receipts().addOfflineReceiptsForReceivedMessage("g1", kGroup, kBob);
  receipts().addOfflineReceiptsForReceivedMessage("g2", kGroup, kBob);
  using E = OfflineReceiptStatusEntry;
  EXPECT_EQ(receipts().getAllOfflineReceipts(),
            (std::vector<E>{{"a1", kAlice, kAlice, MessageStatus::received},
                            {"g1", kGroup, kBob, MessageStatus::received},
                            {"g2", kGroup, kBob, MessageStatus::received}}));

  // The answer tells where the receipt belongs: chat, sender and whether the chat is a group.
  EXPECT_EQ(receipts().updateOfflineReceiptsStatus("a1", MessageStatus::delivered),
            (DeliveredReceiptAnswer{kAlice, kAlice, false}));
  EXPECT_EQ(receipts().updateOfflineReceiptsStatus("g1", MessageStatus::delivered),
            (DeliveredReceiptAnswer{kGroup, kBob, true}));
  // An unknown message gives no answer, and neither does a status that is not a step of an owed
  // receipt. g2 therefore stays at `received` and is still picked up by the read below.
  EXPECT_FALSE(receipts().updateOfflineReceiptsStatus("nope", MessageStatus::delivered));
  EXPECT_FALSE(receipts().updateOfflineReceiptsStatus("g2", MessageStatus::acknowledge));

  // Read: the rows at 5 and 3 move to 4 and are returned once.
  using O = OfflineReceiptEntry;
  EXPECT_EQ(receipts().markOfflineReceiptsSeen(kGroup), (std::vector<O>{{"g1", kGroup, kBob}, {"g2", kGroup, kBob}}));
  // Rows already at `seen` are not returned again, but they stay stored until the receipt is
  // confirmed, as the next line shows.
  EXPECT_TRUE(receipts().markOfflineReceiptsSeen(kGroup).empty());
  EXPECT_EQ(receipts().getOfflineReceipts(kGroup), (std::vector<O>{{"g1", kGroup, kBob}, {"g2", kGroup, kBob}}));

  // The confirmed seen receipt removes the row.
  EXPECT_FALSE(receipts().updateOfflineReceiptsStatus("g1", MessageStatus::seen));
  // The confirming call gave no answer although it removed g1, so an empty answer does not mean
  // that nothing changed.
  EXPECT_EQ(receipts().getOfflineReceipts(kGroup), (std::vector<O>{{"g2", kGroup, kBob}}));

  // Received again: one row, back at 5 with the latest JIDs.
  receipts().addOfflineReceiptsForReceivedMessage("a1", kGroup, kBob);
  EXPECT_EQ(receipts().getAllOfflineReceipts(),
            (std::vector<E>{{"a1", kGroup, kBob, MessageStatus::received}, {"g2", kGroup, kBob, MessageStatus::seen}}));
}

TEST_F(ReceiptsTest, ReceiptListsAndSingleReceipt) {
  storeContact(kAlice, "Alice", "al");
  receipts().addReceiptsForTheMessage("g1", {kAlice}, MessageStatus::sent, 1);
  receipts().addReceiptsForTheMessage("g1", {kBob}, MessageStatus::sent, 2);
  receipts().updateReceiptStatus("g1", kAlice, MessageStatus::seen, 7);

  // Only recipients with a time for the asked status are listed, and `time` is the time of that
  // status: 7 for kAlice, not her sent time 1.
  auto seen = receipts().getMessageReceipts("g1", MessageStatus::seen);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].messageId, "g1");
  EXPECT_EQ(seen[0].time, 7);
  EXPECT_EQ(receipts().getMessageReceipts("g1", MessageStatus::sent).size(), 2u);
  // A status that selects no time column gives an empty list, not all the rows.
  EXPECT_TRUE(receipts().getMessageReceipts("g1", MessageStatus::notAcknowledged).empty());
  EXPECT_TRUE(receipts().getMessageReceipts("g1", static_cast<MessageStatus>(6)).empty());

  auto all = receipts().getGroupReceipts("g1");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].userJid, kAlice);  // stored order
  EXPECT_EQ(all[1].userJid, kBob);
  auto r = receipts().getReceipt("g1", kBob);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sentTime, 2);
  // The key is made by the store, since the caller never passes one.
  EXPECT_EQ(r->receiptId.size(), 32u);
  EXPECT_FALSE(receipts().getReceipt("g1", "carol@chat.example"));
}

TEST_F(ReceiptsTest, AGroupsReceiptKeysFollowTheOrderTheyWereMadeIn) {
  // Keys that sort as they are made keep a burst of receipts at the end of the key index.
  std::vector<std::string> members;
  // These names do not sort in the order they are made ("member10@" comes before "member2@"), so
  // the keys cannot be in order merely because the members are.
  for (int i = 0; i < 300; ++i) members.push_back("member" + std::to_string(i) + "@chat.example");
  receipts().addReceiptsForTheMessage("g1", members, MessageStatus::sent, 1);
  // The second message checks that the order also holds from one call to the next.
  receipts().addReceiptsForTheMessage("g2", members, MessageStatus::sent, 2);
  auto rows = db->objects<Receipt>();  // insertion order
  ASSERT_EQ(rows.size(), 600u);
  // The strict comparison also proves that the keys are distinct. The assertion stops at the first
  // pair out of order instead of reporting up to 599 of them.
  for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1].receiptId, rows[i].receiptId) << i;
}


}  // namespace
