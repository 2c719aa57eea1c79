// NotificationMessageSupport through the real core controller against the local back end: the
// delivered-status request lists the messages waiting for alice (seeded into the double's archive
// with enciphered bodies), each is stored by the push processing, the earlier ones are announced
// as local notifications and the handler gets the last one's texts; a recall push then marks a
// stored message recalled.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>

#include "integration/chat/chat_server_fixture.h"
#include "chat/qor_core_controller.h"
#include "database/qor_database_controller.h"
#include "messaging/message_pipeline.h"
#include "quorvane/chat_manager.h"
#include "quorvane/group_manager.h"
#include "quorvane/host.h"
#include "quorvane/notification_extension.h"
#include "quorvane/qor_defaults.h"
#include "support/extension_host_doubles.h"

namespace {
using namespace quorvane;
using Json = nlohmann::json;
using qortest::HandlerCalls;
using qortest::pushContent;

class ChatPushServerTest : public chattest::ChatServerTest {
 protected:
  void SetUp() override {
    ChatServerTest::SetUp();
    signIn();
    // The core objects, as the start-up (ChatSDK's buildAndInitialize) makes them.
    QorCoreController::shared();
    QorDefaults::setNotificationPopUPEnable(true);
    QorHost::setLocalNotificationPresenter([seen = seen](const QorLocalNotification& n) {
      std::lock_guard lock(seen->mutex);
      seen->announced.push_back(n.identifier + " " + n.body);
    });
  }
  void TearDown() override {
    QorHost::setLocalNotificationPresenter(nullptr);
    ChatServerTest::TearDown();
  }

  static std::string body(const std::string& id, const std::string& text) {
    const std::string json = R"({"message":")" + text + R"(","message_type":"text","nickName":"Bob"})";
    return *MessagePipeline::encipher(MessagePipeline::percentEncodeContent(json), id);
  }
  // Rows the double's archive holds for alice after every earlier one; the request lists only them.
  void seed(const Json& rows) {
    QorDefaults::setLastMessageTime(std::to_string(clock));
    Json out = Json::array();
    for (auto row : rows) {
      row["timestamp"] = ++clock;
      out.push_back(row);
    }
    ASSERT_EQ(qortest::httpRequest("POST", server.controlUrl() + "/control/messages", Json{{"rows", out}}.dump()).status,
              200);
  }
  std::shared_ptr<HandlerCalls> push(const Json& userInfo) {
    auto calls = std::make_shared<HandlerCalls>();
    NotificationMessageSupport::shared().didReceiveNotificationRequest(pushContent(userInfo), calls->handler(calls));
    EXPECT_TRUE(until([&] { return calls->count() > 0; }, std::chrono::seconds(60)));
    platform::MainLoop::runUntilIdle();
    return calls;
  }
  std::vector<std::string> announced() {
    std::lock_guard lock(seen->mutex);
    return std::exchange(seen->announced, {});
  }
  std::string jid(const std::string& user) { return user + "@" + server.domain(); }

