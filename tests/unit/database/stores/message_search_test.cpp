#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "database/database_configuration.h"
#include "database/unread_count_cache.h"
#include "platform/dispatch.h"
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


// The separator's count is rewritten from the count kept at the last rewrite plus the rows
// inserted since, unless anything else changed the Message table: each case writes between two
// rewrites, and the second rewrite must store what a full count gives. `kept` says whether the
// kept count survives the write (inserts alone), so a case cannot pass by never keeping one.
TEST_F(MessageSearchTest, AKeptUnreadCountIsUsedOnlyAfterInsertsAndMatchesTheFullCount) {
  const std::string suffix = " UNREAD MESSAGE";
  struct Case {
    const char* name;
    bool kept;
    std::function<void(const std::string& chat, const std::string& tag)> write;
  };
  // Another queue's connection, opened before the first count (a connection opened later drops
  // the file's kept counts).
  auto& other = platform::DispatchQueue::serial("test.unread.other");
  other.sync([&] { messages().isStored("none"); });
  const auto onAnotherThread = [&](const std::function<void()>& block) { other.sync(block); };
  // A connection of its own, as another process (the host's notification extension) has: none of
  // this process's hooks sees its writes.
  const auto asAnotherProcess = [&](const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db->path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(raw, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
  };
  const auto kept = [&](const std::string& chat, const std::string& separatorId) {
    return database::UnreadCountCache::since(db->path(), chat, separatorId,
                                             {db->connectionIdentity(), db->dataVersion()})
        .has_value();
  };
  const std::vector<Case> cases = {
      {"nothing between", true, [](auto&, auto&) {}},
      {"a message of the chat", true, [&](auto& chat, auto& tag) { save(message(tag + "-x", chat, 35)); }},
      {"an older message and a notification", true,
       [&](auto& chat, auto& tag) {
         save(message(tag + "-old", chat, 5));
         auto note = message(tag + "-note", chat, 36);
         note.msgType = "notification";
         save(note);
       }},
      {"another chat's message", true, [&](auto&, auto& tag) { save(message(tag + "-b", kBob, 35)); }},
      {"a message of the chat on another connection", false,
       [&](auto& chat, auto& tag) { onAnotherThread([&] { save(message(tag + "-x", chat, 35)); }); }},
      {"a message deleted by another process", false,
       [&](auto&, auto& tag) { asAnotherProcess("DELETE FROM \"Message\" WHERE \"messageID\" = '" + tag + "-1'"); }},
      {"a message deleted", false, [&](auto&, auto& tag) { messages().deleteMessage(tag + "-1"); }},
      {"a message deleted on another connection", false,
       [&](auto&, auto& tag) { onAnotherThread([&] { messages().deleteMessage(tag + "-1"); }); }},
      {"a message marked seen", false,
       [&](auto&, auto& tag) { messages().updateMessageStatus(tag + "-1", std::nullopt, MessageStatus::seen); }},
      {"a message moved before the separator", false,
       [&](auto&, auto& tag) {
         auto moved = *row(tag + "-1");
         moved.messageTime = 1;
         db->writeData([&] { db->add(moved); });
       }},
      {"the separator stored again later", false,
       [&](auto& chat, auto& tag) {
         messages().deleteMessage("M_" + tag);
         auto separator = message("M_" + tag, chat, 25);
         separator.msgType = "notification";
         save(separator);
       }},
      {"every message deleted, the separator stored again", false,
       [&](auto& chat, auto& tag) {
         messages().deleteAllLocalMessages();
         auto separator = message("M_" + tag, chat, 10);
         separator.msgType = "notification";
         save(separator);
       }},
      {"a write rolled back", false,
       [&](auto& chat, auto& tag) {
         EXPECT_THROW(db->safeWrite([&] {
           auto gone = message(tag + "-gone", chat, 37);
           db->add(gone);
           throw std::runtime_error("undone");
         }),
                      std::runtime_error);
       }},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "u" + std::to_string(++run);
    const std::string chat = tag + "@chat.example";
    const std::string separatorId = "M_" + tag;
    auto separator = message(separatorId, chat, 10);
    separator.msgType = "notification";
    save(separator);
    save(message(tag + "-1", chat, 20));
    save(message(tag + "-2", chat, 30));
    database::UnreadCountCache::rewriteCount(chat, separatorId, suffix);
    ASSERT_EQ(row(separatorId)->textContent, "2" + suffix);

    c.write(chat, tag);
    save(message(tag + "-3", chat, 40));
    EXPECT_EQ(kept(chat, separatorId), c.kept);
    database::UnreadCountCache::rewriteCount(chat, separatorId, suffix);
    EXPECT_EQ(row(separatorId)->textContent, std::to_string(messages().getUnreadMessageCount(chat, separatorId)) + suffix);

    // The count kept by that rewrite carries on.
    save(message(tag + "-4", chat, 50));
    EXPECT_TRUE(kept(chat, separatorId));
    database::UnreadCountCache::rewriteCount(chat, separatorId, suffix);
    EXPECT_EQ(row(separatorId)->textContent, std::to_string(messages().getUnreadMessageCount(chat, separatorId)) + suffix);
  }
  other.sync([] { database::closeThreadConnections(); });
}

}  // namespace
