// The work after login against the local back end: what alice did while offline (texts, a group
// deletion for everyone, a favourite, a clear, an image) reaches the server exactly once at her
// next login and leaves her queue empty; a chat she read offline sends its seen receipts after
// login; a fresh install with chat history fetches its chats from the server instead of the
// groups. The library signs in as alice; bob, carol and a second resource of alice are plain
// libstrophe clients.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <set>

#include "database/offline_action_manager.h"
#include "chat/work_after_login.h"
#include "chat_server_fixture.h"
#include "database/message_manager.h"
#include "database/recent_manager.h"
#include "database/stored_rows.h"
#include "groups/group_member_manager.h"
#include "integration/messaging/messaging_server_fixture.h"
#include "messaging/media_transfer_port.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_files.h"

namespace {
using namespace quorvane;
using qortest::StropheClient;
namespace fs = std::filesystem;

class AfterLogin : public chattest::ChatServerTest {
 protected:
  void addAccounts() override {
    server.addAccount("bob", "secret", {"alice"});
    server.addAccount("carol", "secret", {"alice"});
    server.addAccount("alice", "secret", {"bob", "carol"});
  }
  void SetUp() override {
    ChatServerTest::SetUp();
    ChatManager::shared().setConnectionDelegate(connections);
  }
  void TearDown() override {
    MediaTransferPort::setForTesting(nullptr);
    chatSessionQueue().sync([] {});
    ChatServerTest::TearDown();
  }

  void goOffline() {
    ChatManager::disconnect();
    ASSERT_TRUE(until([] { return !xmpp().isConnected(); }));
  }
  // Logs in again and waits until the work after login has run: the host hears onConnected() and
  // the work is queued in the same main-queue turn; a marker queued after it then runs after it.
  void logIn() {
    const int before = connections->count.load();
    ChatManager::connect();
    ASSERT_TRUE(until([&] { return connections->count.load() > before; })) << server.logTail();
    auto done = std::make_shared<std::atomic<bool>>(false);
    chatSessionQueue().async([done] { *done = true; });
    ASSERT_TRUE(until([done] { return done->load(); }));
  }
  OfflineActionManager& queue() { return QorDatabaseController::shared().offlineManager(); }
  std::size_t queuedActions() {
    return QorDatabaseController::getDatabaseInstance()->objects<OfflineAction>().size();
  }
  static StropheClient::Match withId(const std::string& id) {
    return [id](const XmlElement& s) { return s.name() == "message" && s.attributeValue("id") == id && s.child("body"); };
  }
  static std::size_t count(StropheClient& c, const StropheClient::Match& m) { return c.all(m).size(); }

