// Inbound events through the chat facade against the local back end: the library signs in as
// alice with a recording host; plain libstrophe clients are bob, carol and alice's other device.
// What alice's host hears of received messages, of the status of what she sent, of recalls
// (forged ones included), of clears and deletions made on her other device, and the automatic
// download of a received image from the REST double.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <any>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "database/qor_database_controller.h"
#include "database/receipts_manager.h"
#include "database/stored_rows.h"
#include "integration/devserver/strophe_client.h"
#include "integration/messaging/messaging_server_fixture.h"
#include "messaging/message_pipeline.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"
#include "quorvane/media_manager.h"
#include "quorvane/qor_defaults.h"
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
 public:
  explicit InboundThroughServer(bool withRest = false) : MessagingServerTest(withRest) {}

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
  static bool isDeleted(const std::string& id) {
    auto db = QorDatabaseController::getDatabaseInstance();
    auto row = db ? db->object<Message>(id) : std::nullopt;
    return row && row->isDeleted;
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

// The receiving side of the same: with bob's chat open in alice's host, bob's next text comes back
// to him delivered and then seen, with no receipt sent by hand; a text that came while the chat
// was closed stays delivered.
TEST_F(InboundThroughServer, WithTheChatOpenTheNextTextReachesSeen) {
  signInAlice();
  auto bob = peer("bob");
  const auto owed = [] {
    std::map<std::string, MessageStatus> rows;
    for (const auto& r : QorDatabaseController::shared().receiptsManager().getAllOfflineReceipts())
      rows[r.messageId] = r.status;
    return rows;
  };
  bob->send(chatMessage(jid("alice"), "closed1", "while the chat is closed"));
  ASSERT_TRUE(waitFor([&] { return bob->find(receiptOf("delivered", "closed1")) != nullptr; })) << bob->dump();
  // The server confirmed the delivered receipt: opening the chat now owes it nothing more.
  ASSERT_TRUE(waitFor([&] { return owed()["closed1"] == MessageStatus::delivered; })) << server.logTail();

  ChatManager::setOnGoingChatUser(jid("bob"));
  bob->send(chatMessage(jid("alice"), "open1", "with the chat open"));
  ASSERT_TRUE(waitFor([&] { return bob->find(receiptOf("seen", "open1")) != nullptr; })) << bob->dump();
  EXPECT_NE(bob->find(receiptOf("delivered", "open1")), nullptr);
  // The seen receipt confirmed: nothing is owed for it any more.
  ASSERT_TRUE(waitFor([&] { return owed().count("open1") == 0; })) << server.logTail();
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  EXPECT_EQ(bob->find(receiptOf("seen", "closed1")), nullptr);
  EXPECT_EQ(owed(), (std::map<std::string, MessageStatus>{{"closed1", MessageStatus::delivered}}));
  EXPECT_TRUE(heard("received open1 " + jid("bob")));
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
  // One report each (lines are matched whole: a hex id may itself hold " 3").
  const auto lines = events->lines();
  for (const auto& id : ids)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), status(id, jid("bob"), MessageStatus::delivered)), 1) << id;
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
  // Whole lines only: the host heard of the message's acknowledgement and nothing else of it.
  std::vector<std::string> aboutMine;
  for (const auto& l : lines)
    if (l.find(id) != std::string::npos) aboutMine.push_back(l);
  EXPECT_EQ(aboutMine, std::vector<std::string>{status(id, jid("bob"), MessageStatus::acknowledge)});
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
  // The group service's events of the group's creation, kept offline for alice, may still be
  // handled while the flag is set (a slow machine) and notify too: only the group's messages from
  // its members are counted here.
  std::vector<std::string> fromMembers;
  for (const auto& line : notifications->copy())
    if (line.rfind(group + " ", 0) != 0) fromMembers.push_back(line);
  EXPECT_EQ(fromMembers, std::vector<std::string>{jid("bob") + " g1 " + group});
  for (const auto& line : events->lines()) EXPECT_EQ(line.find("received " + mine), std::string::npos) << line;
}

