// Chat pushes in the second process while bob is busy: the extension answers alice's message with
// bob's busy text; with no stream in that process the reply waits in the shared database until
// bob's app is back, and reaches alice once, also when the channel handed the push in twice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "extension_process_fixture.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_messenger.h"
#include "support/peer_stanzas.h"

namespace {

using namespace quorvane;
using qortest::StropheClient;

class ExtensionBusyReply : public qortest::ExtensionProcessFixture {
 protected:
  // The messages with a body `client` received from `from`.
  static std::vector<const XmlElement*> bodiesFrom(StropheClient& client, const std::string& from) {
    return client.all([&](const XmlElement& s) {
      return s.name() == "message" && s.attributeValue("from").rfind(from, 0) == 0 && s.child("body") != nullptr;
    });
  }
};

TEST_F(ExtensionBusyReply, ReachesTheSenderOnceAfterTheAppComesBack) {
  const auto alice = makeUser("alice2", "Alice", {"bob2"});
  const auto bob = makeUser("bob2", "Bob", {"alice2"});
  registerPushToken(bob, "push-bob2");
  appSignedIn(bob);
  ChatManager::shared().setMyBusyStatus("In a meeting");
  ChatManager::shared().enableDisableBusyStatus(true);
  auto a = peer(alice);
  a->send(qortest::peerChatMessage(jid(bob.name), "busy-1", "are you there"));
  const auto pushes = takePushes("push-bob2", 1);
  ASSERT_EQ(pushes.size(), 1u);

  // The channel hands the push in twice (two extension processes, one after the other).
  const auto first = runExtension(pushes[0].payload);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(first.has("body are you there")) << first.output;
  const auto second = runExtension(pushes[0].payload);
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(second.has("body New message")) << "nothing new: back as it arrived\n" << second.output;
  EXPECT_TRUE(bodiesFrom(*a, jid(bob.name)).empty()) << "nothing is sent before the app is back\n" << a->dump();

  ASSERT_TRUE(appConnects(bob)) << server().logTail();
  ASSERT_TRUE(StropheClient::waitFor(
      [&] {
        platform::MainLoop::runUntilIdle();
        return !bodiesFrom(*a, jid(bob.name)).empty();
      },
      std::chrono::seconds(60)))
      << a->dump();
  // A message of the app's own after it: once that arrived, anything queued before it has too.
  std::string mark;
  QorMessenger::sendTextMessage(jid(alice.name), "a mark", std::nullopt, std::nullopt,
                                [&](bool ok, std::optional<QorError>, std::optional<ChatMessage> m) {
                                  if (ok && m) mark = m->messageId;
                                });
  ASSERT_FALSE(mark.empty());
  ASSERT_TRUE(StropheClient::waitFor(
      [&] {
        platform::MainLoop::runUntilIdle();
        return a->find([&](const XmlElement& s) { return s.attributeValue("id") == mark; }) != nullptr;
      },
      std::chrono::seconds(60)))
      << a->dump();
  std::vector<std::string> replies;
  for (const auto* s : bodiesFrom(*a, jid(bob.name)))
    if (s->attributeValue("id") != mark) replies.push_back(s->attributeValue("id"));
  EXPECT_EQ(replies.size(), 1u) << a->dump();
  ChatManager::shared().enableDisableBusyStatus(false);
}

}  // namespace
