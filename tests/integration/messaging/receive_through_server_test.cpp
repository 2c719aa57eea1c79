// The receive side against the local back end: the library signs in as alice; plain libstrophe
// clients are bob, carol and alice's second resource. Received messages, carbons, group messages,
// delivered and seen receipts and status reports go through the real server and the XMPP layer
// into the receive pipelines (the inbound forwarder stands in for the chat facade's inbound
// events).
#include <gtest/gtest.h>

#include "contacts/roster_manager.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/recent_manager.h"
#include "database/stored_rows.h"
#include "groups/group_member_manager.h"
#include "integration/devserver/strophe_client.h"
#include "messaging/message_pipeline.h"
#include "messaging_server_fixture.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "support/inbound_forwarder.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using qortest::StropheClient;

class ReceiveThroughServer : public qortest::InboundServerTest {
 protected:
  void signIn() { signInAlice(); }

  // Waits for a stanza the peer received (the library's main queue pumped meanwhile).
  static const XmlElement* awaitFrom(StropheClient& client, const StropheClient::Match& match) {
    waitFor([&] { return client.find(match) != nullptr; });
    return client.find(match);
  }

  static std::optional<Message> row(const std::string& id) {
    auto db = QorDatabaseController::getDatabaseInstance();
    return db ? db->object<Message>(id) : std::nullopt;
  }
  static std::optional<OfflineReceipt> owed(const std::string& id) {
    auto db = QorDatabaseController::getDatabaseInstance();
    return db ? db->object<OfflineReceipt>(id) : std::nullopt;
  }

};

TEST_F(ReceiveThroughServer, AMessageIsStoredAcknowledgedAndSeenInTheOpenChat) {
  signIn();
  auto bob = peer("bob");
  ChatManager::setOnGoingChatUser(jid("bob"));
  bob->send(chatMessage(jid("alice"), "r1", "hello alice"));

  ASSERT_NE(awaitFrom(*bob, receiptOf("delivered", "r1")), nullptr) << bob->dump() << server.logTail();
  auto stored = row("r1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->chatUserJid, jid("bob"));
  EXPECT_EQ(stored->textContent, "hello alice");
  EXPECT_GT(stored->messageTime, 1.6e15) << "the server's time";
  // The server confirms the delivered receipt; the chat is open, so the seen receipt follows and,
  // once the server confirms it too, nothing is owed any more.
  ASSERT_NE(awaitFrom(*bob, receiptOf("seen", "r1")), nullptr) << bob->dump();
  EXPECT_TRUE(waitFor([] { return !owed("r1"); })) << "the owed receipt goes with the confirmed seen";
  EXPECT_EQ(row("r1")->msgStatus, 4);
}

TEST_F(ReceiveThroughServer, OutsideTheOpenChatTheOwedReceiptWaitsAtDelivered) {
  signIn();
  auto bob = peer("bob");
  bob->send(chatMessage(jid("alice"), "r1", "hi"));
  ASSERT_NE(awaitFrom(*bob, receiptOf("delivered", "r1")), nullptr) << bob->dump();
  EXPECT_TRUE(waitFor([] { return owed("r1") && owed("r1")->currentStatus == 3; }));
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  EXPECT_EQ(bob->find(receiptOf("seen", "r1")), nullptr);
}

TEST_F(ReceiveThroughServer, OfflineMessagesArriveInOrderAndARepeatIsStoredOnce) {
  auto bob = peer("bob");
  for (const char* id : {"o1", "o2", "o3"}) bob->send(chatMessage(jid("alice"), id, std::string("offline ") + id));
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  signIn();
  ASSERT_TRUE(waitFor([] { return row("o3").has_value(); })) << server.logTail();
  // The same id again, as a resend would bring it.
  bob->send(chatMessage(jid("alice"), "o2", "offline o2"));
  ASSERT_TRUE(waitFor([&] { return bob->all(receiptOf("delivered", "o2")).size() == 2; })) << bob->dump();

  const double t1 = row("o1")->messageTime, t2 = row("o2")->messageTime, t3 = row("o3")->messageTime;
  EXPECT_LE(t1, t2);
  EXPECT_LE(t2, t3);
  auto db = QorDatabaseController::getDatabaseInstance();
  EXPECT_EQ(db->objects<Message>(database::Query("\"messageID\" = ?1", {"o2"})).size(), 1u);
  auto chat = QorDatabaseController::shared().recentManager().getRecent(jid("bob"));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->unreadMessageCount, 3) << "three messages, the repeat not counted";
  EXPECT_EQ(chat->lastMessageId, "o3");
}

