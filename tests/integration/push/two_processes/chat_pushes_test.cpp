// Chat pushes in the second process: alice (a plain client) writes to bob while bob's app is away;
// the back end's push outbox queues a push per message for bob's device; the example extension
// handles it against the shared databases and settings; bob's app then comes back and finds the
// extension's work done once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "extension_process_fixture.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_messenger.h"
#include "support/peer_stanzas.h"

namespace {

using namespace quorvane;
using Json = nlohmann::json;
using qortest::StropheClient;

class ExtensionChatPushes : public qortest::ExtensionProcessFixture {
 protected:
  // The delivered-status requests the double received so far.
  std::size_t deliveredRequests() {
    const auto a = qortest::httpRequest("GET", server().controlUrl() + "/control/received?endpoint=users/delivered");
    const Json r = Json::parse(a.body, nullptr, false);
    return r.is_object() && r["requests"].is_array() ? r["requests"].size() : 0;
  }
  // "<id>:<text>" of each message the app's database holds in the chat, oldest first.
  static std::vector<std::string> chatRows(const std::string& chat) {
    std::vector<std::string> out;
    for (const auto& m : QorMessenger::getMessagesOf(chat)) out.push_back(m.messageId + ":" + m.messageTextContent);
    return out;
  }
  static std::string separatorText(const std::string& user) {
    const auto m = ChatManager::getMessageOfId("M_" + user);
    return m ? m->messageTextContent : "<none>";
  }
};

TEST_F(ExtensionChatPushes, TextsWhileTheAppIsAwayAreStoredByTheExtensionAndCountedOnceByTheApp) {
  const auto alice = makeUser("alice1", "Alice", {"bob1"});
  const auto bob = makeUser("bob1", "Bob", {"alice1"});
  registerPushToken(bob, "push-bob1");
  appSignedIn(bob);
  auto a = peer(alice);
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"away-1", "first"}, {"away-2", "second"}, {"away-3", "third"}};
  for (const auto& [id, text] : sent) a->send(qortest::peerChatMessage(jid(bob.name), id, text));

  const auto pushes = takePushes("push-bob1", 3);
  ASSERT_EQ(pushes.size(), 3u);
  for (const auto& p : pushes) EXPECT_EQ(p.kind, "chat");
  // The system hands the extension the newest push; the delivered-status answer lists all three.
  const auto before = deliveredRequests();
  const auto run = runExtension(pushes.back().payload);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(deliveredRequests() - before, 1u);
  EXPECT_TRUE(run.has("announced away-1")) << run.output;
  EXPECT_TRUE(run.has("announced away-2")) << run.output;
  EXPECT_FALSE(run.has("announced away-3")) << run.output;
  EXPECT_TRUE(run.has("title Alice")) << run.output;
  EXPECT_TRUE(run.has("body third")) << run.output;
  EXPECT_TRUE(run.has("thread " + jid(alice.name))) << run.output;
  EXPECT_TRUE(run.has("sound default")) << run.output;

  // The app, still away, reads what the extension stored.
  const std::vector<std::string> stored = {"away-1:first", "away-2:second", "away-3:third"};
  auto rows = chatRows(jid(alice.name));
  rows.erase(std::remove(rows.begin(), rows.end(), "M_" + alice.name + ":" + separatorText(alice.name)), rows.end());
  EXPECT_EQ(rows, stored);
  EXPECT_EQ(separatorText(alice.name), "3 UNREAD MESSAGE");

  // Bob's app comes back: the server hands it the three again (its offline store), then a new
  // one; the three are known, so only the new one counts and is announced.
  ASSERT_TRUE(appConnects(bob)) << server().logTail();
  a->send(qortest::peerChatMessage(jid(bob.name), "back-4", "fourth"));
  ASSERT_TRUE(qortest::waitUntil(
      [&] {
        StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));
        return ChatManager::getMessageOfId("back-4").has_value();
      },
      std::chrono::seconds(60)));
  platform::MainLoop::runUntilIdle();
  rows = chatRows(jid(alice.name));
  const std::string separatorRow = "M_" + alice.name + ":" + separatorText(alice.name);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), separatorRow), 1);
  rows.erase(std::remove(rows.begin(), rows.end(), separatorRow), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"away-1:first", "away-2:second", "away-3:third", "back-4:fourth"}));
  EXPECT_EQ(separatorText(alice.name), "4 UNREAD MESSAGE");
  const auto recent = ChatManager::getRecentChatOf(jid(alice.name));
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->unreadMessageCount, 4);
  for (const auto& id : announced()) EXPECT_EQ(id.find("away-"), std::string::npos) << id << " announced again";
}

}  // namespace
