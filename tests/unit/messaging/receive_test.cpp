// Received messages through the XMPP layer's router into QorMessenger::handleReceivedMessage:
// stanza in, rows and receipts out.
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "database/commit_counter.h"
#include "receive_fixture.h"

namespace {
using namespace quorvane;
using qortest::kBob;
using qortest::kCarol;
using qortest::kMe;
using qortest::kTeam;
using qortest::kTime;
using qortest::ReceiveTest;

const std::string kBobPhone = kBob + "/phone";

class Receive : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    connectAndLogin();
    clearSent();
  }
  void deliverText(const std::string& id, const std::string& text, const std::string& time = kTime) {
    deliver(chatStanza(id, kBobPhone, bodyOf(id, textJson(text)), time));
  }
  // Hands the stanzas to the stream while the inbound queue is held, so they arrive as one burst.
  void deliverAsBurst(const std::vector<std::string>& stanzas) {
    std::promise<void> release;
    auto held = release.get_future().share();
    auto& inbound = platform::DispatchQueue::serial(kXmppBackgroundQueue);
    inbound.async([held] { held.wait(); });
    for (const auto& xml : stanzas) world->stream->deliver(xml);
    release.set_value();
    inbound.sync([] {});
    settle();
  }
};

TEST_F(Receive, OneToOneMessageIsStoredCountedAndAcknowledged) {
  deliverText("m1", "hello");
  auto row = storedRow("m1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chatUserJid, kBob);
  EXPECT_EQ(row->senderJid, kBob);
  EXPECT_EQ(row->textContent, "hello");
  EXPECT_EQ(row->msgStatus, 5);
  EXPECT_FALSE(row->isOutgoing);
  EXPECT_EQ(row->messageTime, 1700000000000000.0);

  auto separator = storedRow("M_bob");
  ASSERT_TRUE(separator) << "the chat's unread separator";
  EXPECT_EQ(separator->textContent, "1 UNREAD MESSAGE");
  EXPECT_EQ(separator->messageTime, 1700000000000000.0 - 1);

  EXPECT_EQ(QorDefaults::lastMessageTime(), "1700000000000000.0");
  auto owed = owedReceipt("m1");
  ASSERT_TRUE(owed);
  EXPECT_EQ(owed->currentStatus, 5);
  EXPECT_EQ(owed->chatJid, kBob);
  EXPECT_EQ(owed->senderJid, kBob);

  auto chat = recent(kBob);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->lastMessageId, "m1");
  EXPECT_EQ(chat->unreadMessageCount, 1);
  EXPECT_EQ(platform::Application::badgeNumber(), 1);
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " m1"}));

  deliverText("m2", "again", "1700000000001000");
  EXPECT_EQ(storedRow("M_bob")->textContent, "2 UNREAD MESSAGE");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 2);
  EXPECT_EQ(recent(kBob)->lastMessageId, "m2");
}

TEST_F(Receive, RepeatIsRefreshedAndAcknowledgedButNotCounted) {
  deliverText("m1", "first");
  deliver(chatStanza("m1", kBobPhone, bodyOf("m1", textJson("edited", R"(,"replyTo":"r1")"))));
  auto row = storedRow("m1");
  EXPECT_EQ(row->textContent, "edited");
  EXPECT_EQ(row->replyForMessageID, "r1");
  EXPECT_EQ(storedRow("M_bob")->textContent, "1 UNREAD MESSAGE");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 1);
  EXPECT_EQ(platform::Application::badgeNumber(), 1);
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " m1", "delivered " + kBob + " m1"}));
}

TEST_F(Receive, RepeatNeverBringsARecalledOrDeletedMessageBack) {
  deliverText("m1", "hello");
  QorDatabaseController::shared().messageManager().markMessagesRecalled({"m1"});
  deliverText("m1", "hello");
  EXPECT_TRUE(storedRow("m1")->isRecalled);

  deliverText("m2", "hello");
  QorDatabaseController::shared().messageManager().markMessagesDeleted({"m2"});
  deliverText("m2", "hello");
  EXPECT_TRUE(storedRow("m2")->isDeleted);
}