TEST_F(ReceiveThroughServer, CarbonsFromTheUsersSecondResource) {
  signIn();
  auto bob = peer("bob");
  auto web = peer("alice", "web", true);
  web->send(chatMessage(jid("bob"), "s1", "from the web"));
  ASSERT_TRUE(waitFor([] { return row("s1").has_value(); })) << server.logTail();
  auto sent = row("s1");
  EXPECT_EQ(sent->chatUserJid, jid("bob"));
  EXPECT_EQ(sent->senderJid, jid("alice"));
  EXPECT_TRUE(sent->isOutgoing);
  EXPECT_EQ(sent->msgStatus, 2);
  EXPECT_FALSE(owed("s1"));

  // A message bob sends to the web resource reaches the library as a received carbon.
  bob->send(chatMessage(jid("alice") + "/web", "c1", "to the web"));
  ASSERT_TRUE(waitFor([] { return row("c1").has_value(); })) << server.logTail();
  auto copy = row("c1");
  EXPECT_EQ(copy->chatUserJid, jid("bob"));
  EXPECT_FALSE(copy->isOutgoing);
  // Stored as acknowledged; the server's confirmation of the library's delivered receipt moves it
  // to delivered, which may already have happened by the time the row is read.
  EXPECT_TRUE(copy->msgStatus == 2 || copy->msgStatus == 3) << copy->msgStatus;
  EXPECT_TRUE(waitFor([] { return owed("c1").has_value(); })) << "the copy of bob's message is owed a receipt";
  ASSERT_NE(awaitFrom(*bob, receiptOf("delivered", "c1")), nullptr) << bob->dump();
  EXPECT_TRUE(waitFor([] { return row("c1") && row("c1")->msgStatus == 3; })) << "delivered once confirmed";
  EXPECT_EQ(bob->find(receiptOf("delivered", "s1")), nullptr) << "no receipt for the user's own message";
}

TEST_F(ReceiveThroughServer, GroupMessagesAndTheGroupsAcknowledgement) {
  server.createGroup("crew", "bob", {"alice", "carol"}, "Crew");
  signIn();
  const std::string group = storeCrew();
  auto bob = peer("bob");

  bob->send("<message xmlns='jabber:client' type='normal' to='" + group +
            "' id='g1'><subject>text</subject><body>" + body("g1", "hi crew") + "</body></message>");
  const XmlElement* receipt = awaitFrom(*bob, receiptOf("delivered", "g1"));
  ASSERT_NE(receipt, nullptr) << bob->dump() << server.logTail();
  EXPECT_EQ(receipt->child("delivered")->attributeValue("group_id"), "crew");
  auto stored = row("g1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->chatUserJid, group);
  EXPECT_EQ(stored->senderJid, jid("bob"));

  // alice's own group message: the server's acknowledgement names the group and reaches every
  // member's receipt row.
  std::optional<ChatMessage> mine;
  QorMessenger::sendTextMessage(group, "mine", std::nullopt, std::nullopt,
                                [&](bool, std::optional<QorError>, std::optional<ChatMessage> m) { mine = m; });
  ASSERT_TRUE(mine);
  const std::string id = mine->messageId;
  ASSERT_TRUE(waitFor([&] {
    auto db = QorDatabaseController::getDatabaseInstance();
    const auto rows = db->objects<Receipt>(database::Query("\"messageId\" = ?1", {id}));
    return rows.size() == 2 && std::all_of(rows.begin(), rows.end(), [](const Receipt& r) {
             return r.acknowledgeTime > 0;
           });
  })) << server.logTail();
  EXPECT_TRUE(waitFor([&] { return row(id)->msgStatus == 2; }));
}

TEST_F(ReceiveThroughServer, AForgedStatusReportFromAThirdUserChangesNothing) {
  signIn();
  auto bob = peer("bob");
  auto carol = peer("carol");
  std::optional<ChatMessage> sent;
  QorMessenger::sendTextMessage(jid("bob"), "for bob", std::nullopt, std::nullopt,
                                [&](bool, std::optional<QorError>, std::optional<ChatMessage> m) { sent = m; });
  ASSERT_TRUE(sent);
  const std::string id = sent->messageId;
  ASSERT_TRUE(waitFor([&] { return row(id)->msgStatus == 2; })) << "the server's acknowledgement";

  carol->send("<message type='chat' to='" + jid("alice") + "' id='x1'><seen xmlns='urn:xmpp:receipts' id='" + id +
              "'/></message>");
  ASSERT_TRUE(waitFor([&] {
    const auto calls = forwarder->calls();
    return std::find(calls.begin(), calls.end(), "sentStatusDropped " + id + " 4") != calls.end();
  })) << server.logTail();
  EXPECT_EQ(row(id)->msgStatus, 2);

  bob->send("<message type='chat' to='" + jid("alice") + "' id='x2'><seen xmlns='urn:xmpp:receipts' id='" + id +
            "'/></message>");
  EXPECT_TRUE(waitFor([&] { return row(id)->msgStatus == 4; })) << "the peer's own report applies";
}

}  // namespace
