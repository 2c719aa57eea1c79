// Clearing a chat, deleting chats from the recent list, wiping every conversation, and the
// replays of queued clears and deletions: the answers (with their queue and order), the rows
// changed, the actions queued and the requests sent.
#include "chat_ops_fixture.h"
#include "support/message_events_recorder.h"
#include "quorvane/chat_manager.h"

namespace {
using namespace quorvane;
using namespace qortest;
using K = OfflineActionType;

const std::string kOk = "during ok msg=- data=-";
const std::string kOffline = "during fail 800 msg=Internet Not Available data=-";

class Clearing : public ChatOpsTest {
 protected:
  // Bob's chat: m1 (favourite), the unread separator, m2, m3 (newest); the group's g1.
  void storeChats() {
    emptyTables();
    storeMessage(kBob, "m1", 10, true);
    ChatManager::addUnreadNotificationMessage(kBob, "15");
    storeMessage(kBob, "m2", 20, false, true);
    storeMessage(kBob, "m3", 30, false, true);
    storeRecent(kBob, "m3", 2);
    storeMessage(kGroup, "g1", 10);
    storeRecent(kGroup, "g1", 1);
  }
};

TEST_F(Clearing, ClearChatAnswersChangesTheDeviceAndQueuesOrAsks) {
  struct Case {
    bool online;
    bool exceptStarred;
    std::vector<std::string> answers;
    std::vector<std::string> left;
    std::vector<std::string> queued;
    std::vector<std::string> sent;
  };
  const std::string request = "iq query jabber:iq:user_activities remove_user=bob chat_type=chat type=chat ";
  const Case cases[] = {
      {false, true, {kOk, kOffline}, {"m1*"}, {kBob + " 11 m3"}, {}},
      {false, false, {kOk, kOffline}, {}, {kBob + " 10 m3"}, {}},
      {true, true, {kOk}, {"m1*"}, {}, {request + "favourite=true status=clear_message delete_type=1 last_msg_id=m3"}},
      {true, false, {kOk}, {}, {}, {request + "favourite=false status=clear_message delete_type=1 last_msg_id=m3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.online ? "online" : "offline") + (c.exceptStarred ? ", starred kept" : ""));
    if (c.online) goOnline();
    storeChats();
    answers.call([&](QorCompletion done) { ChatManager::clearChat(kBob, ChatType::singleChat, c.exceptStarred, done); });
    EXPECT_EQ(answers.take(), c.answers);
    EXPECT_EQ(messagesOf(kBob), c.left);
    EXPECT_EQ(recentOf(kBob), "- 0") << "the recent chat stays, emptied";
    EXPECT_FALSE(ChatManager::checkUnreadNotificationMessage(kBob));
    EXPECT_EQ(messagesOf(kGroup), std::vector<std::string>{"g1"});
    EXPECT_EQ(recentOf(kGroup), "g1 1");
    EXPECT_EQ(queued(K::clearMessage), c.queued);
    if (!c.online) continue;
    const auto requests = sent();
    std::vector<std::string> described;
    for (const auto& r : requests) described.push_back(describe(r));
    EXPECT_EQ(described, canon(c.sent));
    // A message that arrives before the server's answer stays: the answer does not clear again.
    storeMessage(kBob, "m4", 40, false, true);
    ASSERT_EQ(requests.size(), 1u);
    answer(requests[0], "result");
    EXPECT_EQ(answers.take(), std::vector<std::string>{});
    EXPECT_EQ(messagesOf(kBob).back(), "m4");
    EXPECT_EQ(queuedCount(), 0u);
    closeStream();
  }
}

TEST_F(Clearing, ClearChatWithoutJidAnswersOnceAndChangesNothing) {
  storeChats();
  answers.call([&](QorCompletion done) { ChatManager::clearChat("", ChatType::singleChat, false, done); });
  EXPECT_EQ(answers.take(), std::vector<std::string>{"during fail - msg=Invalid Jid data=-"});
  EXPECT_EQ(messagesOf(kBob).size(), 4u);
  EXPECT_EQ(recentOf(kBob), "m3 2");
  EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(Clearing, DeleteRecentChatsOfflineDeletesAtOnceAndQueuesEachChat) {
  storeChats();
  storeMessage(kBob, "m5", 50, false, true);  // stored after the chat's newest: "sent" ones do not count
  answers.call([&](QorCompletion done) { ChatManager::deleteRecentChats({kBob, kGroup, "nobody@chat.example"}, done); });
  EXPECT_EQ(answers.take(), (std::vector<std::string>{kOffline, kOffline, kOffline})) << "one answer per JID";
  EXPECT_EQ(recentOf(kBob), "<none>");
  EXPECT_EQ(recentOf(kGroup), "<none>");
  EXPECT_EQ(messagesOf(kBob), (std::vector<std::string>{"m1*-", "M_bob-", "m2-", "m3-", "m5-"}))
      << "favourites included, up to the newest";
  EXPECT_EQ(messagesOf(kGroup), std::vector<std::string>{"g1-"});
  EXPECT_EQ(queued(K::deleteRecent),
            (std::vector<std::string>{kBob + " 11 m5", kGroup + " 11 g1", "nobody@chat.example 11 "}));

  answers.call([&](QorCompletion done) { ChatManager::deleteRecentChats({}, done); });
  EXPECT_EQ(answers.take(), std::vector<std::string>{}) << "no JID, no answer";
}

TEST_F(Clearing, DeleteRecentChatsOnlineWaitsForTheServerAndAnswersItsOutcome) {
  goOnline();
  storeChats();
  answers.call([&](QorCompletion done) { ChatManager::deleteRecentChats({kBob, kGroup}, done); });
  EXPECT_EQ(answers.take(), std::vector<std::string>{});
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(describe(requests[0]), canon("iq query jabber:iq:user_activities remove_user=bob chat_type=chat type=chat "
                                         "favourite=true status=clear_message delete_type=0 last_msg_id="));
  EXPECT_NE(describe(requests[1]).find("remove_user=team"), std::string::npos);
  EXPECT_EQ(recentOf(kBob), "m3 2") << "nothing changes before the server answered";
  EXPECT_EQ(messagesOf(kBob).size(), 4u);

  answer(requests[0], "result");
  EXPECT_EQ(answers.take(), std::vector<std::string>{"later ok msg=- data=" + kBob});
  EXPECT_EQ(recentOf(kBob), "<none>");
  EXPECT_EQ(messagesOf(kBob), std::vector<std::string>{}) << "every message, favourites included";

  answer(requests[1], "error");
  EXPECT_EQ(answers.take(), std::vector<std::string>{"later fail 801 msg=IQ Failure response data=-"});
  EXPECT_EQ(recentOf(kGroup), "g1 1") << "a refused deletion leaves the chat";
  EXPECT_EQ(messagesOf(kGroup), std::vector<std::string>{"g1"});
  EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(Clearing, RepliesSendTheQueuedRequestsAndASuccessRemovesOnlyTheAction) {
  storeChats();
  ChatManager::clearChat(kBob, ChatType::singleChat, true, [](bool, std::optional<QorError>, ResultDict) {});
  ChatManager::deleteRecentChats({kGroup}, [](bool, std::optional<QorError>, ResultDict) {});
  ASSERT_EQ(queuedCount(), 2u);

  // While the stream is not usable the actions wait.
  ChatManager::replayQueuedClearChats();
  ChatManager::replayQueuedRecentDeletions();
  EXPECT_EQ(queuedCount(), 2u);

  goOnline();
  storeMessage(kBob, "m9", 90, false, true);
  storeMessage(kGroup, "g9", 90);
  ChatManager::replayQueuedClearChats();
  ChatManager::replayQueuedRecentDeletions();
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(describe(requests[0]), canon("iq query jabber:iq:user_activities remove_user=bob chat_type=chat type=chat "
                                         "favourite=true status=clear_message delete_type=1 last_msg_id=m3"));
  EXPECT_EQ(describe(requests[1]), canon("iq query jabber:iq:user_activities remove_user=team chat_type=chat type=chat "
                                         "favourite=true status=clear_message delete_type=1 last_msg_id="))
      << "a replayed deletion sends delete_type 1 and no message id";
  const auto clearId = *queue().getOfflineActions(K::clearMessage).front().actionId;
  const auto deletionId = *queue().getOfflineActions(K::deleteRecent).front().actionId;
  EXPECT_EQ(idOf(requests[0]), clearId) << "a replay goes under its action's id, so the server applies it once";
  EXPECT_EQ(idOf(requests[1]), deletionId);

  answer(requests[1], "error");
  EXPECT_EQ(queued(K::deleteRecent), std::vector<std::string>{kGroup + " 11 g1"}) << "a refusal keeps the action";
  answer(requests[0], "result");
  answer(requests[1], "result");  // a late duplicate answer is not matched to anything
  EXPECT_EQ(queued(K::clearMessage), std::vector<std::string>{});
  EXPECT_EQ(messagesOf(kBob), (std::vector<std::string>{"m1*", "m9"})) << "the device is not changed again";
  EXPECT_EQ(messagesOf(kGroup), (std::vector<std::string>{"g1-", "g9"}));

  ChatManager::replayQueuedRecentDeletions();
  const auto again = sent();
  EXPECT_EQ(idOf(again.at(0)), deletionId) << "the next replay repeats the id";
  answer(again.at(0), "result");
  EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(Clearing, AQueuedActionWithoutIdIsSkippedAndTheOthersReplay) {
  goOnline();
  storeChats();
  OfflineAction row;
  row.actionId = std::nullopt;
  row.jid = "eve@chat.example";
  row.action = "clear_message";
  row.actionModel = json(R"({"actionId":null,"jid":"eve@chat.example","isClearAll":true,"isFavourite":false,"offlineContent":"e1"})");
  store(row);
  queue().queueNewAction(K::clearMessage, kBob, ChatType::singleChat, true, false, "m3");
  ChatManager::replayQueuedClearChats();
  const auto requests = sentDescribed();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("remove_user=bob"), std::string::npos);
}

TEST_F(Clearing, SyncedDeviceWipeClearsEverythingAndTellsTheHost) {
  auto events = std::make_shared<MessageEventsRecorder>();
  chat->setMessageEventsDelegate(events);
  storeChats();
  QorDefaults::setUnreadMissedCallCount(1);
  platform::Application::setBadgeNumber(4);
  world->manager->messageDelegate()->clearAllConversationForSyncedDevice();
  EXPECT_EQ(events->lines(), std::vector<std::string>{"clearAllConversation"});
  EXPECT_EQ(db->count<Message>(), 0);
  EXPECT_EQ(recentOf(kBob), "<none>") << "no chat is left in the list";
  EXPECT_EQ(recentOf(kGroup), "<none>");
  EXPECT_EQ(chat->getUNreadMessageAndChatCount(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  pump();
  EXPECT_EQ(platform::Application::badgeNumber(), 1) << "the missed calls alone";
  QorDefaults::setUnreadMissedCallCount(0);
  chat->setMessageEventsDelegate(nullptr);
  storeChats();
  chat->clearAllConversationForSyncedDevice();  // no delegate: the wipe alone
  EXPECT_EQ(db->count<Message>(), 0);
  EXPECT_EQ(seamCalls.count("XMPPMessageDelegate.clearAllConversationForSyncedDevice"), 0);
}

TEST_F(Clearing, ClearAllAnswersTheRestOutcomeOnceAndWipesOnlyOnSuccess) {
  goOnline();
  storeChats();
  answers.call([&](QorCompletion done) { chat->clearAllConversation(done); });
  EXPECT_EQ(sentDescribed(), std::vector<std::string>{canon("iq query jabber:iq:user_activities type=chat status=clear_all "
                                                            "delete_type=1")});
  // No REST server is configured here: the deletion fails, and nothing is wiped.
  std::vector<std::string> got;
  ASSERT_TRUE(waitUntil([&] {
    settle();
    for (auto& line : answers.take()) got.push_back(line);
    return !got.empty();
  }));
  pump();
  for (auto& line : answers.take()) got.push_back(line);
  ASSERT_EQ(got.size(), 1u) << "one answer";
  EXPECT_EQ(got[0].rfind("later fail ", 0), 0u) << got[0];
  EXPECT_EQ(messagesOf(kBob).size(), 4u);
}

}  // namespace