TEST_F(Receive, UnreadableBodiesAreDroppedWithoutReceipt) {
  struct Case {
    const char* name;
    std::string body;
  };
  const std::string json = textJson("x");
  const std::vector<Case> cases = {
      {"notBase64", "%%%not base64%%%"},
      {"otherMessagesKey", bodyOf("other-id", json)},
      {"notUtf8", *MessagePipeline::encipher("\xff\xfe", "m1")},
      {"badPercentEscape", *MessagePipeline::encipher("%zz", "m1")},
      {"notJson", bodyOf("m1", "hello")},
      {"noMessageType", bodyOf("m1", R"({"message":"x"})")},
      // The stanza id is the key: a body may not name another message.
      {"midOfAnotherMessage", bodyOf("m1", R"({"mid":"victim","message":"x","message_type":"text"})")},
  };
  for (const auto& c : cases) {
    deliver(chatStanza("m1", kBobPhone, c.body));
    EXPECT_FALSE(storedRow("m1")) << c.name;
    EXPECT_FALSE(storedRow("victim")) << c.name;
    EXPECT_FALSE(owedReceipt("m1")) << c.name;
    EXPECT_FALSE(storedRow("M_bob")) << c.name;
  }
  EXPECT_TRUE(sentReceipts().empty());
  EXPECT_EQ(QorDefaults::lastMessageTime(), "0");
}

TEST_F(Receive, AMidEqualToTheStanzaIdIsAccepted) {
  deliver(chatStanza("m1", kBobPhone, bodyOf("m1", R"({"mid":"m1","message":"x","message_type":"text"})")));
  EXPECT_TRUE(storedRow("m1"));
}

TEST_F(Receive, AnIdStoredForAnotherChatIsNeitherRewrittenNorAcknowledged) {
  // carol's message m1 is stored; bob sends a message under the same id.
  deliver(chatStanza("m1", kCarol + "/x", bodyOf("m1", textJson("carol's"))));
  clearSent();
  deliverText("m1", "forged");
  auto row = storedRow("m1");
  EXPECT_EQ(row->chatUserJid, kCarol);
  EXPECT_EQ(row->textContent, "carol's");
  EXPECT_TRUE(sentReceipts().empty());
  EXPECT_FALSE(storedRow("M_bob"));
}

TEST_F(Receive, AnUnreadSeparatorsIdIsRefused) {
  deliverText("m1", "hello");
  const auto separator = storedRow("M_bob");
  ASSERT_TRUE(separator);
  clearSent();
  // Bob's own chat's separator id, another chat's, and the carbon of one.
  deliverText("M_bob", "forged");
  deliverText("M_carol", "forged");
  deliver(carbon("sent", chatStanza("M_dave", "me@chat.example/web", bodyOf("M_dave", textJson("forged")))));
  const auto after = storedRow("M_bob");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->textContent, separator->textContent) << "the separator keeps its text";
  EXPECT_EQ(after->type, separator->type);
  EXPECT_FALSE(storedRow("M_carol"));
  EXPECT_FALSE(storedRow("M_dave"));
  EXPECT_TRUE(sentReceipts().empty());
  EXPECT_EQ(recent(kBob)->lastMessageId, "m1");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 1);
}

// The recent chat's last message is read inside the write that replaces it: while another write
// stores a newer last message, an older message waits for it and does not replace it.
TEST_F(Receive, AnOlderMessageNeverReplacesALastMessageStoredMeanwhile) {
  deliverText("m1", "first", "1000000000000000");
  Message sent;  // the user's message, older than the one about to arrive
  sent.messageID = "m0";
  sent.chatUserJid = kBob;
  sent.senderJid = kMe;
  sent.isOutgoing = true;
  sent.messageTime = 1.5e15;
  sent.msgStatus = 2;
  store(sent);
  const auto older = ChatManager::getMessageOfId("m0");
  ASSERT_TRUE(older);
  std::promise<void> writing;
  std::thread newer([&] {
    auto other = QorDatabaseController::getDatabaseInstance();
    other->writeData([&] {
      Message m;
      m.messageID = "m2";
      m.chatUserJid = kBob;
      m.senderJid = kBob;
      m.isOutgoing = false;
      m.messageTime = 2e15;
      m.msgStatus = 5;
      other->add(m);
      QorDatabaseController::shared().recentManager().saveRecent("m2", kBob, 0, true, false);
      writing.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the older one's update runs now
    });
  });
  writing.get_future().wait();
  MessagePipeline::updateRecentChat(*older);
  newer.join();
  EXPECT_EQ(recent(kBob)->lastMessageId, "m2");
}

