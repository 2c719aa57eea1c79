#include <gtest/gtest.h>

#include <algorithm>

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

  EXPECT_EQ(messages().getUnreadMessages(kAlice, "a1"), (L{"a2", "a3", "a5"}));
  EXPECT_TRUE(messages().getUnreadMessages(kAlice, "none").empty());
  EXPECT_EQ(messages().getUnseenReceivedMessageIds(kAlice, 50), (L{"a1"}));
  EXPECT_EQ(messages().getUnseenReceivedMessageIds(kAlice, 51), (L{"a1", "a5"}));
}

TEST_F(MessageSearchTest, CaseInsensitiveOverTextAndCaptionNewestFirst) {
  save(text("t1", kAlice, 10, "the Hello world"));
  save(text("t2", kBob, 30, "HELLO again"));
  saveMedia(text("i1", kAlice, 20, ""), "image", 0, 1, "Hello caption");
  auto recalled = text("r1", kAlice, 40, "hello");
  recalled.isRecalled = true;
  save(recalled);
  auto deleted = text("d1", kAlice, 50, "hello");
  deleted.isDeleted = true;
  save(deleted);
  auto note = text("n1", kAlice, 60, "hello");
  note.msgType = "notification";
  save(note);
  save(text("u1", kAlice, 70, "ÉCOLE Straße 100%_done"));

  EXPECT_EQ(hits(messages().searchMessage("hello")), (L{kBob + "/t2", kAlice + "/i1", kAlice + "/t1"}));
  EXPECT_EQ(hits(messages().searchMessage("HeLLo WORLD")), (L{kAlice + "/t1"}));
  EXPECT_EQ(hits(messages().searchMessage("école")), (L{kAlice + "/u1"}));
  // Wildcards and quotes are plain text.
  EXPECT_EQ(hits(messages().searchMessage("%_")), (L{kAlice + "/u1"}));
  EXPECT_TRUE(messages().searchMessage("h%o").empty());
  EXPECT_TRUE(messages().searchMessage("'; DROP TABLE \"Message\"; --").empty());
  EXPECT_TRUE(messages().searchMessage("").empty());
  EXPECT_EQ(db->count<Message>(), 7);
}

TEST_F(MessageSearchTest, ReportSelections) {
  for (int i = 1; i <= 8; ++i) {
    auto m = message("r" + std::to_string(i), kAlice, i * 10, i % 2 == 0);
    m.msgStatus = i == 3 ? 1 : (i == 5 ? 0 : 3);  // r3 sent, r5 not acknowledged: never reported
    save(m);
  }
  auto reportIds = [](const std::optional<ReportMessage>& r) {
    L out;
    if (r) {
      for (const auto& d : r->data) out.push_back(d.msgId);
    }
    return out;
  };
  ChatMessage reported;
  reported.chatUserJid = kAlice;
  reported.messageSentTime = 70;
  // The newest reportable messages at or before the reported one, oldest first in the report.
  EXPECT_EQ(reportIds(messages().getMessagesForReporting(reported, 4)), (L{"r2", "r4", "r6", "r7"}));
  EXPECT_EQ(reportIds(messages().getMessagesForReporting(kAlice, 2)), (L{"r7", "r8"}));
  EXPECT_FALSE(messages().getMessagesForReporting(kAlice, 0));
  EXPECT_FALSE(messages().getMessagesForReporting(kAlice, -3));
  EXPECT_FALSE(messages().getMessagesForReporting(kBob, 5));
}

// The export takes the chat's rows oldest first, leaves out those deleted for the user, keeps
// recalled ones and needs no contact row.
TEST_F(MessageSearchTest, ExportSelection) {
  save(message("e1", kAlice, 10));
  auto deleted = message("e2", kAlice, 20);
  deleted.isDeleted = true;
  save(deleted);
  auto recalled = message("e3", kAlice, 30);
  recalled.isRecalled = true;
  save(recalled);
  save(message("e4", kAlice, 5));  // stored later, older
  save(message("b1", kBob, 15));
  saveMedia(message("e5", kAlice, 40), "image", 0, 1, "", "pic.jpg");
  saveMedia(message("e6", kAlice, 50), "image", 0, 0, "", "never.jpg");

  auto [text, attachments] = messages().exportChatConversationToEmail(kAlice);
  auto at = [&text = text](const std::string& piece) { return text.find(piece); };
  ASSERT_NE(at("text e4"), std::string::npos) << text;
  ASSERT_NE(at("text e1"), std::string::npos);
  ASSERT_NE(at("(This message was deleted)"), std::string::npos);
  EXPECT_LT(at("text e4"), at("text e1"));
  EXPECT_LT(at("text e1"), at("(This message was deleted)"));
  EXPECT_EQ(at("text e2"), std::string::npos);
  EXPECT_EQ(at("text b1"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].filename(), "pic.jpg");

  auto [none, noFiles] = messages().exportChatConversationToEmail("nobody@chat.example");
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(noFiles.empty());
}

}  // namespace
