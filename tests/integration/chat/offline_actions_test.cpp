// Clearing and deleting chats, deleting messages, favourites and call logs through the local back
// end, with the offline action queue in between: the library signs in as alice; bob and a second
// resource of alice are plain libstrophe clients; the REST double's history is the server's
// archive as alice sees it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "database/offline_action_manager.h"
#include "chat_server_fixture.h"
#include "contacts/roster_manager.h"
#include "core/login_key.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "database/recent_manager.h"
#include "database/stored_rows.h"
#include "groups/group_member_manager.h"
#include "integration/devserver/strophe_client.h"
#include "integration/xmpp/login_record.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "support/answer_lines.h"
#include "support/devserver.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::StropheClient;
using Json = nlohmann::json;


using Answers = qortest::AnswerLines;

// Runs ChatManager calls against a local server and checks up to three places after each: alice's
// database, the server's archive, and the stanzas that reached bob or alice's second device.
// Completions are recorded as short texts in order of arrival, so a test can tell an answer
// already given on return from one it must wait for. Server effects come later and are polled with
// until, or awaited on a client. The offline queue is looked at between disconnecting and
// replaying, when the device and the server disagree on purpose.
class OfflineActionsThroughServer : public chattest::ChatServerTest {
 protected:
  // A chat message from bob to alice that the server archives; stored on alice's device as received
  // only when `storeHere` (the receive path is another part's: the row is written directly).
  std::string bobSays(StropheClient& bob, const std::string& id, double time, bool storeHere) {
    // The stanza goes out whether or not the row is stored, and nothing waits for the archive, so
    // callers poll history before relying on it.
    bob.send("<message type='chat' id='" + id + "' to='" + jid("alice") + "'><body>x</body></message>");
    if (storeHere) {
      Message m;
      m.messageID = id;
      m.chatUserJid = jid("bob");
      m.senderJid = jid("bob");
      m.isOutgoing = false;
      // This time decides which local message counts as the newest. Callers pass 2e15 so that b1
      // comes after a text just sent from here. Without storeHere the value is not used.
      m.messageTime = time;
      m.msgStatus = 5;
      QorDatabaseController::shared().messageManager().saveMessage(m);
    }
    return id;
  }
  OfflineActionManager& queue() { return QorDatabaseController::shared().offlineManager(); }
  // Counts rows not marked deleted, so zero holds both when a clear removes the rows and when it
  // just flags them.
  std::size_t chatRows(const std::string& chat) {
    auto db = QorDatabaseController::getDatabaseInstance();
    return db->objects<Message>(database::Query("\"chatUserJid\" = ?1 AND \"isDeleted\" = 0", {chat})).size();
  }

  Answers answers;
};

// The archive holds three messages and the device two. The clear names the newest one known here,
// b1, so the server drops the sent text and b1 but keeps b2.
TEST_F(OfflineActionsThroughServer, AClearOnlineEmptiesTheChatHereOnTheServerUpToItsNewestAndOnTheOtherDevice) {
  signIn();
  auto bob = peer("bob");
  auto second = peer("alice", "Mobile-second");
  sendText(jid("bob"), "one");
  // The first text must be archived before bob writes, or the archive order that "up to b1"
  // depends on would not be fixed.
  ASSERT_TRUE(until([&] { return history("bob").size() == 1; })) << ::testing::PrintToString(history("bob"));
  bobSays(*bob, "b1", 2e15, true);
  bobSays(*bob, "b2", 3e15, false);  // on the server, not yet on this device
  ASSERT_TRUE(until([&] { return history("bob").size() == 3; })) << ::testing::PrintToString(history("bob"));

  // Without a network path NetStatus reports none and the REST deletion of the whole chat is not
  // asked for: what the server drops is then the XMPP clear's alone.
  paths->deliver(platform::unsatisfiedPath());
  // The empty task on the serial queue returns once the path change queued before it has been
  // handled. Draining the main loop then runs what that handling posted there.
  platform::DispatchQueue::serial("NetworkMonitor").sync([] {});
  MainLoop::runUntilIdle();
  // The missing path must not have closed the stream, because the clear travels over it.
  ASSERT_TRUE(xmpp().isConnectedAndAuthenticated());
  ChatManager::clearChat(jid("bob"), ChatType::singleChat, false, answers.completion());
  // Read without waiting: the completion has already run when clearChat returns.
  EXPECT_EQ(answers.copy(), std::vector<std::string>{"ok"});
  EXPECT_EQ(chatRows(jid("bob")), 0u);
  const auto* clear = second->await([](const XmlElement& s) {
    const auto* c = s.child("messageclear");
    return c && c->attributeValue("type") == "clear_message";
  });
  // A null result means the second device never got the clear, and its dump shows what it did get.
  ASSERT_NE(clear, nullptr) << second->dump();
  // Had the device known b2, that id would stand here and the server would have lost a message
  // alice never saw.
  EXPECT_EQ(clear->child("messageclear")->attributeValue("last_msg_id"), "b1");
  EXPECT_EQ(clear->child("messageclear")->attributeValue("remove_message_user"), "bob");
  EXPECT_TRUE(until([&] { return history("bob") == std::vector<std::string>{"b2"}; }))
      << "cleared up to the newest message this device had: " << ::testing::PrintToString(history("bob"));
}