TEST_F(Receive, OpenChatIsAcknowledgedButNotCounted) {
  ChatManager::setOnGoingChatUser(kBob);
  deliverText("m1", "hello");
  EXPECT_TRUE(storedRow("m1"));
  EXPECT_FALSE(storedRow("M_bob")) << "no separator in the open chat";
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 0);
  EXPECT_EQ(platform::Application::badgeNumber(), 0);
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " m1"}));
}

TEST_F(Receive, OlderMessageDoesNotReplaceTheLastOneNorRaiseTheCount) {
  deliverText("m1", "new", "2000000000000000");
  deliverText("m0", "old", "1000000000000000");
  EXPECT_TRUE(storedRow("m0"));
  EXPECT_EQ(recent(kBob)->lastMessageId, "m1");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 1);
  EXPECT_EQ(sentReceipts().size(), 2u);
}

// The separator's count follows the chat's messages after it; it is kept up to date message by
// message (never recounted on the way), so what it must not count is checked too.
TEST_F(Receive, TheSeparatorCountsOnlyNewMessagesAfterIt) {
  struct Case {
    const char* name;
    std::string storedText;  // the separator's text before the message
    std::string id;
    std::string json;
    std::string time;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a later text", "", "n1", textJson("later"), "1700000000002000", "2 UNREAD MESSAGE"},
      {"a text older than the separator", "", "n2", textJson("old"), "1600000000000000", "1 UNREAD MESSAGE"},
      {"a text of the separator's own time", "", "n3", textJson("same"), "1699999999999999", "1 UNREAD MESSAGE"},
      {"a notification", "", "n4", R"({"message":"x","message_type":"notification"})", "1700000000002000",
       "1 UNREAD MESSAGE"},
      {"a text without a count is recounted", "many UNREAD MESSAGE", "n5", textJson("later"), "1700000000002000",
       "2 UNREAD MESSAGE"},
      {"a count set elsewhere is recounted", "7 UNREAD MESSAGE", "n6", textJson("later"), "1700000000002000",
       "2 UNREAD MESSAGE"},
  };
  int chat = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A chat of its own each: its first message makes the separator ("1"), just before it.
    const std::string user = "peer" + std::to_string(++chat);
    const std::string from = user + "@chat.example/phone";
    const std::string separator = "M_" + user;
    const std::string first = "first" + std::to_string(chat);
    deliver(chatStanza(first, from, bodyOf(first, textJson("first"))));
    ASSERT_EQ(storedRow(separator)->textContent, "1 UNREAD MESSAGE");
    if (!c.storedText.empty())
      QorDatabaseController::shared().messageManager().updateTextContent(separator, c.storedText);
    deliver(chatStanza(c.id, from, bodyOf(c.id, c.json), c.time));
    ASSERT_TRUE(storedRow(c.id));
    EXPECT_EQ(storedRow(separator)->textContent, c.expected);
    // A repeat of the id is not counted again.
    deliver(chatStanza(c.id, from, bodyOf(c.id, c.json), c.time));
    EXPECT_EQ(storedRow(separator)->textContent, c.expected);
  }
}

TEST_F(Receive, RepeatDeliveredLaterKeepsItsPlaceBehindNewerMessages) {
  deliverText("m1", "first", "1000000000000000");
  deliverText("m2", "second", "2000000000000000");
  // The server delivers m1 again (offline storage after a live delivery), stamped later.
  deliverText("m1", "first", "3000000000000000");
  EXPECT_EQ(recent(kBob)->lastMessageId, "m2");
  EXPECT_EQ(storedRow("m1")->messageTime, 1000000000000000.0);
}

TEST_F(Receive, MessagesOfTheSameMillisecondAreEachCounted) {
  deliverText("m1", "one");
  deliverText("m2", "two");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 2);
  EXPECT_EQ(recent(kBob)->lastMessageId, "m2");
}

