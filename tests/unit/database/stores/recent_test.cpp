/*
 * Checks the chat list: how a saved message updates a chat's recent row, and how rows are ordered,
 * paged, pinned, archived, muted, counted and removed. Most tests build their chats with `chat`,
 * act through `recents()` and then compare the stored `Recent` row or the JIDs of a returned list.
 * A recent row depends on a contact and a message, so these have to be stored before `saveRecent`
 * is called.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

using namespace quorvane;
using qortest::kAlice;
using qortest::kBob;

namespace {

class RecentTest : public qortest::StoreTest {
 protected:
  // A chat with a contact, a message at `time` and a recent row, optionally pinned at `pinnedAt`.
  void chat(const std::string& jid, double time, double pinnedAt = 0, bool archived = false) {
    // The order is needed: without the contact or the message, `saveRecent` writes no row and the
    // assertion below fails.
    storeContact(jid, jid, jid);
    save(message("m-" + jid, jid, time));
    // Keeps the stored unread count and adds nothing to it, so the chat starts with 0 unread.
    recents().saveRecent("m-" + jid, jid, 0, true, false);
    auto r = db->object<Recent>(jid);
    // A failure here leaves only this helper; the calling test goes on without the chat's pin and
    // archive state.
    ASSERT_TRUE(r);
    // A pin time of 0 stands for not pinned, so a chat cannot be built as pinned at time 0.
    r->isPinned = pinnedAt > 0;
    r->pinnedTime = pinnedAt;
    r->isArchive = archived;
    store(*r);
  }
  std::string j(const std::string& name) { return name + "@chat.example"; }
};

TEST_F(RecentTest, SavingFollowsTheMessageAndCountsUnread) {
  save(message("m1", kAlice, 100));
  recents().saveRecent("m1", kAlice, 0, true, true);
  EXPECT_FALSE(db->object<Recent>(kAlice)) << "no contact row, no recent row";

  storeContact(kAlice, "Alice", "al");
  recents().saveRecent("missing", kAlice, 0, true, true);
  EXPECT_FALSE(db->object<Recent>(kAlice)) << "no message, no change";

  // With the fourth argument false the given count is stored as it is (2). With it true the stored
  // count is kept, and the fifth argument adds one: 2 + 1 = 3 after m2.
  recents().saveRecent("m1", kAlice, 2, false, false);
  save(message("m2", kAlice, 200));
  recents().saveRecent("m2", kAlice, 0, true, true);
  auto r = db->object<Recent>(kAlice);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unreadCount, 3);
  EXPECT_EQ(r->time, 200);
  EXPECT_EQ(r->lastMessage, "m2");
  EXPECT_EQ(r->contact, kAlice);
  // The stored count is kept, so the 7 is ignored and the count stays 3. In the next call the
  // count 0 replaces it, and the fifth argument adds nothing.
  recents().saveRecent("m2", kAlice, 7, true, false);
  EXPECT_EQ(db->object<Recent>(kAlice)->unreadCount, 3);
  recents().saveRecent("m2", kAlice, 0, false, true);
  EXPECT_EQ(db->object<Recent>(kAlice)->unreadCount, 0);

  auto chat = recents().getRecent(kAlice);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->lastMessageId, "m2");
  EXPECT_FALSE(recents().getRecent(kBob));
}

// A new last message changes the chat's message, time and count only: a pin, the archive state
// and the unread mark written since stay.
TEST_F(RecentTest, ANewLastMessageLeavesTheChatsOtherColumns) {
  chat(kAlice, 100, 50, true);
  // Writes the unread mark on its own, as `chat` has no parameter for it.
  db->writeData([&] {
    auto r = db->object<Recent>(kAlice);
    r->unreadStatus = true;
    db->add(*r);
  });
  save(message("m2", kAlice, 200));
  recents().saveRecent("m2", kAlice, 0, true, true);
  const auto r = db->object<Recent>(kAlice);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lastMessage, "m2");
  EXPECT_EQ(r->time, 200);
  // `chat` left the count at 0, and the new message adds one.
  EXPECT_EQ(r->unreadCount, 1);
  EXPECT_TRUE(r->isPinned);
  EXPECT_EQ(r->pinnedTime, 50);
  EXPECT_TRUE(r->isArchive);
  EXPECT_TRUE(r->unreadStatus);
  EXPECT_EQ(r->contact, kAlice);
}

TEST_F(RecentTest, PinnedFirstThenNewestAndPagesNeverSkipAChat) {
  // The pinned chats b and c get old messages (3 and 1), so they lead the list only because of
  // their pins. The later pin comes first: c at 7, then b at 5.
  chat(j("a"), 10);
  chat(j("b"), 3, 5);
  chat(j("c"), 1, 7);
  chat(j("d"), 8);
  chat(j("e"), 8);  // same time as d
  chat(j("f"), 8);
  chat(j("g"), 2);
  chat(j("x"), 50, 0, true);  // archived
  const std::vector<std::string> all = {j("c"), j("b"), j("a"), j("d"), j("e"), j("f"), j("g")};
  EXPECT_EQ(jids(recents().getAllRecents()), all);

  // Pages of 4 then of 2, each continuing after the last chat shown (time and JID).
  auto first = recents().getRecentsPage(0, 4);
  // Pinned chats count towards the page size: two pinned and two others make the four.
  EXPECT_EQ(jids(first), (std::vector<std::string>{j("c"), j("b"), j("a"), j("d")}));
  EXPECT_TRUE(recents().hasRecentsBefore(8, j("d")));
  // d, e and f share time 8. The time alone could not tell which of them were shown, so the JID d
  // lets the page go on with e and f.
  auto second = recents().getRecentsPage(8, 2, j("d"));
  EXPECT_EQ(jids(second), (std::vector<std::string>{j("e"), j("f")}));
  auto third = recents().getRecentsPage(8, 2, j("f"));
  EXPECT_EQ(jids(third), (std::vector<std::string>{j("g")}));
  // c is older than g (1 against 2), but it is pinned and was on the first page, so nothing is
  // left to load.
  EXPECT_FALSE(recents().hasRecentsBefore(2, j("g")));
  // Without the last JID a page holds only older chats; pinned chats never come again.
  EXPECT_EQ(jids(recents().getRecentsPage(10, 10)), (std::vector<std::string>{j("d"), j("e"), j("f"), j("g")}));
  // A limit of 0 or less gives an empty page. SQLite itself reads a negative LIMIT as no limit at
  // all.
  EXPECT_TRUE(recents().getRecentsPage(0, 0).empty());
  EXPECT_TRUE(recents().getRecentsPage(0, -1).empty());

  // A reload returns the pinned chats and all others down to the given time, including each chat
  // that shares it. Only g, at 2, is left out.
  EXPECT_EQ(jids(recents().getRecentsForReload(8)), (std::vector<std::string>{j("c"), j("b"), j("a"), j("d"), j("e"), j("f")}));
  // Search covers the archived chat as well: the seven listed ones and x.
  EXPECT_EQ(recents().getRecentsForSearch().size(), 8u);
  EXPECT_EQ(jids(recents().getArchivedRecents()), (std::vector<std::string>{j("x")}));
  EXPECT_EQ(recents().getPinnedRecentCount(), 2);
}

TEST_F(RecentTest, PinArchiveUnreadAndClear) {
  chat(kAlice, 10);
  recents().updatePinStatus(kAlice, true);
  auto r = db->object<Recent>(kAlice);
  EXPECT_TRUE(r->isPinned);
  // The pin time does not come from the chat's message, whose time is 10.
  EXPECT_GT(r->pinnedTime, 1e15);

  // Archiving also removes the pin and resets its time, so unarchiving does not bring the chat
  // back as pinned.
  recents().updateArchiveStatus(*db, *r, true);
  r = db->object<Recent>(kAlice);
  EXPECT_TRUE(r->isArchive);
  EXPECT_FALSE(r->isPinned);
  EXPECT_EQ(r->pinnedTime, 0);
  EXPECT_FALSE(recents().isUnarchived(kAlice));
  // A chat without a recent row counts as unarchived.
  EXPECT_TRUE(recents().isUnarchived(kBob));
  EXPECT_TRUE(recents().getAllRecents().empty());
  recents().updateArchiveStatus(*db, *r, false);
  EXPECT_TRUE(recents().isUnarchived(kAlice));

  r = db->object<Recent>(kAlice);
  r->unreadCount = 4;
  store(*r);
  // Marking as unread sets only the flag and keeps the count of 4; marking as read clears both.
  recents().updateUnreadStatus(kAlice, true);
  EXPECT_EQ(db->object<Recent>(kAlice)->unreadCount, 4);
  EXPECT_TRUE(db->object<Recent>(kAlice)->unreadStatus);
  recents().updateUnreadStatus(kAlice, false);
  EXPECT_EQ(db->object<Recent>(kAlice)->unreadCount, 0);
  EXPECT_FALSE(db->object<Recent>(kAlice)->unreadStatus);

  // Muting is stored on the contact, not on the recent row.
  recents().updateMuteStatus(kAlice, true);
  EXPECT_TRUE(db->object<Contact>(kAlice)->isMute);

  // With true the row stays without a last message and keeps its time, and with it its place in
  // the list. With false the row is removed.
  recents().clearRecent(kAlice, true);
  r = db->object<Recent>(kAlice);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->lastMessage);
  EXPECT_EQ(r->time, 10);
  recents().clearRecent(kAlice, false);
  EXPECT_FALSE(db->object<Recent>(kAlice));
}

TEST_F(RecentTest, UnreadTotalsLeaveMutedChatsOut) {
  chat(kAlice, 10);
  chat(kBob, 11);
  chat(j("c"), 12);
  auto setUnread = [&](const std::string& jid, int n) {
    auto r = db->object<Recent>(jid);
    r->unreadCount = n;
    store(*r);
  };
  setUnread(kAlice, 3);
  setUnread(kBob, 2);
  recents().updateMuteStatus(kAlice, true);
  // The pair holds unread messages and the chats they are in. Only kBob's 2 count: kAlice is
  // muted, and c has nothing unread, so it does not add a chat.
  EXPECT_EQ(recents().getUnreadCounts(), (UnreadCounts{2, 1}));
  EXPECT_EQ(recents().getUnreadCountsForUnmutedChats(), (UnreadCounts{2, 1}));
  // A row without a contact counts as unmuted in the first total, not at all in the second.
  Recent orphan;
  orphan.jid = j("ghost");
  orphan.unreadCount = 5;
  store(orphan);
  // The orphan adds its 5 messages and one chat: 2 + 5 = 7 in 1 + 1 = 2 chats.
  EXPECT_EQ(recents().getUnreadCounts(), (UnreadCounts{7, 2}));
  EXPECT_EQ(recents().getUnreadCountsForUnmutedChats(), (UnreadCounts{2, 1}));

  recents().deleteRecent(kBob);
  EXPECT_FALSE(db->object<Recent>(kBob));
  recents().deleteAllRecents();
  EXPECT_EQ(db->count<Recent>(), 0);
}

}  // namespace