// Another device of the user running a third-party client (tests/support/slixmpp_peer.py, with
// carbons enabled), told what to send one JSON line at a time; its replies come back one line
// each in a file.
class SlixmppDevice {
 public:
  SlixmppDevice(qortest::DevServer& server, const std::string& fullJid)
      : child_({"/usr/bin/python3", QOR_SOURCE_DIR "/tests/support/slixmpp_peer.py", (dir_ / "replies").string(),
                fullJid, qortest::makeLoginRecord("secret", qortest::kServerTestKeyMaterial, qortest::kServerTestIV),
                "127.0.0.1", std::to_string(server.port()), server.caFile().string()},
               dir_ / "log", {}, {}, /*holdStdin=*/true) {}
  ~SlixmppDevice() {
    child_.write(R"({"op": "close"})" "\n");
    child_.stop();
  }
  // Waits for the reply line; false (with the client's log) when it does not come.
  bool replied(const std::string& line) {
    return qortest::waitUntil([&] {
      std::ifstream in(dir_ / "replies");
      for (std::string l; std::getline(in, l);)
        if (l == line) return true;
      return false;
    }, std::chrono::seconds(20));
  }
  bool send(const std::string& to, const std::string& id, const std::string& body) {
    return child_.write(nlohmann::json{{"op", "send"}, {"to", to}, {"id", id}, {"body", body}}.dump() + "\n") &&
           replied("sent " + id);
  }
  std::string log() const {
    std::ifstream in(dir_ / "log");
    std::string replies, text((std::istreambuf_iterator<char>(in)), {});
    std::ifstream r(dir_ / "replies");
    replies.assign(std::istreambuf_iterator<char>(r), {});
    return "replies:\n" + replies + "log:\n" + (text.size() > 4000 ? text.substr(text.size() - 4000) : text);
  }

 private:
  qortest::TempDir dir_;
  qortest::ChildProcess child_;
};

// Carbons from the user's other device, a third-party client: the host hears each under the chat
// it is stored in (bob's), for a copy of what the user sent there as for a copy of what bob sent
// it.
TEST_F(InboundThroughServer, CarbonsFromAnotherClientOfTheUserNameTheChat) {
  signInAlice();
  auto bob = peer("bob");
  SlixmppDevice laptop(server, jid("alice") + "/Laptop-slix0001");
  ASSERT_TRUE(laptop.replied("ready")) << laptop.log() << server.logTail();

  ASSERT_TRUE(laptop.send(jid("bob"), "x1", body("x1", "sent from the laptop"))) << laptop.log();
  ASSERT_TRUE(heard("received x1 " + jid("bob"))) << laptop.log() << server.logTail();
  const auto sent = ChatManager::getMessageOfId("x1");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->chatUserJid, jid("bob"));
  EXPECT_TRUE(sent->isMessageSentByMe);
  EXPECT_TRUE(sent->isCarbonMessage);

  bob->send(chatMessage(jid("alice") + "/Laptop-slix0001", "x2", "to the laptop"));
  ASSERT_TRUE(heard("received x2 " + jid("bob"))) << server.logTail();
  const auto copy = ChatManager::getMessageOfId("x2");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->chatUserJid, jid("bob"));
  EXPECT_FALSE(copy->isMessageSentByMe);
  for (const auto& line : events->lines()) EXPECT_EQ(line.find(" " + jid("alice")), std::string::npos) << line;
  for (const auto& e : events->events()) EXPECT_TRUE(e.onMain) << e.line;
}

TEST_F(InboundThroughServer, ClearAndDeleteOnTheUsersOtherDeviceReachThisDevicesHost) {
  signInAlice();
  auto bob = peer("bob");
  bob->send(chatMessage(jid("alice"), "k1", "first"));
  bob->send(chatMessage(jid("alice"), "k2", "second"));
  ASSERT_TRUE(heard("received k2 " + jid("bob"))) << server.logTail();
  auto laptop = peer("alice", "Laptop-test0002");
  laptop->send("<iq type='set' id='del1'><query xmlns='jabber:iq:user_activities' type='delete_message' "
               "status='delete_message' message_ids='k1' chat_type='chat' to_user='" +
               jid("bob") + "'/></iq>");
  ASSERT_TRUE(heard("clearedOrDeleted k1")) << server.logTail();
  EXPECT_TRUE(isDeleted("k1"));
  EXPECT_FALSE(isDeleted("k2"));

  laptop->send("<iq type='set' id='clr1'><query xmlns='jabber:iq:user_activities' type='clear_message' "
               "status='clear_message' remove_user='bob' chat_type='chat' favourite='true' delete_type='1' "
               "last_msg_id=''/></iq>");
  ASSERT_TRUE(heard("cleared " + jid("bob") + " 1")) << server.logTail();
  EXPECT_TRUE(isDeleted("k2"));
  for (const auto& e : events->events()) EXPECT_TRUE(e.onMain) << e.line;
}