TEST_F(Receive, MutedChatCountsWithoutBadge) {
  auto contact = db->object<Contact>(kBob);
  contact->isMute = true;
  store(*contact);
  deliverText("m1", "hello");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 1);
  EXPECT_EQ(platform::Application::badgeNumber(), 0);
}

TEST_F(Receive, TimeThatIsNoNumberGivesNowAndASeparatorAtZero) {
  const double before = QorUtils::getTimeInMillis();
  deliverText("m1", "hello", "soon");
  EXPECT_GE(storedRow("m1")->messageTime, before);
  EXPECT_EQ(storedRow("M_bob")->messageTime, 0.0);
}

TEST_F(Receive, GroupMessageIsStoredUnderTheGroupAndAcknowledgedToTheMember) {
  deliver(groupStanza("g1", kBob, bodyOf("g1", textJson("hi team"))));
  auto row = storedRow("g1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chatUserJid, kTeam);
  EXPECT_EQ(row->senderJid, kBob);
  EXPECT_EQ(row->type, "groupchat");
  EXPECT_EQ(owedReceipt("g1")->chatJid, kTeam);
  EXPECT_EQ(owedReceipt("g1")->senderJid, kBob);
  EXPECT_EQ(recent(kTeam)->unreadMessageCount, 1);
  EXPECT_TRUE(storedRow("M_team"));
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " g1 group=team"}));
}

TEST_F(Receive, OwnMessagesAreAcknowledgedStoredAndNotOwed) {
  // The group service echoes the user's own message; another device's one-to-one message to the
  // user's own JID takes the same road.
  deliver(groupStanza("g1", kMe, bodyOf("g1", textJson("mine"))));
  auto row = storedRow("g1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->msgStatus, 2);
  EXPECT_TRUE(row->isCarbon);
  EXPECT_FALSE(owedReceipt("g1"));
  EXPECT_EQ(recent(kTeam)->unreadMessageCount, 0) << "the user's own message is not unread";
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kMe + " g1 group=team"}));
  // The echo's receipt rows: every member but the user, acknowledged.
  const auto rows = db->objects<Receipt>();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_GT(r.acknowledgeTime, 0) << r.userJid;

  EXPECT_FALSE(QorMessenger::handleReceivedMessage("m9", kMe, bodyOf("m9", textJson("x")), kTime, "", "",
                                                   std::nullopt));
  EXPECT_EQ(storedRow("m9")->msgStatus, 2);
  EXPECT_FALSE(owedReceipt("m9"));
}

TEST_F(Receive, OfflineTheReceiptIsOwedNotSent) {
  closeStream();
  deliverText("m1", "hello");
  EXPECT_TRUE(storedRow("m1"));
  EXPECT_EQ(owedReceipt("m1")->currentStatus, 5);
  EXPECT_TRUE(sentReceipts().empty());
}

TEST_F(Receive, ResultTellsARepeat) {
  const std::string body = bodyOf("m1", textJson("x"));
  EXPECT_FALSE(QorMessenger::handleReceivedMessage("m1", kBob, body, kTime, "", "", std::nullopt));
  EXPECT_TRUE(QorMessenger::handleReceivedMessage("m1", kBob, body, kTime, "", "", std::nullopt));
  EXPECT_FALSE(QorMessenger::handleReceivedMessage("m2", kBob, "garbage", kTime, "", "", std::nullopt));
}

// Messages of one chat read through a connection of its own: what is committed.
std::int64_t committedMessagesOfChat(const std::string& file, const std::string& chat) {
  sqlite3* raw = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM Message WHERE chatUserJid = ?1 AND msgType <> 'notification'", -1,
                       &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, chat.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
  return n;
}

