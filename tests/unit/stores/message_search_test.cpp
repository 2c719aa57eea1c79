/*
 * Checks which messages the store returns from its favourites, unread and unseen queries. Each
 * test saves messages through the shared store fixture and compares the returned ids, in order,
 * with a literal list.
 */
#include <gtest/gtest.h>

#include "store_fixture.h"

using namespace quorvane;
using qortest::kAlice;
using qortest::kBob;
using qortest::kMe;

namespace {

class MessageSearchTest : public qortest::StoreTest {
 protected:
  using L = std::vector<std::string>;
  static L hits(const std::vector<SearchMessage>& list) {
    L out;
    for (const auto& s : list) out.push_back(s.chatUserJid + "/" + s.messageId);
    return out;
  }
  Message text(const std::string& id, const std::string& chat, double time, const std::string& body) {
    auto m = message(id, chat, time);
    m.textContent = body;
    return m;
  }
};


TEST_F(MessageSearchTest, FavouritesSkipChatsWithoutContact) {
  storeContact(kAlice, "Alice", "al");
  // Only f1 survives: kBob has no stored contact, which hides f2, and f3 is deleted below.
  for (auto [id, chat] : {std::pair{"f1", kAlice}, {"f2", kBob}, {"f3", kAlice}}) {
    auto m = message(id, chat, 1);
    m.isFavorite = true;
    save(m);
  }
  messages().markMessagesDeleted({"f3"});
  EXPECT_EQ(ids(messages().getFavouriteMessages()), (L{"f1"}));
  auto m = message("f4", kAlice, 2);
  m.isFavorite = true;
  save(m);
  EXPECT_EQ(ids(messages().getFavouriteMessages()), (L{"f1", "f4"}));
}

TEST_F(MessageSearchTest, UnreadAndUnseenIds) {
  save(message("a1", kAlice, 10));
  save(message("a2", kAlice, 20, true));  // mine
  auto seen = message("a3", kAlice, 30);
  seen.msgStatus = 4;
  save(seen);
  auto note = message("a4", kAlice, 40);
  note.msgType = "notification";
  save(note);
  save(message("a5", kAlice, 50));
  save(message("b1", kBob, 60));

  // The start message is left out, and neither being mine (a2) nor status 4 (a3) removes a
  // message.
  EXPECT_EQ(messages().getUnreadMessages(kAlice, "a1"), (L{"a2", "a3", "a5"}));
  EXPECT_TRUE(messages().getUnreadMessages(kAlice, "none").empty());
  // The time bound is exclusive: a5, at exactly 50, appears only when the bound is 51.
  EXPECT_EQ(messages().getUnseenReceivedMessageIds(kAlice, 50), (L{"a1"}));
  EXPECT_EQ(messages().getUnseenReceivedMessageIds(kAlice, 51), (L{"a1", "a5"}));
}


}  // namespace