  std::int64_t clock =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> announced;  // guarded by mutex
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

TEST_F(ChatPushServerTest, ThreeWaitingTextsStoredTwoAnnouncedTheLastShown) {
  seed(Json::array({{{"id", "t1"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", body("t1", "first")}},
                    {{"id", "t2"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", body("t2", "second")}},
                    {{"id", "t3"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", body("t3", "third")}}}));
  const auto calls = push({{"type", "chat"}, {"message_id", "t3"}, {"from_user", jid("bob")}});
  {
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->calls, 1);
    ASSERT_TRUE(calls->got);
    EXPECT_EQ(calls->got->title, "Bob");
    EXPECT_EQ(calls->got->body, "third");
    EXPECT_EQ(calls->got->threadIdentifier, jid("bob"));
    EXPECT_EQ(calls->got->sound, "default");
  }
  for (const char* id : {"t1", "t2", "t3"}) EXPECT_TRUE(ChatManager::getMessageOfId(id)) << id;
  EXPECT_EQ(announced(), (std::vector<std::string>{"t1 first", "t2 second"}));

  // The same push handed in again: the server lists nothing more, so the push comes back as it
  // arrived and nothing is announced or stored twice.
  const auto again = push({{"type", "chat"}, {"message_id", "t3"}, {"from_user", jid("bob")}});
  {
    std::lock_guard lock(again->mutex);
    ASSERT_TRUE(again->got);
    EXPECT_EQ(again->got->body, "pushed body");
  }
  EXPECT_TRUE(announced().empty());

  // Bob recalls the first: the message is marked recalled and the content says so.
  const auto recall = push({{"type", "recall"}, {"message_id", "t1"}, {"from_user", jid("bob")}});
  {
    std::lock_guard lock(recall->mutex);
    ASSERT_TRUE(recall->got);
    EXPECT_EQ(recall->got->title, "Bob");
    EXPECT_EQ(recall->got->body, "This message was deleted");
    EXPECT_EQ(recall->got->threadIdentifier, jid("bob"));
  }
  const auto recalled = ChatManager::getMessageOfId("t1");
  ASSERT_TRUE(recalled);
  EXPECT_TRUE(recalled->isMessageRecalled);

  // A recall that recalls nothing, of another sender's message or of an id not stored: nothing
  // says a message was deleted; the push comes back as it arrived.
  for (const auto& [id, from] : {std::pair{"t2", "carol"}, std::pair{"nothing-here", "bob"}}) {
    SCOPED_TRACE(id);
    const auto none = push({{"type", "recall"}, {"message_id", id}, {"from_user", jid(from)}});
    std::lock_guard lock(none->mutex);
    EXPECT_EQ(none->calls, 1);
    ASSERT_TRUE(none->got);
    EXPECT_EQ(none->got->body, "pushed body");
    EXPECT_EQ(none->got->title, "pushed title");
  }
  EXPECT_FALSE(ChatManager::getMessageOfId("t2")->isMessageRecalled);
}

// The server lists a message the device already holds again (a retried delivery): it is stored
// once and shown once. As the last of a batch the push comes back as it arrived; before a new
// message it is not announced, and the new one is shown.
TEST_F(ChatPushServerTest, AMessageListedAgainIsNotShownAgain) {
  const Json t1 = {{"id", "t1"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", body("t1", "first")}};
  const Json t2 = {{"id", "t2"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", body("t2", "second")}};
  // Each push names a message of its own ("wake-N"): the double marks the pushed id delivered and
  // lists it no more, so a push naming t1 would keep t1 from being listed again.
  auto userInfo = [&](const char* id) { return Json{{"type", "chat"}, {"message_id", id}, {"from_user", jid("bob")}}; };
  seed(Json::array({t1}));
  {
    const auto first = push(userInfo("wake-1"));
    std::lock_guard lock(first->mutex);
    ASSERT_TRUE(first->got);
    EXPECT_EQ(first->got->body, "first");
  }

  seed(Json::array({t1}));
  {
    const auto again = push(userInfo("wake-2"));
    std::lock_guard lock(again->mutex);
    EXPECT_EQ(again->calls, 1);
    ASSERT_TRUE(again->got);
    EXPECT_EQ(again->got->body, "pushed body") << "a stored message was shown again";
    EXPECT_EQ(again->got->title, "pushed title");
  }
  EXPECT_TRUE(announced().empty());

  seed(Json::array({t1, t2}));
  {
    const auto withNew = push(userInfo("wake-3"));
    std::lock_guard lock(withNew->mutex);
    ASSERT_TRUE(withNew->got);
    EXPECT_EQ(withNew->got->body, "second");
  }
  EXPECT_TRUE(announced().empty()) << "the message listed again was announced";
  EXPECT_EQ(ChatManager::getMessageOfId("t1")->messageTextContent, "first");
}

TEST_F(ChatPushServerTest, GroupMessageNamesSenderAndGroup) {
  ASSERT_EQ(qortest::httpRequest("POST", server.controlUrl() + "/control/groups",
                                 Json{{"id", "team"}, {"owner", "bob"}, {"name", "Team"}, {"members", {"alice"}}}.dump())
                .status,
            200);
  const std::string team = "team@mix." + server.domain();
  GroupManager::shared().getGroups(true, [](bool, auto, auto) {});
  ASSERT_TRUE(until([&] {
    const auto row = QorDatabaseController::shared().rosterManager().getContact(team);
    return row && row->name == "Team";
  }));
  struct Case {
    std::string name;
    Json row;
    Json push;
    std::string title, body, thread;
    std::optional<std::string> sound;
  };
  const std::vector<Case> cases = {
      {"groupMessage",
       {{"id", "g1"}, {"from", jid("bob")}, {"to", team}, {"body", body("g1", "to all")}},
       {{"type", "chat"}, {"message_id", "g1"}, {"from_user", jid("bob")}, {"group_id", "team"}},
       "Bob @ Team", "to all", team, "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed(Json::array({c.row}));
    const auto calls = push(c.push);
    std::lock_guard lock(calls->mutex);
    ASSERT_TRUE(calls->got);
    EXPECT_EQ(calls->got->title, c.title);
    EXPECT_EQ(calls->got->body, c.body);
    EXPECT_EQ(calls->got->threadIdentifier, c.thread);
    EXPECT_EQ(calls->got->sound, c.sound);
  }
}

}  // namespace
