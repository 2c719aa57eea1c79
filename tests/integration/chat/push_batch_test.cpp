// A chat push batch against the local back end: the delivered-status request lists the messages
// waiting for alice (seeded into the double's archive), each record goes to the push processing
// in order, the completion runs once for the batch's last record, and the earlier records' stored
// messages are announced unless suppressed. The push processing answers through its test hook.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <any>
#include <chrono>
#include <mutex>

#include "chat/push_seams.h"
#include "chat/qor_core_controller.h"
#include "chat_server_fixture.h"
#include "contacts/roster_manager.h"
#include "database/qor_database_controller.h"
#include "quorvane/group_manager.h"
#include "quorvane/host.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
using Json = nlohmann::json;

struct Completion {
  std::vector<std::string> texts;  // the four texts, joined with "|"
  int calls = 0;
};

class PushBatchTest : public chattest::ChatServerTest {
 protected:
  void SetUp() override {
    ChatServerTest::SetUp();
    signIn();
    QorDefaults::setNotificationPopUPEnable(true);
    // The hooks hold what they record: a batch still being processed on another thread when the
    // test ends may call them after tear-down removed them.
    QorHost::setLocalNotificationPresenter([seen = seen](const QorLocalNotification& n) {
      std::lock_guard lock(seen->mutex);
      seen->announced.push_back(n.identifier);
    });
    pushseams::setProcessPushPayloadForTesting([seen = seen](const AnyDict& push, bool isGroup,
                                                             pushseams::NotifyOrComplete done) {
      const std::string id = std::any_cast<std::string>(push.at("message_id"));
      {
        std::lock_guard lock(seen->mutex);
        seen->handed.push_back(id + (isGroup ? " group " + std::any_cast<std::string>(push.at("group_id")) : "") +
                         (std::any_cast<bool>(push.at("is_carbon")) ? " carbon" : "") +
                         (push.count("profile_details") ? " profile" : ""));
      }
      pushseams::PushRecordResult result;
      result.firstText = "first " + id;
      result.secondText = "second " + id;
      result.suppress = id.find("quiet") != std::string::npos;
      ChatMessage message;
      message.messageId = id;
      message.senderUserJid = std::any_cast<std::string>(push.at("from_user"));
      message.chatUserJid = message.senderUserJid;
      message.messageTextContent = "hi";
      message.isMessageSentByMe = false;
      result.message = message;
      done(result);
    });
  }
  void TearDown() override {
    pushseams::setProcessPushPayloadForTesting(nullptr);
    QorHost::setLocalNotificationPresenter(nullptr);
    ChatServerTest::TearDown();
  }

  // Seeds rows into the archive after every earlier one, and makes the request list only them.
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
  Completion run(const std::string& payload) {
    auto done = std::make_shared<Completion>();
    auto guard = std::make_shared<std::mutex>();
    QorCoreController::shared().processPushMessage(
        payload, [done, guard](std::string a, std::string b, std::string c, std::string d) {
          std::lock_guard lock(*guard);
          done->texts.push_back(a + "|" + b + "|" + c + "|" + d);
          ++done->calls;
        });
    EXPECT_TRUE(until([&] {
      std::lock_guard lock(*guard);
      return done->calls > 0;
    }));
    // Nothing more arrives once the main queue has drained.
    platform::MainLoop::runUntilIdle();
    std::lock_guard lock(*guard);
    return *done;
  }
  std::vector<std::string> take(std::vector<std::string>& list) {
    std::lock_guard lock(mutex);
    return std::exchange(list, {});
  }
  std::string jid(const std::string& user) { return user + "@" + server.domain(); }

  std::int64_t clock =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> handed;     // guarded by mutex
    std::vector<std::string> announced;  // guarded by mutex
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::mutex& mutex = seen->mutex;
  std::vector<std::string>& handed = seen->handed;
  std::vector<std::string>& announced = seen->announced;
};

TEST_F(PushBatchTest, EachRecordInOrderThenOneCompletionForTheLast) {
  const std::string payload = Json{{"message_id", "p0"}, {"from_user", jid("bob")}}.dump();
  struct Case {
    std::string name;
    Json rows;
    std::vector<std::string> handed, announced, completion;
  };
  const Json empty = Json::array();
  const std::vector<Case> cases = {
      {"three from bob",
       Json::array({{{"id", "a1"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", "x"}},
                    {{"id", "a2quiet"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", "x"}},
                    {{"id", "a3"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", "x"}}}),
       {"a1 profile", "a2quiet profile", "a3 profile"},
       {"a1"},  // the second is suppressed, the last completes instead
       {"first a3|second a3|Bob|"}},
      {"last one empty",
       Json::array({{{"id", "b1"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", "x"}},
                    {{"id", "b2"}, {"from", jid("bob")}, {"to", jid("alice")}}}),
       {"b1 profile"},
       {"b1"},
       {"||Bob|"}},
      {"a group record last",
       Json::array({{{"id", "c1"}, {"from", jid("bob")}, {"to", "team@mix." + server.domain()}, {"body", "x"}}}),
       {"c1 group team@mix." + server.domain() + " profile"},
       {},
       {"first c1|team@mix." + server.domain() + "|Bob|Team"}},  // the group's stored name
      {"nothing waiting", empty, {}, {}, {"|||"}},
  };
  ASSERT_EQ(qortest::httpRequest("POST", server.controlUrl() + "/control/groups",
                                 Json{{"id", "team"}, {"owner", "bob"}, {"name", "Team"}, {"members", {"alice"}}}.dump())
                .status,
            200);
  // The group's row with its name (the work after login fetched the groups before it existed). The
  // "added" event may write the row first without a name; the profile fetch names it afterwards.
  GroupManager::shared().getGroups(true, [](bool, auto, auto) {});
  ASSERT_TRUE(until([&] {
    const auto row = QorDatabaseController::shared().rosterManager().getContact("team@mix." + server.domain());
    return row && row->name == "Team";
  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.rows);
    const Completion done = run(payload);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.texts, c.completion);
    EXPECT_EQ(take(handed), c.handed);
    EXPECT_EQ(take(announced), c.announced);
  }
}

TEST_F(PushBatchTest, AFailedRequestCompletesOnceWithFourEmptyTexts) {
  seed(Json::array({{{"id", "d1"}, {"from", jid("bob")}, {"to", jid("alice")}, {"body", "x"}}}));
  ASSERT_EQ(qortest::httpRequest("POST", server.controlUrl() + "/control/fail",
                                 Json{{"endpoint", "PUT users/delivered"}, {"status", 500}, {"httpStatus", 500}}.dump())
                .status,
            200);
  const Completion done = run(std::string("not json"));
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.texts, std::vector<std::string>{"|||"});
  EXPECT_TRUE(take(handed).empty());
}

}  // namespace