TEST_F(Receive, ABurstIsCommittedOnceBeforeAnyOfItsReceiptsOrAcknowledgementsGoesOut) {
  const std::string file = db->path();
  std::vector<std::int64_t> committedAtReceipt;  // written on the inbound queue, read after it is idle
  world->stream->onSend = [&](const std::string& xml) {
    if (xml.find("<delivered") != std::string::npos) committedAtReceipt.push_back(committedMessagesOfChat(file, kBob));
  };
  // Each report of handled stanzas (stream management's count): its size and what was committed.
  std::vector<std::pair<std::size_t, std::int64_t>> committedAtAck;
  world->stream->onHandled = [&](const std::vector<std::uint64_t>& numbers) {
    committedAtAck.emplace_back(numbers.size(), committedMessagesOfChat(file, kBob));
  };
  // The inbound queue is held while the stanzas arrive, so they make one burst.
  std::promise<void> release;
  auto held = release.get_future().share();
  auto& inbound = platform::DispatchQueue::serial(kXmppBackgroundQueue);
  inbound.async([held] { held.wait(); });
  world->stream->deliver(chatStanza("b1", kBobPhone, bodyOf("b1", textJson("one")), "1700000000001000"));
  world->stream->deliver(chatStanza("b2", kBobPhone, "garbage", "1700000000002000"));  // dropped, no receipt
  world->stream->deliver(chatStanza("b3", kBobPhone, bodyOf("b3", textJson("three")), "1700000000003000"));
  world->stream->deliver(chatStanza("b4", kBobPhone, bodyOf("b4", textJson("four")), "1700000000004000"));
  release.set_value();
  inbound.sync([] {});
  settle();
  world->stream->onSend = nullptr;
  world->stream->onHandled = nullptr;

  EXPECT_EQ(committedAtReceipt, (std::vector<std::int64_t>{3, 3, 3}));
  // The whole burst (the dropped stanza too) is reported once, after its commit.
  EXPECT_EQ(committedAtAck, (std::vector<std::pair<std::size_t, std::int64_t>>{{4, 3}}));
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " b1", "delivered " + kBob + " b3",
                                                      "delivered " + kBob + " b4"}));
  // The rows are those one message at a time would have left.
  EXPECT_FALSE(storedRow("b2"));
  EXPECT_EQ(storedRow("M_bob")->textContent, "3 UNREAD MESSAGE");
  EXPECT_EQ(recent(kBob)->lastMessageId, "b4");
  EXPECT_EQ(recent(kBob)->unreadMessageCount, 3);
  EXPECT_EQ(QorDefaults::lastMessageTime(), "1700000000004000.0");
  EXPECT_EQ(platform::Application::badgeNumber(), 3);
}

// Inside a burst each chat's separator is counted once, before the commit: with every message of
// that chat in it, and not with another chat's.
TEST_F(Receive, ABurstOfTwoChatsCountsEachChatsSeparator) {
  std::promise<void> release;
  auto held = release.get_future().share();
  auto& inbound = platform::DispatchQueue::serial(kXmppBackgroundQueue);
  inbound.async([held] { held.wait(); });
  const std::string carolPhone = kCarol + "/phone";
  world->stream->deliver(chatStanza("b1", kBobPhone, bodyOf("b1", textJson("one")), "1700000000001000"));
  world->stream->deliver(chatStanza("c1", carolPhone, bodyOf("c1", textJson("one")), "1700000000002000"));
  world->stream->deliver(chatStanza("b2", kBobPhone, bodyOf("b2", textJson("two")), "1700000000003000"));
  world->stream->deliver(chatStanza("b3", kBobPhone, bodyOf("b3", textJson("three")), "1700000000004000"));
  world->stream->deliver(chatStanza("c2", carolPhone, bodyOf("c2", textJson("two")), "1700000000005000"));
  release.set_value();
  inbound.sync([] {});
  settle();
  EXPECT_EQ(storedRow("M_bob")->textContent, "3 UNREAD MESSAGE");
  EXPECT_EQ(storedRow("M_carol")->textContent, "2 UNREAD MESSAGE");
}

