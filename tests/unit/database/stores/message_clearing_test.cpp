/*
 * Covers the ways messages leave a chat: clearing it, marking rows deleted or recalled, and
 * removing rows for good. SetUp gives each test the same chat with Alice and a single message from
 * Bob, so a call that reaches into the wrong chat shows. Marking only sets a flag and leaves the
 * recent row alone; the tests then call updateRecentAfterDelete to choose the chat's last message
 * again.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

using namespace quorvane;
using qortest::kAlice;
using qortest::kBob;

namespace {

class MessageClearingTest : public qortest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    storeContact(kAlice, "Alice", "al");
    // a1..a5 at times 10..50; a2 and a4 are favourites; a3 has a media part.
    for (int i = 1; i <= 5; ++i) {
      auto m = message("a" + std::to_string(i), kAlice, i * 10);
      m.isFavorite = i == 2 || i == 4;
      if (i == 3) {
        saveMedia(m, "image", 0, 1);
      } else {
        save(m);
      }
    }
    save(message("b1", kBob, 5));
  }
  // Ids of the chat's rows that carry the deleted flag. Such rows are still in the table, so
  // count() includes them.
  std::vector<std::string> marked(const std::string& chat) {
    std::vector<std::string> out;
    for (const auto& m : db->objects<Message>(database::Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 1", {chat}))) {
      out.push_back(*m.messageID);
    }
    return out;
  }
  std::int64_t count(const std::string& chat) {
    return db->count<Message>(database::Query("\"chatUserJid\" = ?1", {chat}));
  }
  using L = std::vector<std::string>;
};

TEST_F(MessageClearingTest, ClearingKeepsFavouritesUnlessAskedAndLeavesParts) {
  messages().clearChat({kAlice}, false);
  // a1, a3 and a5 go; the favourites a2 and a4 stay until the second call includes them.
  EXPECT_EQ(count(kAlice), 2);
  EXPECT_TRUE(row("a2") && row("a4"));
  EXPECT_TRUE(db->object<MediaMessage>("a3")) << "parts stay";
  messages().clearChat({kAlice, kBob}, true);
  EXPECT_EQ(count(kAlice), 0);
  EXPECT_EQ(count(kBob), 0);
}

TEST_F(MessageClearingTest, MarkingAChatDeletedUpToAMessage) {
  struct Case {
    const char* name;
    bool includeFavourites;
    // Empty means no limit. Otherwise the message's time is the limit, included: a3 at 30 covers
    // 10, 20 and 30, and a2 drops out when favourites are kept. An id that is not among the
    // candidates marks nothing, be it from another chat (b1) or a favourite left out (a4).
    std::string lastId;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty id: all", true, "", {"a1", "a2", "a3", "a4", "a5"}},
      {"up to the third oldest", true, "a3", {"a1", "a2", "a3"}},
      {"id not in the chat", true, "b1", {}},
      {"favourites kept even when older", false, "a3", {"a1", "a3"}},
      {"anchor is a favourite left out", false, "a4", {}},
  };
  for (const auto& c : cases) {
    // The cases work on the same rows, so the flags set by the case before are taken back first.
    for (auto& m : db->objects<Message>()) {
      m.isDeleted = false;
      store(m);
    }
    messages().markChatMessagesDeleted({kAlice}, c.includeFavourites, c.lastId);
    EXPECT_EQ(marked(kAlice), c.expected) << c.name;
  }
}

TEST_F(MessageClearingTest, DeleteForMeAndForEveryoneMoveTheRecentRow) {
  recents().saveRecent("a5", kAlice, 0, true, false);
  messages().markMessagesDeleted({"a5"});
  messages().updateRecentAfterDelete(kAlice);
  // With a5 marked, the newest row left is a4 at time 40.
  EXPECT_EQ(db->object<Recent>(kAlice)->lastMessage, "a4");

  messages().markMessagesRecalled({"a4"});
  EXPECT_TRUE(row("a4")->isRecalled);
  // SetUp made a4 a favourite, so this shows that a recall clears the mark.
  EXPECT_FALSE(row("a4")->isFavorite);
  messages().updateRecentAfterDelete(kAlice);
  EXPECT_EQ(db->object<Recent>(kAlice)->lastMessage, "a4") << "a recall still shows";

  // a5 was marked at the start, so now no row of the chat is left to show. The recent row must
  // stay, with an empty lastMessage.
  messages().markMessagesDeleted({"a1", "a2", "a3", "a4"});
  messages().updateRecentAfterDelete(kAlice);
  auto r = db->object<Recent>(kAlice);
  ASSERT_TRUE(r) << "the row stays";
  EXPECT_FALSE(r->lastMessage);
}

TEST_F(MessageClearingTest, RecentRowPassesOverDeletedUsersAndNeedsAContact) {
  // Group chat: the newest message comes from a member whose account was deleted.
  const std::string group = qortest::kGroup;
  storeContact(group, "Team", "team", "live", "groupchat");
  storeContact(kBob, "Bob", "bob", "deleted");
  // All forty are newer than ga at 900, so a search that looked at just a few of the newest rows
  // would find only Bob's and miss it.
  for (int i = 0; i < 40; ++i) save(groupMessage("gb" + std::to_string(i), kBob, 1000));  // one time, many rows
  save(groupMessage("ga", kAlice, 900));
  Recent recent;
  recent.jid = group;
  // Starts on one of the deleted member's messages, so the move to ga is visible.
  recent.lastMessage = "gb0";
  store(recent);
  messages().updateRecentAfterDelete(group);
  EXPECT_EQ(db->object<Recent>(group)->lastMessage, "ga");

  // No contact row for the chat: the last message is cleared although messages remain.
  Recent bobRecent;
  bobRecent.jid = "carol@chat.example";
  bobRecent.lastMessage = "c1";
  save(message("c1", "carol@chat.example", 1));
  store(bobRecent);
  messages().updateRecentAfterDelete("carol@chat.example");
  EXPECT_FALSE(db->object<Recent>("carol@chat.example")->lastMessage);
}

TEST_F(MessageClearingTest, HardDeletes) {
  messages().deleteMessage("a1");
  // An id with no row is accepted and removes nothing: the count below is 5 - 1 = 4.
  messages().deleteMessage("nothing");
  EXPECT_FALSE(row("a1"));
  EXPECT_EQ(count(kAlice), 4);
  save(groupMessage("g1", kBob, 1));
  messages().deleteGroupMessages(qortest::kGroup);
  EXPECT_FALSE(row("g1"));

  recents().saveRecent("a5", kAlice, 3, false, false);
  receipts().addReceiptsForTheMessage("a5", {kAlice}, MessageStatus::sent, 1);
  receipts().addOfflineReceiptsForReceivedMessage("b1", kBob, kBob);
  messages().deleteAllLocalMessages();
  EXPECT_EQ(db->count<Message>(), 0);
  // SetUp stored a media part for a3, so this table was not empty before the call.
  EXPECT_EQ(db->count<MediaMessage>(), 0);
  EXPECT_EQ(db->count<Receipt>(), 0);
  EXPECT_EQ(db->count<OfflineReceipt>(), 0);
  auto r = db->object<Recent>(kAlice);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->lastMessage);
  // Deleting all messages clears the last message of the recent row but leaves its unread count as
  // saved.
  EXPECT_EQ(r->unreadCount, 3);
}

}  // namespace