// The downloader's reports to the media delegate (the messaging engine's part once it is built).
class DownloadReports : public QorMediaDelegate {
 public:
  void uploadingProgress(float, const std::shared_ptr<ChatMessage>&) override {}
  void uploadSucceeded(const std::shared_ptr<ChatMessage>&, const std::map<std::string, std::any>&) override {}
  void uploadWithError(const std::string&, const std::string&) override {}
  void downloadingProgress(float, const std::shared_ptr<ChatMessage>&) override {}
  void downloadSucceeded(const std::shared_ptr<ChatMessage>& m, const std::string& path, const std::string&) override {
    std::lock_guard lock(mutex);
    fetched[m->messageId] = path;
  }
  void downloadWithError(const std::string& error, const std::string& id, int) override {
    std::lock_guard lock(mutex);
    failed.push_back(id + " " + error);
  }
  std::map<std::string, std::string> copyFetched() {
    std::lock_guard lock(mutex);
    return fetched;
  }
  std::mutex mutex;
  std::map<std::string, std::string> fetched;
  std::vector<std::string> failed;
};

class InboundMediaThroughServer : public InboundThroughServer {
 public:
  InboundMediaThroughServer() : InboundThroughServer(/*withRest=*/true) {}

 protected:
  void SetUp() override {
    InboundThroughServer::SetUp();
    // The shared messenger installs its own media delegate when it is made: make it first, so
    // the recorder below replaces it for this test, not the other way round.
    QorMessenger::shared();
    previous = MediaManager::shared().qorMediaDelegate();
    MediaManager::shared().setQorMediaDelegate(downloads);
  }
  void TearDown() override {
    MediaManager::shared().setQorMediaDelegate(previous);
    QorDefaults::setAutoDownloadEnable(false);
    InboundThroughServer::TearDown();
  }
  nlohmann::json control(const std::string& method, const std::string& path, const std::string& body = "{}") {
    const auto a = qortest::httpRequest(method, server.controlUrl() + path, body);
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    return nlohmann::json::parse(a.body, nullptr, false);
  }
  std::shared_ptr<DownloadReports> downloads = std::make_shared<DownloadReports>();
  std::shared_ptr<QorMediaDelegate> previous;
};

TEST_F(InboundMediaThroughServer, AReceivedImageIsFetchedWithoutARequestWhenAllowedOnThePathsKind) {
  signInAlice();
  QorDefaults::setBaseURL(server.restBaseUrl());
  QorDefaults::setWebCAFile(server.caFile().string());
  QorDefaults::setAuthtoken(control("POST", "/control/users/alice/token")["token"].get<std::string>());
  QorDefaults::setAutoDownloadEnable(true);
  QorDefaults::setAutoDownloadWifi({{"photo", true}});  // the fixture's path is Wi-Fi
  QorDefaults::setAutoDownloadMobile({{"documents", true}});
  const std::string token =
      control("POST", "/control/media",
              nlohmann::json{{"owner", "bob"}, {"fileName", "a.jpg"}, {"contentType", "image/jpeg"}, {"base64", "aGVsbG8="}}
                  .dump())["fileToken"];
  const auto mediaStanza = [&](const std::string& id, const std::string& kind, const std::string& name) {
    const std::string json = R"({"message_type":")" + kind + R"(","nickName":"B","media":{"file_size":5,"file_url":")" +
                             token + R"(","fileName":")" + name + R"("}})";
    return "<message type='chat' to='" + jid("alice") + "' id='" + id + "'><chatcontent xmlns='urn:xmpp:content' "
           "message_type='" + kind + "'/><body>" +
           *MessagePipeline::encipher(MessagePipeline::percentEncodeContent(json), id) + "</body></message>";
  };
  auto bob = peer("bob");
  // A document is allowed on mobile data only: this Wi-Fi path leaves it alone.
  bob->send(mediaStanza("doc1", "file", "a.pdf"));
  bob->send(mediaStanza("img1", "image", "a.jpg"));
  ASSERT_TRUE(heard("received img1 " + jid("bob"))) << server.logTail();
  ASSERT_TRUE(waitFor([&] { return downloads->copyFetched().count("img1") == 1; })) << server.logTail();
  const auto path = downloads->copyFetched().at("img1");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "hello");
  EXPECT_EQ(downloads->copyFetched().count("doc1"), 0u);
  EXPECT_EQ(ChatManager::getMessageOfId("doc1")->mediaChatMessage->mediaDownloadStatus,
            MediaDownloadStatus::not_downloaded);
}

}  // namespace