// Checks a deletion in two halves: offline the local rows go and one action is queued, and after
// reconnecting the replay empties the server's archive and the queue.
TEST_F(OfflineActionsThroughServer, AChatDeletedOfflineGoesAtOnceAndTheReplayClearsItOnTheServer) {
  signIn();
  auto bob = peer("bob");
  sendText(jid("bob"), "one");
  bobSays(*bob, "b1", 2e15, true);
  ASSERT_TRUE(until([&] { return history("bob").size() == 2; }));
  // Gives the chat its Recent row, so that its absence further down proves the deletion.
  QorDatabaseController::shared().recentManager().saveRecent("b1", jid("bob"), 1, false, true);

  ChatManager::disconnect();
  // The deletion must find the stream down, or it would take the online way and queue nothing.
  ASSERT_TRUE(until([] { return !xmpp().isConnected(); }));
  ChatManager::deleteRecentChats({jid("bob")}, answers.completion());
  // The caller is told of a failure with 800 although the local deletion is done; the next checks
  // show both rows and Recent gone.
  EXPECT_EQ(answers.copy(), std::vector<std::string>{"fail 800"});
  EXPECT_EQ(chatRows(jid("bob")), 0u);
  EXPECT_FALSE(QorDatabaseController::getDatabaseInstance()->object<Recent>(jid("bob")));
  ASSERT_EQ(queue().getOfflineActions(OfflineActionType::deleteRecent).size(), 1u);
  EXPECT_EQ(history("bob").size(), 2u) << "the server has not heard of it";

  ChatManager::connect();
  ASSERT_TRUE(until([] { return xmpp().isConnectedAndAuthenticated(); }));
  // Called after authentication, since the queued deletion needs a working stream. The entry must
  // leave the queue and the archive must become empty, in whichever order the two show.
  ChatManager::replayQueuedRecentDeletions();
  EXPECT_TRUE(until([&] { return queue().getOfflineActions(OfflineActionType::deleteRecent).empty(); }));
  EXPECT_TRUE(until([&] { return history("bob").empty(); })) << ::testing::PrintToString(history("bob"));
}

TEST_F(OfflineActionsThroughServer, DeletingTwoMessagesForEveryoneSendsTwoRecallsOfTheRightForm) {
  server.createGroup("crew", "alice", {"bob"}, "Crew");
  signIn();
  const std::string group = storeGroup("crew", "Crew", {"alice", "bob"});
  auto bob = peer("bob");
  const std::string a1 = sendText(jid("bob"), "one"), a2 = sendText(jid("bob"), "two");
  const std::string g1 = sendText(group, "g-one"), g2 = sendText(group, "g-two");
  // Bob must hold the second message of each chat before his log is cleared. The group copy is
  // found by its submission-id, which carries the id alice's side gave it.
  ASSERT_TRUE(bob->await(qortest::withId(a2)) && bob->await([&](const XmlElement& s) {
    const auto* mix = s.child("mix");
    return mix && mix->child("submission-id") && mix->child("submission-id")->text() == g2;
  })) << bob->dump();
  // Drops the original messages, so the searches below see what came after the recalls.
  bob->clear();

  ChatManager::deleteMessagesForEveryone(jid("bob"), {a1, a2}, ChatType::singleChat, false, answers.completion());
  ChatManager::deleteMessagesForEveryone(group, {g1, g2}, ChatType::groupChat, false, answers.completion());
  EXPECT_EQ(answers.copy(), (std::vector<std::string>{"ok", "ok"}));
  // Collects ids in order of arrival. A recall element counts by itself, while another element,
  // here acknowledge, counts just when its type is "recall".
  auto recalls = [&](const char* element) {
    std::vector<std::string> ids;
    for (const auto* s : bob->all([&](const XmlElement& s) {
           const auto* r = s.child(element);
           return r && (std::string(element) == "recall" || r->attributeValue("type") == "recall");
         })) {
      ids.push_back(s->child(element)->attributeValue("id"));
    }
    return ids;
  };
  // Waits for at least two of each; the exact comparisons after it then catch a wrong id, a wrong
  // order or an extra recall.
  EXPECT_TRUE(until([&] { return recalls("recall").size() >= 2 && recalls("acknowledge").size() >= 2; }))
      << bob->dump();
  EXPECT_EQ(recalls("recall"), (std::vector<std::string>{a1, a2})) << "one-to-one: a recall message per id";
  EXPECT_EQ(recalls("acknowledge"), (std::vector<std::string>{g1, g2})) << "group: the group service's recall per id";
  // A recalled message stays in the archive, shown by history with a "^" after its id.
  EXPECT_TRUE(until([&] { return history("bob") == std::vector<std::string>{a1 + "^", a2 + "^"}; }))
      << ::testing::PrintToString(history("bob"));
}