// A burst holds each chat's recent row and its owed receipt rows back and writes them once: it
// must leave the rows, receipts and badge that the same stanzas leave one at a time. Each case runs both ways, on chats and ids
// of its own each time.
TEST_F(Receive, ABurstLeavesWhatTheSameStanzasLeaveOneAtATime) {
  struct Stanza {
    char peer;  // one of the case's two chats, 'b' or 'c'
    std::string id;
    std::string time;
    bool ownCopy = false;  // a carbon of the user's own message to the peer
  };
  struct Case {
    const char* name;
    std::vector<Stanza> stanzas;
  };
  const std::vector<Case> cases = {
      {"two chats in turn, a repeat and an older message",
       {{'b', "1", "1700000000001000"},
        {'c', "2", "1700000000002000"},
        {'b', "3", "1700000000003000"},
        {'b', "1", "1700000000004000"},
        {'c', "0", "1600000000000000"},
        {'c', "4", "1700000000005000"}}},
      {"the user's own copy, newer than the chat's next message, in between",
       {{'b', "1", "1700000000001000"}, {'b', "s", "1700000000003000", true}, {'b', "2", "1700000000002000"}}},
      {"the user's own copy, older than the chat's next message, in between",
       {{'b', "1", "1700000000001000"}, {'b', "s", "1700000000002000", true}, {'b', "2", "1700000000003000"}}},
      {"messages of one millisecond and a repeat", {{'b', "1", kTime}, {'c', "2", kTime}, {'b', "3", kTime}, {'b', "1", kTime}}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto play = [&](bool asBurst) {
      const std::string tag = "r" + std::to_string(++run);
      const auto peerOf = [&](char peer) { return tag + peer + "@chat.example"; };
      const auto untag = [&](std::string text) {
        for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag)) text.erase(at, tag.size());
        return text;
      };
      std::vector<std::string> stanzas;
      for (const auto& s : c.stanzas) {
        const std::string id = tag + "-" + s.id;
        const std::string body = bodyOf(id, textJson("text " + s.id));
        const std::string timestamp = "<timestamp xmlns='urn:xmpp:time' time='" + s.time + "'/>";
        stanzas.push_back(s.ownCopy ? carbon("sent", "<message xmlns='jabber:client' type='chat' id='" + id +
                                                         "' from='me@chat.example/web' to='" + peerOf(s.peer) +
                                                         "'><body>" + body + "</body>" + timestamp +
                                                         qortest::kArchived + "</message>")
                                    : chatStanza(id, peerOf(s.peer) + "/phone", body, s.time));
      }
      clearSent();
      const auto badgeBefore = platform::Application::badgeNumber();
      if (asBurst) {
        deliverAsBurst(stanzas);
      } else {
        for (const auto& xml : stanzas) deliver(xml);
      }
      std::vector<std::string> outcome;
      for (const auto& receipt : sentReceipts()) outcome.push_back(untag(receipt));
      for (const char peer : {'b', 'c'}) {
        const auto chat = recent(peerOf(peer));
        const auto separator = storedRow("M_" + tag + peer);
        outcome.push_back(std::string("chat ") + peer + ": " +
                          (chat ? "last " + untag(chat->lastMessageId) + ", unread " +
                                      std::to_string(chat->unreadMessageCount)
                                : "none") +
                          ", separator " + (separator ? separator->textContent : "none"));
      }
      for (const auto& s : c.stanzas) {
        const auto owed = owedReceipt(tag + "-" + s.id);
        outcome.push_back("owed " + s.id + ": " +
                          (owed ? untag(owed->chatJid.value_or("")) + " from " + untag(owed->senderJid) + ", " +
                                      std::to_string(owed->currentStatus)
                                : "none"));
      }
      outcome.push_back("badge +" + std::to_string(platform::Application::badgeNumber() - badgeBefore));
      return outcome;
    };
    const auto burst = play(true);
    EXPECT_EQ(burst, play(false));
  }
}

