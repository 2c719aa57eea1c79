// The largest text against a server that takes more than a peer of this library reads (prosody
// taking stanzas of 1 MiB and giving no figure): the peer is the example host in a child process,
// a library of its own whose stream skips a stanza with a text node over 256 KiB. The largest
// text the sender lets out reaches it and comes back delivered; one character more is refused at
// once and nothing of it reaches the server.
#include <gtest/gtest.h>

#include "database/message_manager.h"
#include "database/qor_database_controller.h"
#include "messaging_server_fixture.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "support/message_events_recorder.h"
#include "support/scope_exit.h"

namespace {
using namespace quorvane;

// The largest text of letters and digits that goes out for the user named "Me Myself"
// (docs/messaging.md).
constexpr std::size_t kLargestText = 196'421;

class TextLimitThroughServer : public qortest::MessagingServerTest {
 public:
  TextLimitThroughServer() : MessagingServerTest(false, std::size_t{1} << 20) {}

 protected:
  struct Answer {
    int calls = 0;
    bool success = false;
    std::optional<QorError> error;
    std::optional<ChatMessage> message;
  };
  static Answer sendText(const std::string& to, const std::string& text) {
    Answer a;
    QorMessenger::sendTextMessage(to, text, std::nullopt, std::nullopt,
                                  [&](bool ok, std::optional<QorError> e, std::optional<ChatMessage> m) {
                                    ++a.calls;
                                    a.success = ok;
                                    a.error = std::move(e);
                                    a.message = std::move(m);
                                  });
    return a;
  }
  // The chat messages alice's sessions sent to the server since `since` (the wire log).
  std::size_t messagesFromAlice(long long since) {
    std::size_t n = 0;
    for (const auto& s : server.wire(since, "alice"))
      if (s.direction == "in" && s.xml.rfind("<message", 0) == 0 && s.xml.find("<body>") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(TextLimitThroughServer, TheLargestTextReachesAPeerLibraryAndOneCharacterMoreIsRefusedAtOnce) {
  const auto log = deviceRoot.path() / "bob.log";
  auto bob = startExampleHost(deviceRoot.path() / "bob", "bob", "wifi", log);
  const qortest::ScopeExit stopBob([&] {
    if (bob->running()) bob->write("quit\n");
    qortest::waitUntil([&] { return !bob->running(); }, std::chrono::seconds(20));
    bob->stop();
  });
  ASSERT_TRUE(printed(log, "host: connected\n")) << readLog(log) << server.logTail();
  signInAlice();  // the facade's delegates stay: bob's receipts are stored
  QorDefaults::setMyName("Me Myself");  // the name the figure is for (it travels in every body)
  ASSERT_FALSE(xmpp().maxStanzaBytes()) << "the server gives no limit";
  const long long since = server.setWireLog(true);
  const qortest::ScopeExit wireOff([&] { server.setWireLog(false); });

  auto& messages = QorDatabaseController::shared().messageManager();
  const auto rowsBefore = messages.getMessagesOf(jid("bob")).size();
  const auto over = sendText(jid("bob"), std::string(kLargestText + 1, 'x'));
  ASSERT_EQ(over.calls, 1) << "answered before the call returned";
  EXPECT_FALSE(over.success);
  ASSERT_TRUE(over.error);
  EXPECT_EQ(over.error->message(), "Message too large for the server");
  EXPECT_EQ(over.error->code(), 808);
  EXPECT_EQ(messages.getMessagesOf(jid("bob")).size(), rowsBefore) << "nothing stored for a resend";

  const std::string text(kLargestText, 'x');
  const auto largest = sendText(jid("bob"), text);
  ASSERT_TRUE(largest.success) << (largest.error ? largest.error->message() : "");
  const std::string id = largest.message->messageId;
  ASSERT_TRUE(printed(log, "host: received " + id + " from " + jid("alice") + ": " + text + "\n",
                      std::chrono::seconds(60)))
      << readLog(log).substr(0, 4000) << server.logTail();
  EXPECT_TRUE(waitFor([&] { return messages.getMessage(id)->messageStatus == MessageStatus::delivered ||
                                   messages.getMessage(id)->messageStatus == MessageStatus::seen; },
                      std::chrono::seconds(30)))
      << "the sender hears it delivered: " << toRaw(messages.getMessage(id)->messageStatus);
  EXPECT_EQ(messagesFromAlice(since), 1u) << "only the largest went to the server, not the refused one";
}

}  // namespace
