// Favourite changes made offline and requests the stream takes away with it, through the local
// back end: the library signs in as alice; what reaches the server is read from the REST double's
// history (stars and recalls as alice sees them) after the next login's replays.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "chat_server_fixture.h"
#include "database/message_manager.h"
#include "database/offline_action_manager.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "quorvane/chat_manager.h"
#include "support/answer_lines.h"
#include "support/devserver.h"

namespace {
using namespace quorvane;
using Answers = qortest::AnswerLines;

class LostRequestsThroughServer : public chattest::ChatServerTest {
 protected:
  std::size_t queuedCount() {
    return QorDatabaseController::getDatabaseInstance()->objects<OfflineAction>().size();
  }
  // The message on this device as "<id>[*][^][-]" (favourite, recalled, deleted), "<gone>" without it.
  std::string here(const std::string& id) {
    const auto m = QorDatabaseController::shared().messageManager().getMessage(id);
    if (!m) return "<gone>";
    return id + (m->isMessageStarred ? "*" : "") + (m->isMessageRecalled ? "^" : "") + (m->isMessageDeleted ? "-" : "");
  }
  void goOffline() {
    ChatManager::disconnect();
    ASSERT_TRUE(until([] { return !xmpp().isConnected(); }));
  }
  // Logs in again: the work after login replays the queue; waits until it is empty.
  void loginAndReplay() {
    ChatManager::connect();
    ASSERT_TRUE(until([] { return xmpp().isConnectedAndAuthenticated(); })) << server.logTail();
    EXPECT_TRUE(until([&] { return queuedCount() == 0; })) << queuedCount() << " actions left";
  }
  // The next request of the user's with that status closes the session, unanswered.
  void dropOnRequest(const std::string& status) {
    const auto a = server.xmppControl("POST", "/drop-on-request",
                                      nlohmann::json{{"user", "alice"}, {"status", status}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
  }

  // Rows in a fixed order: two texts sent back to back may reach the server within one
  // millisecond of its clock, and the server orders equal times by id, so the order of bob's rows
  // among themselves is not what these cases ask about.
  static std::vector<std::string> sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  Answers answers;
};

// Each row: alice's messages, what she did offline with them, and what the server and this device
// hold after the next login's replays.
TEST_F(LostRequestsThroughServer, OfflineFavouriteChangesReachTheServerInTheOrderMade) {
  signIn();
  const auto none = [](bool, std::optional<QorError>, ResultDict) {};
  struct Case {
    const char* name;
    std::function<void(const std::string& a, const std::string& b)> offline;
    std::function<std::vector<std::string>(const std::string& a, const std::string& b)> expected;
  };
  const std::vector<Case> cases = {
      {"mark a, then remove every mark",
       [&](const std::string& a, const std::string&) {
         ChatManager::updateFavouriteStatus(a, jid("bob"), true, ChatType::singleChat, none);
         ChatManager::unFavouriteAllFavouriteMessages(none);
       },
       [](const std::string& a, const std::string& b) { return std::vector<std::string>{a, b}; }},
      {"unmark b (a favourite), then mark it again",
       [&](const std::string&, const std::string& b) {
         ChatManager::updateFavouriteStatus(b, jid("bob"), false, ChatType::singleChat, none);
         ChatManager::updateFavouriteStatus(b, jid("bob"), true, ChatType::singleChat, none);
       },
       [](const std::string& a, const std::string& b) { return std::vector<std::string>{a, b + "*"}; }},
      {"mark a, then delete it for everyone",
       [&](const std::string& a, const std::string&) {
         ChatManager::updateFavouriteStatus(a, jid("bob"), true, ChatType::singleChat, none);
         ChatManager::deleteMessagesForEveryone(jid("bob"), {a}, ChatType::singleChat, false, none);
       },
       [](const std::string& a, const std::string& b) { return std::vector<std::string>{a + "^", b + "*"}; }},
  };
  std::vector<std::string> earlier;  // the rows' messages stay in the chat's history
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = sendText(jid("bob"), "a"), b = sendText(jid("bob"), "b");
    ChatManager::updateFavouriteStatus(b, jid("bob"), true, ChatType::singleChat, none);
    auto withEarlier = [&](std::vector<std::string> rows) {
      rows.insert(rows.begin(), earlier.begin(), earlier.end());
      return rows;
    };
    ASSERT_TRUE(until([&] { return sorted(history("bob")) == sorted(withEarlier({a, b + "*"})); }))
        << ::testing::PrintToString(history("bob"));
    goOffline();
    c.offline(a, b);
    const std::vector<std::string> device = {here(a), here(b)};
    loginAndReplay();
    const auto expected = withEarlier(c.expected(a, b));
    EXPECT_TRUE(until([&] { return sorted(history("bob")) == sorted(expected); }))
        << "server: " << ::testing::PrintToString(history("bob")) << " expected "
        << ::testing::PrintToString(expected);
    EXPECT_EQ((std::vector<std::string>{here(a), here(b)}), device) << "the device keeps the user's last change";
    EXPECT_EQ(device, (std::vector<std::string>{c.expected(a, b)[0], c.expected(a, b)[1]}));
    earlier = expected;
  }
}

// An online request whose session drops before the server answers (the server never carried it
// out): the device and the host's answers are those of the offline path, and the next login's
// replay brings the server to the same state (without it, the server would keep the chat).
TEST_F(LostRequestsThroughServer, ARequestLostWithTheStreamIsDoneAtTheNextLogin) {
  signIn();
  const std::string a = sendText(jid("bob"), "a"), b = sendText(jid("bob"), "b");
  ASSERT_TRUE(until([&] { return history("bob").size() == 2; }));
  // The deletion covers the chat up to its newest message on the device.
  ASSERT_TRUE(until([&] { return QorDatabaseController::shared().messageManager().getLastMessageId(jid("bob")) == b; }));

  // The deletion of the chat.
  dropOnRequest("clear_message");
  ChatManager::deleteRecentChats({jid("bob")}, answers.completion());
  ASSERT_TRUE(until([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers.copy(), (std::vector<std::string>{"fail 800"})) << "the offline answer";
  EXPECT_EQ(here(a), a + "-");
  EXPECT_EQ(here(b), b + "-");
  EXPECT_FALSE(QorDatabaseController::getDatabaseInstance()->object<Recent>(jid("bob"))) << "the chat is gone here";
  loginAndReplay();  // (the reconnect timer may have logged in already)
  EXPECT_TRUE(until([&] { return history("bob").empty(); })) << ::testing::PrintToString(history("bob"));
  // The queued deletion leaves the queue once the server has answered its replay; a message sent
  // before that could still be taken by a replay of it at the next login.
  EXPECT_TRUE(until([&] {
    return QorDatabaseController::shared().offlineManager().getOfflineActions(OfflineActionType::deleteRecent).empty();
  }));
}

// The same for a favourite mark (its own run: the chat deletion's late requests stay out of it).
TEST_F(LostRequestsThroughServer, AFavouriteMarkLostWithTheStreamIsDoneAtTheNextLogin) {
  signIn();
  const std::string c = sendText(jid("bob"), "c");
  ASSERT_TRUE(until([&] { return history("bob").size() == 1; }));
  dropOnRequest("set_favourite_message");
  ChatManager::updateFavouriteStatus(c, jid("bob"), true, ChatType::singleChat, answers.completion());
  ASSERT_TRUE(until([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers.copy().back(), "ok");
  loginAndReplay();
  EXPECT_TRUE(until([&] { return history("bob") == std::vector<std::string>{c + "*"}; }))
      << ::testing::PrintToString(history("bob"));
}

}  // namespace