// A burst's separator count starts from the count the chat's last burst left and adds the rows
// inserted since, unless the messages changed otherwise; whatever happened between or inside the
// bursts, the stored text must be the full count of the chat's unread run after every commit.
TEST_F(Receive, EachBurstLeavesTheSeparatorsFullCount) {
  struct Case {
    const char* name;
    std::function<void(const std::string& tag, const std::string& peer)> between;  // after the first burst
    bool ownCopyInSecondBurst = false;
    bool secondBurstFails = false;
  };
  auto& store = QorDatabaseController::shared().messageManager();
  const std::vector<Case> cases = {
      {"nothing between", [](auto&, auto&) {}},
      {"a message deleted", [&](auto& tag, auto&) { store.deleteMessage(tag + "-1"); }},
      {"a message marked seen",
       [&](auto& tag, auto&) { store.updateMessageStatus(tag + "-1", std::nullopt, MessageStatus::seen); }},
      {"the separator removed", [&](auto& tag, auto&) { store.deleteMessage("M_" + tag); }},
      {"a message stored on another connection",
       [&](auto& tag, auto& peer) {
         Message row;
         row.messageID = tag + "-other";
         row.chatUserJid = peer;
         row.senderJid = peer;
         row.messageTime = 1700000000002500000.0;
         row.textContent = "other";
         ASSERT_TRUE(store.saveMessage(row, {}));
       }},
      {"the user's own copy in the second burst", [](auto&, auto&) {}, true},
      {"the second burst rolled back", [](auto&, auto&) {}, false, true},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = "s" + std::to_string(++run);
    const std::string peer = tag + "@chat.example";
    const auto stanza = [&](const std::string& n, const std::string& time) {
      return chatStanza(tag + "-" + n, peer + "/phone", bodyOf(tag + "-" + n, textJson(n)), time);
    };
    const auto expectFullCount = [&](const char* when) {
      const auto separator = storedRow("M_" + tag);
      ASSERT_TRUE(separator) << when;
      EXPECT_EQ(separator->textContent,
                std::to_string(store.getUnreadMessageCount(peer, "M_" + tag)) + " UNREAD MESSAGE")
          << when;
    };
    deliverAsBurst({stanza("1", "1700000000001000"), stanza("2", "1700000000002000"), stanza("3", "1700000000003000")});
    expectFullCount("after the first burst");
    c.between(tag, peer);
    std::vector<std::string> second = {stanza("4", "1700000000004000"), stanza("5", "1700000000005000")};
    if (c.ownCopyInSecondBurst) {
      const std::string id = tag + "-mine";
      second.insert(second.begin() + 1,
                    carbon("sent", "<message xmlns='jabber:client' type='chat' id='" + id +
                                       "' from='me@chat.example/web' to='" + peer + "'><body>" +
                                       bodyOf(id, textJson("mine")) +
                                       "</body><timestamp xmlns='urn:xmpp:time' time='1700000000004500'/>" +
                                       qortest::kArchived + "</message>"));
    }
    if (c.secondBurstFails) database::refuseCommits(true);
    deliverAsBurst(second);
    if (c.secondBurstFails) database::refuseCommits(false);
    expectFullCount("after the second burst");
    deliverAsBurst({stanza("6", "1700000000006000")});
    expectFullCount("after the third burst");
  }
}

TEST_F(Receive, ABurstWhoseCommitFailsIsNeitherAcknowledgedNorReported) {
  const std::string file = db->path();
  const auto handledBefore = world->stream->handledCopy().size();
  std::promise<void> release;
  auto held = release.get_future().share();
  auto& inbound = platform::DispatchQueue::serial(kXmppBackgroundQueue);
  inbound.async([held] { held.wait(); });
  for (const std::string id : {"f1", "f2", "f3"})
    world->stream->deliver(chatStanza(id, kBobPhone, bodyOf(id, textJson(id)), "1700000000001000"));
  database::refuseCommits(true);
  release.set_value();
  inbound.sync([] {});
  database::refuseCommits(false);
  settle();

  EXPECT_EQ(committedMessagesOfChat(file, kBob), 0);
  EXPECT_TRUE(sentReceipts().empty());
  EXPECT_EQ(world->stream->handledCopy().size(), handledBefore) << "the server must keep the burst";
  EXPECT_EQ(platform::Application::badgeNumber(), 0);
  EXPECT_NE(QorDefaults::lastMessageTime(), "1700000000001000.0");

  // The stream goes on: the next message is stored, acknowledged and reported.
  deliverText("f4", "next", "1700000000002000");
  EXPECT_EQ(committedMessagesOfChat(file, kBob), 1);
  EXPECT_EQ(sentReceipts(), (std::vector<std::string>{"delivered " + kBob + " f4"}));
  EXPECT_EQ(world->stream->handledCopy().size(), handledBefore + 1);
}

// ---- the automatic download ----

