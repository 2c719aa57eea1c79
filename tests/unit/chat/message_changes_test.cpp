// Deleting messages for me and for everyone (with the gallery step), favourites and call-log
// deletions with their replays, and the unread counts: answers with their queue and order, rows
// changed, actions queued and requests sent.
#include <filesystem>
#include <fstream>

#include "chat_ops_fixture.h"
#include "platform/dispatch.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_media.h"

namespace {
using namespace quorvane;
using namespace qortest;
using K = OfflineActionType;
namespace fs = std::filesystem;

const std::string kOffline = "during fail 800 msg=Internet Not Available data=-";

class MessageChanges : public ChatOpsTest {
 protected:
  void storeChats() {
    emptyTables();
    storeMessage(kBob, "m1", 10);
    storeMessage(kBob, "m2", 20, true, true);
    storeMessage(kBob, "m3", 30, false, true);
    storeRecent(kBob, "m3", 0, true);
    storeMessage(kGroup, "g1", 10);
    storeMessage(kGroup, "g2", 20, false, true);
    storeRecent(kGroup, "g2", 0);
  }
};

TEST_F(MessageChanges, DeletionsAnswerMarkAndQueueOrAsk) {
  struct Case {
    const char* name;
    bool online;
    bool forEveryone;
    std::string chat;
    ChatType chatType;
    std::vector<std::string> ids;
    std::vector<std::string> answers;
    std::vector<std::string> left;
    std::string recent;
    std::vector<std::string> queued;  // of the deletion's kind
    std::vector<std::string> sent;
  };
  const std::string deleteIq = "iq query jabber:iq:user_activities ";
  const Case cases[] = {
      {"offline for me", false, false, kBob, ChatType::singleChat, {"m3", "m2"},
       {kOffline, "during ok msg=Deleted message successfully data=-"}, {"m1", "m2*-", "m3-"}, "m1 0",
       {kBob + " 00 m3,m2"}, {}},
      {"offline for everyone", false, true, kBob, ChatType::singleChat, {"m3", "m2"},
       {kOffline, "during ok msg=Deleted message successfully for everyone data=-"}, {"m1", "m2^", "m3^"}, "m3 0",
       {kBob + " 00 m3,m2"}, {}},
      {"online for me", true, false, kBob, ChatType::singleChat, {"m1", "m3"}, {"during ok msg=- data=-"},
       {"m1-", "m2*", "m3-"}, "m2 0", {},
       {deleteIq + "message_ids=m1,m3 chat_type=chat status=delete_message to_user=" + kBob + " type=chat"}},
      {"online for everyone, one-to-one: a recall message per id", true, true, kBob, ChatType::singleChat,
       {"m3", "m2"}, {"during ok msg=- data=-"}, {"m1", "m2^", "m3^"}, "m3 0", {},
       {"message to=" + kBob + " recall urn:xmpp:receipts id=m3 chat_type=chat",
        "message to=" + kBob + " recall urn:xmpp:receipts id=m2 chat_type=chat"}},
      {"online for everyone, group: a group recall per id", true, true, kGroup, ChatType::groupChat,
       {"g1", "g2"}, {"during ok msg=- data=-"}, {"g1^", "g2^"}, "g2 0", {},
       {"iq query jabber:iq:mixgroupchat status=recall chat_type=normal msgid=g1",
        "iq query jabber:iq:mixgroupchat status=recall chat_type=normal msgid=g2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.online) goOnline();
    storeChats();
    answers.call([&](QorCompletion done) {
      if (c.forEveryone) ChatManager::deleteMessagesForEveryone(c.chat, c.ids, c.chatType, false, done);
      else ChatManager::deleteMessagesForMe(c.chat, c.ids, c.chatType, false, done);
    });
    EXPECT_EQ(answers.take(), c.answers);
    EXPECT_EQ(messagesOf(c.chat), c.left);
    EXPECT_EQ(recentOf(c.chat), c.recent);
    EXPECT_EQ(queued(c.forEveryone ? K::deleteMessageEveryone : K::deleteMessage), c.queued);
    EXPECT_EQ(queuedCount(), c.queued.size());
    if (c.online) {
      EXPECT_EQ(sentDescribed(), canon(c.sent));
      closeStream();
    }
  }
}

TEST_F(MessageChanges, OnlineDeletionUnarchivesOnlyWithTheArchiveSettingOff) {
  for (const bool setting : {true, false}) {
    SCOPED_TRACE(setting ? "archive setting on" : "archive setting off");
    goOnline();
    storeChats();
    QorDefaults::setIsArchivedChatEnabled(setting);
    ChatManager::deleteMessagesForMe(kBob, {"m1"}, ChatType::singleChat, false,
                                     [](bool, std::optional<QorError>, ResultDict) {});
    const auto requests = sentDescribed();
    EXPECT_EQ(db->object<Recent>(kBob)->isArchive, setting);
    EXPECT_EQ(requests.size(), setting ? 1u : 2u);
    if (!setting) {
      EXPECT_NE(requests.back().find("status=update_archive_chat"), std::string::npos);
      EXPECT_NE(requests.back().find("archive_status=0"), std::string::npos);
    }
    closeStream();
  }
}

// The gallery step: the media file (only inside the media folders) and the album copy.
TEST_F(MessageChanges, GalleryStepRemovesMediaFilesAndAlbumCopies) {
  const fs::path images = *QorUtils::attachmentsDocumentDirectory(MessageType::image);
  const fs::path videos = *QorUtils::attachmentsDocumentDirectory(MessageType::video);
  const fs::path audio = *QorUtils::attachmentsDocumentDirectory(MessageType::audio);
  const fs::path outside = tmp.path() / "elsewhere";
  fs::create_directories(outside);
  auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
  auto album = [](const char* title) { return QorUtils::picturesDirectory() / title; };
  for (const char* title : {QorUtils::uploadedImageVideoAlbum, QorUtils::downloadedVideoAlbum, QorUtils::downloadImage}) {
    fs::create_directories(album(title));
  }
  struct Media {
    std::string id;
    std::string type;
    bool incoming;
    fs::path file;
    const char* album;  // where its copy is, nullptr for none
  };
  const Media media[] = {
      {"sentImage", "image", false, images / "a.jpg", QorUtils::uploadedImageVideoAlbum},
      {"gotVideo", "video", true, videos / "b.mp4", QorUtils::downloadedVideoAlbum},
      {"gotImage", "image", true, images / "c.jpg", QorUtils::downloadImage},
      {"gotAudio", "audio", true, audio / "d.mp3", nullptr},
      {"outsideImage", "image", true, outside / "e.jpg", QorUtils::downloadImage},
  };
  auto storeMedia = [&] {
    for (const auto& m : media) {
      touch(m.file);
      if (m.album) touch(album(m.album) / m.file.filename());
      storeMessage(kBob, m.id, 10, false, m.incoming);
      MediaMessage part;
      part.messageID = m.id;
      part.localFileURL = m.file.string();
      part.fileName = m.file.filename().string();
      store(part);
      auto row = db->object<Message>(m.id);
      row->msgType = m.type;
      row->mediaMessage = m.id;
      store(*row);
    }
  };
  std::vector<std::string> ids;
  for (const auto& m : media) ids.push_back(m.id);
  auto drain = [] { platform::DispatchQueue::serial("photoLibraryQueue").sync([] {}); };

  storeMedia();
  ChatManager::deleteMediaFromDevice(ids, false);
  QorDefaults::setDeleteMediaFromDevice(false);
  ChatManager::deleteMediaFromGallery(ids, true);
  drain();
  for (const auto& m : media) EXPECT_TRUE(fs::exists(m.file)) << m.id << ": both flags are needed";

  QorDefaults::setDeleteMediaFromDevice(true);
  ChatManager::deleteMessagesForMe(kBob, ids, ChatType::singleChat, true, [](bool, std::optional<QorError>, ResultDict) {});
  drain();
  for (const auto& m : media) {
    SCOPED_TRACE(m.id);
    const bool removable = m.type != "audio" && m.file.parent_path() != outside;
    EXPECT_EQ(fs::exists(m.file), !removable);
    if (m.album) {
      EXPECT_FALSE(fs::exists(album(m.album) / m.file.filename()));
    }
  }
  EXPECT_TRUE(fs::exists(album(QorUtils::downloadImage))) << "the album itself stays";
}

TEST_F(MessageChanges, FavouritesOnlineAnswerOnTheMainQueueThenAsk) {
  goOnline();
  storeChats();
  answers.call([&](QorCompletion done) { ChatManager::updateFavouriteStatus("m1", kBob, true, ChatType::singleChat, done); });
  EXPECT_EQ(answers.take(), std::vector<std::string>{}) << "not on the caller's thread";
  EXPECT_EQ(messagesOf(kBob).front(), "m1*");
  settle();
  EXPECT_EQ(answers.take(), std::vector<std::string>{"later ok msg=- data=-"});
  answers.call([&](QorCompletion done) { ChatManager::updateFavouriteStatus("m2", kBob, false, ChatType::singleChat, done); });
  settle();
  EXPECT_EQ(answers.take(), std::vector<std::string>{"later ok msg=- data=-"});
  EXPECT_EQ(sentDescribed(),
            canon(std::vector<std::string>{
                "iq query jabber:iq:user_fav message_id=m1 to_user=" + kBob + " status=set_favourite_message",
                "iq query jabber:iq:user_fav message_id=m2 to_user=" + kBob + " status=update_favourite_message"}));
  EXPECT_EQ(messagesOf(kBob), (std::vector<std::string>{"m1*", "m2", "m3"}));
  EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(MessageChanges, FavouritesOfflineAnswerTwiceAndQueue) {
  storeChats();
  answers.call([&](QorCompletion done) { ChatManager::updateFavouriteStatus("m2", kBob, false, ChatType::singleChat, done); });
  answers.call([&](QorCompletion done) { ChatManager::updateFavouriteStatus("m1", kBob, true, ChatType::singleChat, done); });
  const std::string both = "during ok msg=Internet Not Available data=-";
  EXPECT_EQ(answers.take(), (std::vector<std::string>{kOffline, both, kOffline, both}));
  EXPECT_EQ(messagesOf(kBob), (std::vector<std::string>{"m1*", "m2", "m3"}));
  EXPECT_EQ(queued(K::updateFavouriteMessage), std::vector<std::string>{kBob + " 00 m2"});
  EXPECT_EQ(queued(K::favouriteMessage), std::vector<std::string>{kBob + " 01 m1"});

  answers.call([&](QorCompletion done) { ChatManager::unFavouriteAllFavouriteMessages(done); });
  EXPECT_EQ(answers.take(), (std::vector<std::string>{
                                kOffline, "during ok msg=Remove all the favourite message successfully data=-"}));
  EXPECT_EQ(messagesOf(kBob), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(queued(K::clearAllFav), std::vector<std::string>{"- 10 "});
}

TEST_F(MessageChanges, RemoveAllOnlineChangesTheDeviceOnlyAfterTheServerAccepted) {
  goOnline();
  storeChats();
  storeMessage(kGroup, "g3", 30, true);
  answers.call([&](QorCompletion done) { ChatManager::unFavouriteAllFavouriteMessages(done); });
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(describe(requests[0]), canon("iq query jabber:iq:user_fav status=clearall_favourite_message"));
  answer(requests[0], "error");
  EXPECT_EQ(answers.take(), std::vector<std::string>{"later fail 801 msg=IQ Failure response data=-"});
  EXPECT_EQ(messagesOf(kBob)[1], "m2*") << "a refusal leaves every mark";

  answers.call([&](QorCompletion done) { ChatManager::unFavouriteAllFavouriteMessages(done); });
  answer(sent().at(0), "result");
  EXPECT_EQ(answers.take(), std::vector<std::string>{"later ok msg=- data=-"});
  EXPECT_EQ(messagesOf(kBob)[1], "m2");
  EXPECT_EQ(messagesOf(kGroup).back(), "g3");
  EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(MessageChanges, RemoveAllReplayWaitsForTheStreamAndTheServer) {
  storeChats();
  ChatManager::unFavouriteAllFavouriteMessages([](bool, std::optional<QorError>, ResultDict) {});
  ChatManager::updateFavouriteStatus("m1", kBob, false, ChatType::singleChat, [](bool, std::optional<QorError>, ResultDict) {});
  ChatManager::replayQueuedFavourites();
  EXPECT_EQ(queued(K::clearAllFav).size(), 1u) << "stays while the stream is not usable";

  goOnline();
  storeMessage(kBob, "m4", 40, true);
  ChatManager::replayQueuedFavourites();
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u) << "the removal, then the unmark made after it";
  EXPECT_EQ(describe(requests[0]), canon("iq query jabber:iq:user_fav status=clearall_favourite_message"));
  EXPECT_EQ(describe(requests[1]).find("status=update_favourite_message") != std::string::npos, true);
  answer(requests[0], "error");
  answer(requests[1], "result");
  EXPECT_EQ(queued(K::clearAllFav).size(), 1u);
  EXPECT_EQ(queued(K::updateFavouriteMessage).size(), 0u);
  ChatManager::replayQueuedFavourites();
  requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  answer(requests[0], "result");
  EXPECT_EQ(queued(K::clearAllFav).size(), 0u);
  EXPECT_EQ(messagesOf(kBob).back(), "m4*") << "the replay does not change the device";
}

TEST_F(MessageChanges, FavouriteListLeavesOutDeletedMessagesAndChatsWithoutContact) {
  storeChats();
  storeMessage(kBob, "m4", 40, true);
  storeMessage("stranger@chat.example", "s1", 10, true);
  ChatManager::deleteMessagesForMe(kBob, {"m4"}, ChatType::singleChat, false, [](bool, std::optional<QorError>, ResultDict) {});
  std::vector<std::string> ids;
  for (const auto& m : ChatManager::getFavouriteMessages()) ids.push_back(m.messageId);
  EXPECT_EQ(ids, std::vector<std::string>{"m2"});
}

TEST_F(MessageChanges, CallLogDeletionOfflineQueuesDeletesOnTheDeviceAndAnswersOnce) {
  struct Case {
    bool isClearAll;
    std::vector<std::string> ids;
    std::string answer;
    std::string queued;
  };
  const Case cases[] = {
      {true, {"c1", "c2"}, "during ok msg=CallLogs deleted successfully data=-", kMe + " 10 c1,c2"},
      {false, {}, "during ok msg=CallLog deleted successfully data=-", kMe + " 00 "},
  };
  for (const auto& c : cases) {
    db->writeData([&] { db->removeAll<OfflineAction>(); });
    const int before = seamCalls.count("CallLogManager.clearCalllog");
    answers.call([&](QorCompletion done) { ChatManager::deleteCallLog(c.isClearAll, c.ids, "", done); });
    EXPECT_EQ(answers.take(), std::vector<std::string>{c.answer});
    EXPECT_EQ(queued(K::clearCalllog), std::vector<std::string>{c.queued});
    EXPECT_EQ(seamCalls.count("CallLogManager.clearCalllog"), before + 1) << "the device's logs go";
  }
}

TEST_F(MessageChanges, CallLogDeletionOnlineHandsOverTheServersAnswer) {
  ChatManager::deleteCallLog(false, {"c1", "c2"}, "", [](bool, std::optional<QorError>, ResultDict) {});
  const auto actionId = *queue().getOfflineActions(K::clearCalllog).at(0).actionId;
  goOnline();
  const int seams = seamCalls.count("CallLogManager.clearCalllog");

  answers.call([&](QorCompletion done) { ChatManager::deleteCallLog(true, {"c1", "c2"}, actionId, done); });
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(describe(requests[0]), canon("iq query jabber:iq:user_activities type=calllog status=clear_all "
                                         "calllog_ids=c1,c2 remove_message_user=" + kMe));
  answer(requests[0], "error");
  EXPECT_EQ(answers.take(), std::vector<std::string>{"later fail 801 msg=IQ Failure response data=-"});
  EXPECT_EQ(queuedCount(), 1u) << "a failure keeps the named action";

  // The replay sends the queued ids and a success removes the action.
  ChatManager::replayQueuedCallLogDeletions();
  requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(describe(requests[0]), canon("iq query jabber:iq:user_activities type=calllog status=clear_message "
                                         "calllog_ids=c1,c2 remove_message_user=" + kMe));
  answer(requests[0], "result");
  EXPECT_EQ(queuedCount(), 0u);
  EXPECT_EQ(seamCalls.count("CallLogManager.clearCalllog"), seams) << "online, the device's logs are not touched";
}

TEST_F(MessageChanges, CallLogReplayWhileTheStreamIsDownChangesNothing) {
  ChatManager::deleteCallLog(false, {"c1"}, "", [](bool, std::optional<QorError>, ResultDict) {});
  const int seams = seamCalls.count("CallLogManager.clearCalllog");
  ChatManager::replayQueuedCallLogDeletions();
  ChatManager::replayQueuedCallLogDeletions();
  EXPECT_EQ(queued(K::clearCalllog), std::vector<std::string>{kMe + " 00 c1"}) << "no second action";
  EXPECT_EQ(seamCalls.count("CallLogManager.clearCalllog"), seams);
}

TEST_F(MessageChanges, UnreadCountsLeaveMutedChatsOutOfTheSecondPair) {
  storeChats();
  storeRecent(kBob, "m3", 3);
  storeRecent(kGroup, "g2", 2);
  EXPECT_EQ(ChatManager::getUNreadMessageAndChatCount(), (std::pair<std::int64_t, std::int64_t>{5, 2}));
  auto bob = db->object<Contact>(kBob);
  bob->isMute = true;
  store(*bob);
  EXPECT_EQ(ChatManager::getUnreadMessageAndChatCountForUnmutedUsers(), (std::pair<std::int64_t, std::int64_t>{2, 1}));
}

}  // namespace