  struct Connections : ConnectionEventDelegate {
    std::atomic<int> count{0};
    void onConnected() override { ++count; }
    void onDisconnected() override {}
    void onConnectionFailed(const QorError&) override {}
    void onReconnecting() override {}
  };
  std::shared_ptr<Connections> connections = std::make_shared<Connections>();
  QorCompletion ignore = [](bool, std::optional<QorError>, ResultDict) {};
};

TEST_F(AfterLogin, WhatAliceDidOfflineReachesTheServerOnceAndHerQueueEndsEmpty) {
  server.createGroup("crew", "alice", {"bob"}, "Crew");
  signIn();
  const std::string group = storeGroup("crew", "Crew", {"alice", "bob"});
  auto bob = peer("bob");
  auto second = peer("alice", "Mobile-second");
  const std::string kept = sendText(jid("bob"), "keep this");
  const std::string oops = sendText(group, "oops");
  const std::string toCarol = sendText(jid("carol"), "hello carol");
  ASSERT_TRUE(until([&] { return bob->find(withId(kept)) && history("carol").size() == 1; })) << bob->dump();

  goOffline();
  ChatManager::clearChat(jid("carol"), ChatType::singleChat, false, ignore);
  ChatManager::updateFavouriteStatus(kept, jid("bob"), true, ChatType::singleChat, ignore);
  ChatManager::deleteMessagesForEveryone(group, {oops}, ChatType::groupChat, false, ignore);
  std::vector<std::string> texts;
  for (const char* text : {"one", "two", "three"}) texts.push_back(sendText(jid("bob"), text));
  EXPECT_EQ(queuedActions(), 3u);
  bob->clear();
  second->clear();

  logIn();
  auto groupRecalls = [&] {
    return count(*bob, [&](const XmlElement& s) {
      const auto* a = s.child("acknowledge");
      return a && a->attributeValue("type") == "recall" && a->attributeValue("id") == oops;
    });
  };
  auto clears = [&] {
    return count(*second, [](const XmlElement& s) {
      const auto* c = s.child("messageclear");
      return c && c->attributeValue("type") == "clear_message" && c->attributeValue("remove_message_user") == "carol";
    });
  };
  ASSERT_TRUE(until([&] {
    for (const auto& id : texts) {
      if (!bob->find(withId(id))) return false;
    }
    if (groupRecalls() < 1 || clears() < 1 || queuedActions() != 0) return false;
    // The three resent texts may reach the server within one millisecond of its clock, and the
    // server orders equal times by id: each once, after the older one, in any order among them.
    const auto rows = history("bob");
    return rows.size() == 4 && rows[0] == kept + "*" &&
           std::multiset<std::string>(rows.begin() + 1, rows.end()) ==
               std::multiset<std::string>(texts.begin(), texts.end());
  })) << bob->dump() << second->dump() << ::testing::PrintToString(history("bob")) << queuedActions();
  EXPECT_TRUE(until([&] { return history("carol").empty(); })) << "cleared on the server";

  // A round trip through the server, then nothing came twice.
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  ASSERT_TRUE(second->roundTrip(server.domain()));
  for (const auto& id : texts) EXPECT_EQ(count(*bob, withId(id)), 1u) << "once, under its first id";
  EXPECT_EQ(groupRecalls(), 1u) << "the group recall, in its group form";
  EXPECT_EQ(clears(), 1u);
  EXPECT_EQ(count(*second, [&](const XmlElement& s) {
              const auto* f = s.child("favourite");
              return f && f->attributeValue("message_id") == kept;
            }),
            1u);
  (void)toCarol;
}

TEST_F(AfterLogin, AnImageSentOfflineIsUploadedAndSentOnceAfterLogin) {
  signIn();
  auto bob = peer("bob");
  goOffline();
  // The send side's network test answers "no network" (this machine has one).
  struct Offline : MediaTransferPort {
    std::atomic<bool> offline{true};
    bool isConnectedToInternet() override { return !offline; }
  };
  auto port = std::make_shared<Offline>();
  MediaTransferPort::setForTesting(port);

  const fs::path image = *QorUtils::attachmentsDocumentDirectory(MessageType::image) / "Image0042.jpg";
  {
    std::ofstream out(image, std::ios::binary);
    for (int i = 0; i < 50000; ++i) out.put(char(i * 7 % 251));
  }
  MediaData data;
  data.fileName = image.filename().string();
  data.fileURL = "file://" + image.string();
  data.fileSize = 50000;
  data.base64Thumbnail = "dGh1bWI=";
  std::string id;
  QorMessenger::sendImageMessage(jid("bob"), data, std::nullopt, {}, [&](bool ok, auto, auto message) {
    if (ok && message) id = message->messageId;
  });
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(queue().getOfflineActions(OfflineActionType::uploadImageVideo).size(), 1u);

  port->offline = false;
  logIn();
  ASSERT_TRUE(until([&] { return bob->find(withId(id)) != nullptr; }, std::chrono::seconds(60)))
      << bob->dump() << server.logTail();
  EXPECT_TRUE(until([&] { return queuedActions() == 0; })) << "the upload's success removes the action";
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  EXPECT_EQ(count(*bob, withId(id)), 1u);
  EXPECT_EQ(QorDatabaseController::shared().messageManager().getMessage(id)->mediaChatMessage->mediaUploadStatus,
            MediaUploadStatus::uploaded);
}

TEST_F(AfterLogin, AChatReadOfflineSendsItsSeenReceiptsAfterLogin) {
  signIn();
  auto bob = peer("bob");
  for (const char* id : {"r1", "r2"}) bob->send(qortest::MessagingServerTest::chatMessage(jid("alice"), id, "hi"));
  auto owedAt = [](const std::string& id) {
    auto row = QorDatabaseController::getDatabaseInstance()->object<OfflineReceipt>(id);
    return row ? row->currentStatus : -1;
  };
  ASSERT_TRUE(until([&] { return owedAt("r1") == 3 && owedAt("r2") == 3; })) << "delivered, seen still owed";
  auto seen = [&](const std::string& id) {
    return count(*bob, [id](const XmlElement& s) {
      const auto* r = s.child("seen");
      return r && r->attributeValue("id") == id;
    });
  };

  goOffline();
  ChatManager::markConversationAsRead({jid("bob")});
  ASSERT_TRUE(until([&] { return owedAt("r1") == 4 && owedAt("r2") == 4; }));
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  EXPECT_EQ(seen("r1") + seen("r2"), 0u) << "nothing left the device offline";

  logIn();
  ASSERT_TRUE(until([&] { return seen("r1") == 1 && seen("r2") == 1; })) << bob->dump();
  EXPECT_TRUE(until([&] { return owedAt("r1") == -1 && owedAt("r2") == -1; })) << "confirmed by the server";
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  EXPECT_EQ(seen("r1"), 1u);
  EXPECT_EQ(seen("r2"), 1u);
}

TEST_F(AfterLogin, AFreshInstallWithHistoryFetchesItsChatsNotTheGroups) {
  signIn();
  const std::string said = sendText(jid("bob"), "on the server");
  ASSERT_TRUE(until([&] { return history("bob").size() == 1; }));
  // The first login's group fetch, when it runs, ends before the flag is cleared below (a late
  // answer would set it again).
  (void)until([] { return QorDefaults::isGroupsFetched(); }, std::chrono::seconds(5));
  goOffline();
  // A fresh install: nothing stored, chat history on.
  QorDatabaseController::shared().messageManager().deleteAllLocalMessages();
  QorDatabaseController::shared().recentManager().deleteAllRecents();
  QorDefaults::setChatHistoryEnabled(true);
  QorDefaults::setIsGroupsFetched(false);

  logIn();
  auto& recents = QorDatabaseController::shared().recentManager();
  EXPECT_TRUE(until([&] { return recents.getRecent(jid("bob")).has_value(); })) << "page 1 of the server's chats";
  ASSERT_TRUE(xmpp().isConnectedAndAuthenticated());
  EXPECT_FALSE(QorDefaults::isGroupsFetched()) << "not the groups";

  // With local chats the next login fetches the groups.
  goOffline();
  logIn();
  EXPECT_TRUE(until([] { return QorDefaults::isGroupsFetched(); })) << server.logTail();
  (void)said;
}

}  // namespace