class MediaEvents : public MessageEventsDelegate {
 public:
  void onMessageReceived(const ChatMessage&, const std::string&) override {}
  void onMessageStatusUpdated(const std::string&, const std::string&, MessageStatus) override {}
  void onMediaStatusUpdated(const ChatMessage& message) override {
    statuses.push_back(message.mediaChatMessage ? message.mediaChatMessage->mediaDownloadStatus
                                                : MediaDownloadStatus::not_available);
    threads.push_back(std::this_thread::get_id());
  }
  void onMediaStatusFailed(const std::string&, const std::string&, std::int64_t) override {}
  void onMediaProgressChanged(const ChatMessage&, float) override {}
  void onMessagesClearedOrDeleted(const std::vector<std::string>&) override {}
  void onMessagesDeletedforEveryone(const std::vector<std::string>&) override {}
  void showOrUpdateOrCancelNotification() override {}
  void onMessagesCleared(const std::string&, const std::string&) override {}
  void setOrUpdateFavourite(const std::string&, bool, bool) override {}
  void onMessageTranslated(const ChatMessage&, const std::string&) override {}
  void clearAllConversationForSyncedDevice() override {}
  std::vector<MediaDownloadStatus> statuses;
  std::vector<std::thread::id> threads;
};

class AutoDownload : public Receive {
 protected:
  void SetUp() override {
    Receive::SetUp();
    QorMessenger::shared().setMessageEventsDelegate(events);
    deliver(chatStanza("i1", kBobPhone,
                       bodyOf("i1", R"({"message_type":"image","media":{"file_size":5,"file_url":"bad token","fileName":"a.jpg"}})")));
    QorDatabaseController::shared().messageManager().updateMediaStatus("i1", 2, 6);
  }
  void TearDown() override {
    QorMessenger::shared().setMessageEventsDelegate(nullptr);
    Receive::TearDown();
  }
  std::pair<std::int64_t, std::int64_t> mediaStatus() {
    auto media = db->object<MediaMessage>("i1");
    return {media->mediaUploadStatus, media->mediaDownloadStatus};
  }
  std::shared_ptr<MediaEvents> events = std::make_shared<MediaEvents>();
};

TEST_F(AutoDownload, OfflineTheRowIsReset) {
  setNetwork(false);
  QorMessenger::autoDownloadMedia("i1", *ChatManager::getMessageOfId("i1"));
  EXPECT_EQ(mediaStatus(), std::make_pair(std::int64_t{0}, std::int64_t{4}));
  EXPECT_TRUE(events->statuses.empty());
}

TEST_F(AutoDownload, OnlineItIsMarkedDownloadingOnThisThreadThenHandedToTheDownloader) {
  setNetwork(true);
  QorMessenger::autoDownloadMedia("i1", *ChatManager::getMessageOfId("i1"));
  EXPECT_EQ(events->statuses, (std::vector<MediaDownloadStatus>{MediaDownloadStatus::downloading}));
  EXPECT_EQ(events->threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
  EXPECT_EQ(mediaStatus(), std::make_pair(std::int64_t{0}, std::int64_t{5}));
  // The downloader refuses the token "bad token" before any request and answers on the main
  // queue; a failed download resets the row.
  settle();
  EXPECT_EQ(mediaStatus(), std::make_pair(std::int64_t{0}, std::int64_t{4}));
}

TEST_F(AutoDownload, AMessageAlreadyDownloadingIsNotMarkedAgainButStillHandedOver) {
  setNetwork(true);
  QorDatabaseController::shared().messageManager().updateMediaStatus("i1", 0, 5);
  QorMessenger::autoDownloadMedia("i1", *ChatManager::getMessageOfId("i1"));
  EXPECT_TRUE(events->statuses.empty());
  EXPECT_EQ(mediaStatus(), std::make_pair(std::int64_t{0}, std::int64_t{5}));
  // Handed over all the same: the downloader's refusal resets the row.
  settle();
  EXPECT_EQ(mediaStatus(), std::make_pair(std::int64_t{0}, std::int64_t{4}));
  QorMessenger::autoDownloadMedia("", ChatMessage());
  settle();
  EXPECT_TRUE(events->statuses.empty()) << "no id: nothing";
}

}  // namespace
