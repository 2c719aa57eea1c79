// Requests that the stream takes away with it, and completions the host leaves empty: an online
// change whose answer is lost is queued and answered as the offline change is, so the device, the
// queue and what the host heard agree; no operation needs a completion.
#include <functional>

#include "chat_ops_fixture.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"

namespace {
using namespace quorvane;
using namespace qortest;
using K = OfflineActionType;

const std::string kOk = "during ok msg=- data=-";
const std::string kLaterOffline = "later fail 800 msg=Internet Not Available data=-";

class LostAnswers : public ChatOpsTest {
 protected:
  void storeChats() {
    emptyTables();
    storeMessage(kBob, "m1", 10, true);
    storeMessage(kBob, "m2", 20, false, true);
    storeRecent(kBob, "m2", 1);
    storeMessage(kGroup, "g1", 10);
    storeRecent(kGroup, "g1", 0);
  }
  // Every queued action as "<kind> <jid or -> <content>", kind by kind.
  std::vector<std::string> everyQueued() {
    std::vector<std::string> out;
    for (const auto kind : {K::clearMessage, K::deleteRecent, K::deleteMessage, K::deleteMessageEveryone,
                            K::favouriteMessage, K::updateFavouriteMessage, K::clearAllFav, K::clearCalllog}) {
      for (const auto& a : queue().getOfflineActions(kind))
        out.push_back(a.action + " " + a.jid.value_or("-") + " " + a.offlineContent);
    }
    return out;
  }
};

// The request goes out, then the stream drops before the server answered.
TEST_F(LostAnswers, ALostAnswerIsQueuedAndAnsweredAsOffline) {
  struct Case {
    const char* name;
    std::function<void(QorCompletion)> call;
    std::vector<std::string> answers;
    std::vector<std::string> queued;
    std::vector<std::string> bob;  // Bob's messages after
    std::string bobRecent;
  };
  const std::vector<Case> cases = {
      {"clearChat",
       [](QorCompletion c) { ChatManager::clearChat(kBob, ChatType::singleChat, false, c); },
       {kOk, kLaterOffline}, {"clear_message " + kBob + " m2"}, {}, "- 0"},
      {"deleteRecentChats",
       [](QorCompletion c) { ChatManager::deleteRecentChats({kBob}, c); },
       {kLaterOffline}, {"delete_recent " + kBob + " m2"}, {"m1*-", "m2-"}, "<none>"},
      {"deleteMessagesForMe",
       [](QorCompletion c) { ChatManager::deleteMessagesForMe(kBob, {"m2"}, ChatType::singleChat, false, c); },
       {kOk}, {"delete_message " + kBob + " m2"}, {"m1*", "m2-"}, "m1 1"},
      {"deleteMessagesForEveryone in a group",
       [](QorCompletion c) { ChatManager::deleteMessagesForEveryone(kGroup, {"g1"}, ChatType::groupChat, false, c); },
       {kOk}, {"delete_message_Everyone " + kGroup + " g1"}, {"m1*", "m2"}, "m2 1"},
      {"updateFavouriteStatus",
       [](QorCompletion c) { ChatManager::updateFavouriteStatus("m2", kBob, true, ChatType::singleChat, c); },
       {"later ok msg=- data=-"}, {"favourite_message " + kBob + " m2"}, {"m1*", "m2*"}, "m2 1"},
      {"unFavouriteAllFavouriteMessages",
       [](QorCompletion c) { ChatManager::unFavouriteAllFavouriteMessages(c); },
       {kLaterOffline, "later ok msg=Remove all the favourite message successfully data=-"},
       {"clearall_favourite_message - "}, {"m1", "m2"}, "m2 1"},
      {"deleteCallLog",
       [](QorCompletion c) { ChatManager::deleteCallLog(false, {"c1", "c2"}, "", c); },
       {"later ok msg=CallLog deleted successfully data=-"}, {"clear_call_log " + kMe + " c1,c2"}, {"m1*", "m2"},
       "m2 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    goOnline();
    storeChats();
    answers.call(c.call);
    ASSERT_FALSE(sent().empty()) << "the request went out";
    closeStream();  // its answer is lost with the stream
    pump();
    EXPECT_EQ(answers.take(), c.answers);
    EXPECT_EQ(everyQueued(), c.queued);
    EXPECT_EQ(messagesOf(kBob), c.bob);
    EXPECT_EQ(recentOf(kBob), c.bobRecent);
  }
}

// Every changing operation, online (answered, refused and lost) and offline, with an empty
// completion: nothing throws, on the caller's thread or on the main queue, and the offline clear
// still reaches the queue.
TEST_F(LostAnswers, EveryOperationTakesAnEmptyCompletion) {
  const QorCompletion none;
  const std::vector<std::function<void()>> calls = {
      [&] { ChatManager::clearChat(kBob, ChatType::singleChat, false, none); },
      [&] { ChatManager::clearChat("", ChatType::singleChat, false, none); },
      [&] { ChatManager::deleteRecentChats({kBob, kGroup}, none); },
      [&] { ChatManager::deleteMessagesForMe(kBob, {"m1"}, ChatType::singleChat, false, none); },
      [&] { ChatManager::deleteMessagesForEveryone(kBob, {"m2"}, ChatType::singleChat, false, none); },
      [&] { ChatManager::updateFavouriteStatus("m2", kBob, true, ChatType::singleChat, none); },
      [&] { ChatManager::unFavouriteAllFavouriteMessages(none); },
      [&] { ChatManager::deleteCallLog(true, {}, "", none); },
      [&] { chat->clearAllConversation(none); },
  };
  for (const char* how : {"offline", "answered", "refused", "lost"}) {
    SCOPED_TRACE(how);
    const std::string mode = how;
    if (mode == "offline") closeStream();
    else goOnline();
    storeChats();
    for (const auto& call : calls) EXPECT_NO_THROW(call());
    if (mode == "answered" || mode == "refused") {
      for (const auto& r : sent()) {
        if (XmlElement::parse(r)->name() == "iq") answer(r, mode == "answered" ? "result" : "error");
      }
    }
    if (mode == "lost") closeStream();
    EXPECT_NO_THROW(pump());
    if (mode == "offline") {
      EXPECT_EQ(queued(K::clearMessage), std::vector<std::string>{kBob + " 10 m2"})
          << "the offline clear reaches the queue";
    }
  }
}

}  // namespace