// Sets, unsets, sets again and then clears the stars in bulk, comparing the archive after each
// step, where "*" after an id marks a favourite.
TEST_F(OfflineActionsThroughServer, FavouritesReachTheServerAndTheOtherDevice) {
  signIn();
  auto second = peer("alice", "Mobile-second");
  const std::string a1 = sendText(jid("bob"), "one"), a2 = sendText(jid("bob"), "two");
  ASSERT_TRUE(until([&] { return history("bob").size() == 2; }));
  // Builds one "type message_id" text per event. The bulk removal names no message, so its text
  // ends with the space.
  auto favouriteEvents = [&] {
    std::vector<std::string> out;
    for (const auto* s : second->all([](const XmlElement& s) { return s.child("favourite") != nullptr; })) {
      out.push_back(s->child("favourite")->attributeValue("type") + " " + s->child("favourite")->attributeValue("message_id"));
    }
    return out;
  };

  // Each change is awaited in the archive before the next goes out, which keeps the four events in
  // a known order.
  ChatManager::updateFavouriteStatus(a1, jid("bob"), true, ChatType::singleChat, answers.completion());
  EXPECT_TRUE(until([&] { return history("bob") == std::vector<std::string>{a1 + "*", a2}; }));
  ChatManager::updateFavouriteStatus(a1, jid("bob"), false, ChatType::singleChat, answers.completion());
  EXPECT_TRUE(until([&] { return history("bob") == std::vector<std::string>{a1, a2}; }));
  ChatManager::updateFavouriteStatus(a2, jid("bob"), true, ChatType::singleChat, answers.completion());
  EXPECT_TRUE(until([&] { return history("bob") == std::vector<std::string>{a1, a2 + "*"}; }));
  ChatManager::unFavouriteAllFavouriteMessages(answers.completion());
  EXPECT_TRUE(until([&] { return answers.size() == 4; }));
  EXPECT_EQ(answers.copy(), (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  EXPECT_TRUE(until([&] { return history("bob") == std::vector<std::string>{a1, a2}; }));
  // The bulk call must also clear the star in the local row, not just on the server.
  EXPECT_FALSE(QorDatabaseController::shared().messageManager().getMessage(a2)->isMessageStarred);
  EXPECT_TRUE(until([&] { return favouriteEvents().size() == 4; })) << second->dump();
  // Removing a single star arrives as update_favourite_message, unlike the bulk
  // delete_favourite_message.
  EXPECT_EQ(favouriteEvents(), (std::vector<std::string>{"set_favourite_message " + a1, "update_favourite_message " + a1,
                                                         "set_favourite_message " + a2, "delete_favourite_message "}));
}

// Checks that the completion reports success on the main thread and that the other device hears of
// both deleted calls.
TEST_F(OfflineActionsThroughServer, DeleteCallLogOnlineCompletesWithTheServersAnswer) {
  signIn();
  auto second = peer("alice", "Mobile-second");
  // The empty optional means "not answered yet", which keeps a failed answer apart from a missing
  // one.
  struct Heard {
    bool onMain = false;
    std::optional<bool> ok;
  };
  const auto heard = std::make_shared<Heard>();  // shared: the answer may come after the test
  ChatManager::deleteCallLog(false, {"c1", "c2"}, "",
                             [heard](bool success, std::optional<QorError> e, ResultDict) {
                               // Stored before ok, because the wait below ends as soon as ok has a
                               // value.
                               heard->onMain = platform::DispatchQueue::isMainThread();
                               heard->ok = success && !e;
                             });
  ASSERT_TRUE(until([&] { return heard->ok.has_value(); }));
  EXPECT_TRUE(*heard->ok);
  EXPECT_TRUE(heard->onMain);
  const auto* event = second->await([](const XmlElement& s) {
    const auto* c = s.child("messageclear");
    return c && c->attributeValue("type") == "calllog";
  });
  ASSERT_NE(event, nullptr) << second->dump();
  // Both ids travel in one event, joined by a comma.
  EXPECT_EQ(event->child("messageclear")->attributeValue("calllog_ids"), "c1,c2");
}

}  // namespace
