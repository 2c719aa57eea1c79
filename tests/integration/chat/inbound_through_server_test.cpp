// Inbound events through the chat facade against the local back end: the library signs in as
// alice with a recording host; plain libstrophe clients are bob and carol. What alice's host hears
// of received messages, of the status of what she sent, and of recalls, forged ones included.
#include <gtest/gtest.h>

#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "integration/devserver/strophe_client.h"
#include "integration/messaging/messaging_server_fixture.h"
#include "messaging/message_pipeline.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_messenger.h"
#include "support/message_events_recorder.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using qortest::StropheClient;

class NotificationsAsked : public LocalNotificationDelegate {
 public:
  void showOrUpdateOrCancelNotification(const std::string& jid, const ChatMessage& m, const std::string& group) override {
    std::lock_guard lock(mutex);
    lines.push_back(jid + " " + m.messageId + " " + (group.empty() ? "-" : group));
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class InboundThroughServer : public qortest::MessagingServerTest {
 protected:
  void SetUp() override {
    MessagingServerTest::SetUp();
    ChatManager::shared().setMessageEventsDelegate(events);
    ChatManager::shared().setLocalNotificationDelegate(notifications);
    ChatManager::setOnGoingChatUser("");
  }
  void TearDown() override {
    ChatManager::shared().setMessageEventsDelegate(nullptr);
    ChatManager::shared().setLocalNotificationDelegate(nullptr);
    ChatManager::setOnGoingChatUser("");
    MessagingServerTest::TearDown();
  }
  bool heard(const std::string& line) {
    return waitFor([&] {
      const auto lines = events->lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  std::string sendText(const std::string& to, const std::string& text) {
    std::optional<ChatMessage> sent;
    QorMessenger::sendTextMessage(to, text, std::nullopt, std::nullopt,
                                  [&](bool, std::optional<QorError>, std::optional<ChatMessage> m) { sent = m; });
    EXPECT_TRUE(sent);
    return sent ? sent->messageId : "";
  }
  static int statusOf(const std::string& id) {
    auto m = ChatManager::getMessageOfId(id);
    return m ? toRaw(m->messageStatus) : -1;
  }
  static std::string status(const std::string& id, const std::string& chat, MessageStatus s) {
    return "status " + id + " " + chat + " " + std::to_string(toRaw(s));
  }

  std::shared_ptr<qortest::MessageEventsRecorder> events = std::make_shared<qortest::MessageEventsRecorder>();
  std::shared_ptr<NotificationsAsked> notifications = std::make_shared<NotificationsAsked>();
};

TEST_F(InboundThroughServer, ATextWithTheChatClosedNotifiesReachesTheHostAndAddsTheSeparator) {
  signInAlice();
  auto bob = peer("bob");
  bob->send(chatMessage(jid("alice"), "r1", "hello alice"));
  ASSERT_TRUE(heard("received r1 " + jid("bob"))) << server.logTail();
  EXPECT_EQ(notifications->copy(), std::vector<std::string>{jid("bob") + " r1 -"});
  EXPECT_TRUE(ChatManager::checkUnreadNotificationMessage(jid("bob")));
  ASSERT_TRUE(waitFor([&] { return bob->find(receiptOf("delivered", "r1")) != nullptr; })) << bob->dump();
  for (const auto& e : events->events()) EXPECT_TRUE(e.onMain) << e.line;
}

TEST_F(InboundThroughServer, AcknowledgedThenDeliveredThenSeenInTheOpenChat) {
  signInAlice();
  auto bob = peer("bob");
  const std::string id = sendText(jid("bob"), "are you there?");
  ASSERT_TRUE(heard(status(id, jid("bob"), MessageStatus::acknowledge))) << server.logTail();
  bob->send("<message type='chat' to='" + jid("alice") + "' id='d1'><delivered xmlns='urn:xmpp:receipts' id='" + id +
            "'/></message>");
  ASSERT_TRUE(heard(status(id, jid("bob"), MessageStatus::delivered))) << server.logTail();
  bob->send("<message type='chat' to='" + jid("alice") + "' id='s1'><seen xmlns='urn:xmpp:receipts' id='" + id +
            "'/></message>");
  ASSERT_TRUE(heard(status(id, jid("bob"), MessageStatus::seen)));
  EXPECT_EQ(statusOf(id), 4);
}

TEST_F(InboundThroughServer, FiveTextsToAnOfflinePeerOneDeliveredReceiptMovesAll) {
  signInAlice();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(sendText(jid("bob"), "text " + std::to_string(i)));
  ASSERT_TRUE(waitFor([&] { return statusOf(ids.back()) == 2 && statusOf(ids.front()) == 2; })) << server.logTail();
  auto bob = peer("bob");  // logs in and gets the five from the server's store
  ASSERT_TRUE(waitFor([&] { return bob->find([&](const XmlElement& s) { return s.attributeValue("id") == ids.back(); }); }))
      << bob->dump();
  bob->send("<message type='chat' to='" + jid("alice") + "' id='d5'><delivered xmlns='urn:xmpp:receipts' id='" +
            ids.back() + "'/></message>");
  for (const auto& id : ids) EXPECT_TRUE(heard(status(id, jid("bob"), MessageStatus::delivered))) << id;
  for (const auto& id : ids) EXPECT_EQ(statusOf(id), 3) << id;
  int reports = 0;
  for (const auto& line : events->lines())
    if (line.find(" 3") == line.size() - 2 && line.rfind("status ", 0) == 0) ++reports;
  EXPECT_EQ(reports, 5);
}

TEST_F(InboundThroughServer, AForgedSeenReportAndAForgedRecallChangeNothing) {
  signInAlice();
  auto bob = peer("bob");
  auto carol = peer("carol");
  const std::string id = sendText(jid("bob"), "for bob only");
  ASSERT_TRUE(heard(status(id, jid("bob"), MessageStatus::acknowledge)));
  bob->send(chatMessage(jid("alice"), "b1", "bob's own words"));
  ASSERT_TRUE(heard("received b1 " + jid("bob")));

  carol->send("<message type='chat' to='" + jid("alice") + "' id='x1'><seen xmlns='urn:xmpp:receipts' id='" + id +
              "'/></message>");
  carol->send("<message type='chat' to='" + jid("alice") + "' id='x2'><recall xmlns='urn:xmpp:receipts' id='b1," +
              id + "'/></message>");
  // Bob's real recall of his own message comes after the forged ones: once it is heard, the
  // forged ones have been handled.
  bob->send("<message type='chat' to='" + jid("alice") + "' id='x3'><recall xmlns='urn:xmpp:receipts' id='b1'/></message>");
  ASSERT_TRUE(heard("deletedForEveryone b1")) << server.logTail();
  const auto lines = events->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "deletedForEveryone b1"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(id) != std::string::npos && l.find(" 4") != std::string::npos; }),
            0);
  EXPECT_EQ(statusOf(id), 2);
  EXPECT_FALSE(ChatManager::getMessageOfId(id)->isMessageRecalled);
  EXPECT_TRUE(ChatManager::getMessageOfId("b1")->isMessageRecalled);
}

TEST_F(InboundThroughServer, AGroupMessageNotifiesWhileSuspendedAndTheOwnEchoIsNeverReceived) {
  server.createGroup("crew", "bob", {"alice", "carol"}, "Crew");
  signInAlice();
  const std::string group = storeCrew();
  auto bob = peer("bob");
  const std::string mine = sendText(group, "mine");
  ASSERT_TRUE(waitFor([&] { return ChatManager::getAcknowlegementTimeForGroup(mine) > 0; })) << server.logTail();

  ChatManager::setIsConnectionSuspended(true);  // the stream stays up; only the flag is read here
  bob->send("<message xmlns='jabber:client' type='normal' to='" + group + "' id='g1'><subject>text</subject><body>" +
            body("g1", "hi crew") + "</body></message>");
  ASSERT_TRUE(heard("received g1 " + jid("bob"))) << server.logTail();
  ChatManager::setIsConnectionSuspended(false);
  EXPECT_EQ(notifications->copy(), std::vector<std::string>{jid("bob") + " g1 " + group});
  for (const auto& line : events->lines()) EXPECT_EQ(line.find("received " + mine), std::string::npos) << line;
}

}  // namespace
