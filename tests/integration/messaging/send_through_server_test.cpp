// QorMessenger against the local back end's XMPP side: the library signs in as alice; plain
// libstrophe clients are the peers. A one-to-one text arrives with its "chatcontent" and a body
// the peer deciphers to the sent JSON, and the server's acknowledgement comes back; a group text
// reaches every member through the group service and gives the sender its acknowledgement;
// messages composed offline keep status 1, nothing leaves, and the resend after login sends each
// exactly once under its first id.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "contacts/roster_manager.h"
#include "core/login_key.h"
#include "core/percent_coding.h"
#include "database/message_manager.h"
#include "database/qor_database_controller.h"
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
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_messenger.h"
#include "messaging_server_fixture.h"
#include "support/devserver.h"
#include "support/message_events_recorder.h"
#include "support/scope_exit.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::StropheClient;
using qortest::peerReads;
using qortest::withId;

// Records the server's acknowledgements the XMPP layer reports (until inbound events reach the
// host through the chat facade).
class Acknowledgements : public XMPPMessageDelegate {
 public:
  std::string didReciveSingleChatCorbonMessage(const std::string&, const std::string&, const std::string&,
                                               const std::string&, const std::string&) override {
    return "";
  }
  std::string didReceivedSingleChatMessage(const std::string&, const std::string&, const std::string&,
                                           const std::string&, const std::string&) override {
    return "";
  }
  void didReceiveGroupChatMessage(const std::string& id, const std::string& from, const std::string& groupJid,
                                  const std::string&, const std::string&) override {
    add("group " + id + " " + from + " " + groupJid);
  }
  void onSentMessageStatusUpdated(const std::string& from, const std::string& id, MessageStatus type,
                                  const std::optional<std::string>&) override {
    if (type == MessageStatus::acknowledge) add("ack " + id + " " + from);
  }
  void onReceivedMessageStatusUpdated(const std::string&, const std::string&, MessageStatus,
                                      const std::string&) override {}
  void onMessagesCleared(const std::optional<std::string>&, const std::optional<std::string>&,
                         const std::optional<std::string>&, const std::string&) override {}
  void onMessagesClearedOrDeleted(const std::vector<std::string>&) override {}
  void onMessagesDeletedforEveryone(const std::vector<std::string>&, const std::string&,
                                    const std::string&) override {}
  void onCalllogCleared(const std::optional<std::string>&, bool, const std::string&,
                        const std::vector<std::string>&) override {}
  void setOrUpdateFavourite(const std::string&, bool, bool) override {}
  void clearAllConversationForSyncedDevice() override {}
  void clearAllCallLogs() override {}

  bool has(const std::string& event) {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

struct Answer {
  bool success = false;
  std::optional<QorError> error;
  std::optional<ChatMessage> message;
};

class SendThroughServer : public qortest::MessagingServerTest {
 public:
  explicit SendThroughServer(std::optional<std::size_t> stanzaLimit = std::nullopt)
      : MessagingServerTest(false, stanzaLimit) {}

 protected:
  // Alice signs in; the XMPP layer's message events come to `acks`.
  void signIn() {
    signInAlice();
    facadeMessages = xmpp().messageDelegate();
    xmpp().setMessageDelegate(acks);
  }
  // The chat facade's message delegate comes back: a later test relies on it storing the
  // server's acknowledgements.
  void TearDown() override {
    if (facadeMessages) xmpp().setMessageDelegate(facadeMessages);
    MessagingServerTest::TearDown();
  }

  Answer sendText(const std::string& to, const std::string& text) {
    Answer a;
    QorMessenger::sendTextMessage(to, text, std::nullopt, std::nullopt,
                                  [&](bool ok, std::optional<QorError> e, std::optional<ChatMessage> m) {
                                    a = {ok, std::move(e), std::move(m)};
                                  });
    EXPECT_TRUE(a.success) << (a.error ? a.error->description() : "");
    return a;
  }
  std::shared_ptr<Acknowledgements> acks = std::make_shared<Acknowledgements>();
  std::shared_ptr<XMPPMessageDelegate> facadeMessages;
};

TEST_F(SendThroughServer, AOneToOneTextArrivesReadableAndIsAcknowledged) {
  signIn();
  auto bob = peer("bob");
  const std::string text = "hello / + = caf\xc3\xa9 \xf0\x9f\x91\x8d";
  const Answer a = sendText(jid("bob"), text);
  ASSERT_TRUE(a.message);
  const std::string id = a.message->messageId;

  const XmlElement* got = bob->await(withId(id));
  ASSERT_NE(got, nullptr) << bob->dump() << server.logTail();
  EXPECT_EQ(got->attributeValue("type"), "chat");
  const XmlElement* content = got->child("chatcontent", "urn:xmpp:content");
  ASSERT_NE(content, nullptr) << got->toXml();
  EXPECT_EQ(content->attributeValue("message_type"), "text");
  const auto json = peerReads(got->child("body")->text(), id);
  ASSERT_TRUE(json.is_object()) << got->toXml();
  EXPECT_EQ(json.value("message", ""), text);
  EXPECT_EQ(json.value("message_type", ""), "text");

  EXPECT_TRUE(qortest::waitUntil([&] { return acks->has("ack " + id + " " + jid("bob")); }))
      << "the server acknowledges the id to the sender";
}

TEST_F(SendThroughServer, AGroupTextReachesEveryMemberAndTheSenderIsAcknowledged) {
  server.createGroup("crew", "alice", {"bob", "carol"}, "Crew");
  signIn();
  const std::string group = storeCrew();
  auto bob = peer("bob");
  auto carol = peer("carol");

  const Answer a = sendText(group, "hi crew");
  ASSERT_TRUE(a.message);
  const std::string id = a.message->messageId;
  for (auto* member : {bob.get(), carol.get()}) {
    const XmlElement* m = member->await([&](const XmlElement& s) {
      const XmlElement* mix = s.child("mix");
      return mix && mix->child("submission-id") && mix->child("submission-id")->text() == id;
    });
    ASSERT_NE(m, nullptr) << member->dump() << server.logTail();
    EXPECT_EQ(m->attributeValue("from"), group);
    EXPECT_EQ(peerReads(m->child("body")->text(), id).value("message", ""), "hi crew");
  }
  EXPECT_TRUE(qortest::waitUntil([&] { return acks->has("ack " + id + " " + group); }))
      << "the acknowledgement names the group";
  EXPECT_TRUE(qortest::waitUntil([&] { return acks->has("group " + id + " " + jid("alice") + " " + group); }))
      << "the group service echoes the message to its sender";

  auto db = QorDatabaseController::getDatabaseInstance();
  std::vector<std::string> receipts;
  for (auto& r : db->objects<Receipt>(database::Query("\"messageId\" = ?", {id}))) receipts.push_back(r.userJid);
  EXPECT_EQ(receipts, (std::vector<std::string>{jid("bob"), jid("carol")}));
}

TEST_F(SendThroughServer, OfflineMessagesWaitAndTheResendSendsEachOnceUnderItsId) {
  signIn();
  ChatManager::disconnect();
  ASSERT_TRUE(qortest::waitUntil([] { return !xmpp().isConnected(); }));
  auto bob = peer("bob");

  std::vector<std::string> ids;
  for (const char* text : {"first", "second"}) ids.push_back(sendText(jid("bob"), text).message->messageId);
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  EXPECT_EQ(bob->find(withId(ids[0])), nullptr) << "nothing left the device";
  auto& messages = QorDatabaseController::shared().messageManager();
  for (const auto& id : ids) EXPECT_EQ(messages.getMessage(id)->messageStatus, MessageStatus::sent);

  // The work after login resends them.
  ChatManager::connect();
  ASSERT_TRUE(qortest::waitUntil([] { return xmpp().isConnectedAndAuthenticated(); }, std::chrono::seconds(20)));

  // The library's main queue is pumped while waiting: the work after login runs on its own queue.
  for (const auto& id : ids) {
    ASSERT_TRUE(waitFor([&] { return bob->find(withId(id)) != nullptr; }, std::chrono::seconds(60))) << bob->dump();
    EXPECT_TRUE(qortest::waitUntil([&] { return acks->has("ack " + id + " " + jid("bob")); }));
  }
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  for (const auto& id : ids) EXPECT_EQ(bob->all(withId(id)).size(), 1u) << "exactly one message per id";
  EXPECT_EQ(peerReads(bob->find(withId(ids[1]))->child("body")->text(), ids[1]).value("mid", ""), ids[1]);
}

// Prosody taking stanzas of 128 KiB: its own 256 KiB takes every message a peer of this library
// reads.
class SendThroughSmallServer : public SendThroughServer {
 public:
  SendThroughSmallServer() : SendThroughServer(std::size_t{128} << 10) {}
};

// A server that announces no stanza limit ends the stream on a larger message. The resend after
// each login sends it first again; after the second end running it is stored as failed, the host hears so as a status report, and the message queued
// behind it reaches the peer on the next stream.
TEST_F(SendThroughSmallServer, AMessageTheServerEndsTheStreamOnTwiceIsMarkedFailedAndTheRestGoOut) {
  signInAlice();  // the facade's delegates stay: the server's acknowledgements are stored
  ASSERT_FALSE(xmpp().maxStanzaBytes()) << "the server gives no limit, so nothing refuses it before sending";
  auto events = std::make_shared<qortest::MessageEventsRecorder>();
  ChatManager::shared().setMessageEventsDelegate(events);
  xmpp().setRefusalBackoff(std::chrono::milliseconds(200), std::chrono::milliseconds(400));
  const qortest::ScopeExit restore([&] {
    xmpp().setRefusalBackoff(XMPPConnectionManager::kRefusalBackoffFirst, XMPPConnectionManager::kRefusalBackoffCap);
    ChatManager::shared().setMessageEventsDelegate(nullptr);
  });
  auto bob = peer("bob");

  const auto bigAnswer = sendText(jid("bob"), std::string(150'000, 'x'));
  ASSERT_TRUE(bigAnswer.message) << "a peer would read it: the library lets it out";
  const std::string big = bigAnswer.message->messageId;
  // Sent while logged in, the stream ends; the next message waits for the resend behind it.
  ASSERT_TRUE(waitFor([] { return !xmpp().isConnectedAndAuthenticated(); }, std::chrono::seconds(20)))
      << server.logTail();
  const std::string after = sendText(jid("bob"), "after the big one").message->messageId;

  auto& messages = QorDatabaseController::shared().messageManager();
  ASSERT_TRUE(waitFor([&] { return messages.getMessage(big)->messageStatus == MessageStatus::failed; },
                      std::chrono::seconds(90)))
      << server.logTail();
  EXPECT_TRUE(waitFor([&] {
    const auto lines = events->lines();
    return std::find(lines.begin(), lines.end(), "status " + big + " " + jid("bob") + " 6") != lines.end();
  })) << "the host is told";
  ASSERT_TRUE(waitFor([&] { return bob->find(withId(after)) != nullptr; }, std::chrono::seconds(60)))
      << bob->dump() << server.logTail();
  EXPECT_EQ(bob->find(withId(big)), nullptr);
  EXPECT_TRUE(waitFor(
      [&] {
        const auto s = messages.getMessage(after)->messageStatus;
        return s == MessageStatus::acknowledge || s == MessageStatus::delivered || s == MessageStatus::seen;
      },
      std::chrono::seconds(30)))
      << "the server took the message behind it: " << toRaw(messages.getMessage(after)->messageStatus);
  EXPECT_EQ(messages.getMessage(big)->messageStatus, MessageStatus::failed) << "the acknowledged one stays failed";

  // The failed message is never sent again: later logins keep their streams.
  ChatManager::disconnect();
  ASSERT_TRUE(waitFor([] { return !xmpp().isConnected(); }));
  ChatManager::connect();
  ASSERT_TRUE(waitFor([] { return xmpp().isConnectedAndAuthenticated(); }, std::chrono::seconds(20)));
  const std::string last = sendText(jid("bob"), "and one more").message->messageId;
  EXPECT_TRUE(waitFor([&] { return bob->find(withId(last)) != nullptr; }, std::chrono::seconds(30))) << bob->dump();
  EXPECT_TRUE(xmpp().isConnectedAndAuthenticated());
}

// The example host in a child process: messages composed offline (the host reports no network)
// survive a SIGKILL right after composing, and the restarted host's resend sends each once under
// its first id.
TEST_F(SendThroughServer, AfterAKillTheRestartedHostResendsEachMessageOnce) {
  auto bob = peer("bob");
  const auto root = deviceRoot.path() / "host";
  const std::vector<std::string> common = {QOR_BINARY_DIR "/examples/quorvane_example",
                                           "--device-root", root.string(),
                                           "--rest-url", "https://" + server.domain() + "/",
                                           "--login-key", kKeyMaterial,
                                           "--iv", kIV,
                                           "--ca-file", server.caFile().string()};
  const std::string login = "login alice secret " + server.domain() + " " + std::to_string(server.port()) + "\n";
  auto readLog = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto start = [&](const std::string& network, const std::filesystem::path& log) {
    auto argv = common;
    argv.insert(argv.end(), {"--network", network});
    return std::make_unique<qortest::ChildProcess>(argv, log, std::nullopt,
                                                   std::vector<std::pair<std::string, std::string>>{}, true);
  };
  auto printed = [&](const std::filesystem::path& log, const std::string& line) {
    return qortest::waitUntil([&] { return readLog(log).find(line) != std::string::npos; }, std::chrono::seconds(20));
  };
  std::vector<std::string> ids;
  for (const char* text : {"before the crash", "also before it"}) {
    const auto log = deviceRoot.path() / ("compose-" + std::to_string(ids.size()) + ".log");
    auto host = start("none", log);
    ASSERT_TRUE(host->write(login));
    ASSERT_TRUE(host->write("send " + jid("bob") + " " + text + "\n"));
    ASSERT_TRUE(printed(log, "host: send answered: sent ")) << readLog(log);
    ::kill(host->pid(), SIGKILL);
    host->stop();
    const std::string out = readLog(log);
    const auto at = out.find("sent ");
    ASSERT_NE(at, std::string::npos) << out;
    ids.push_back(out.substr(at + 5, 32));
  }
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  for (const auto& id : ids) EXPECT_EQ(bob->find(withId(id)), nullptr) << "nothing left before the restart";

  const auto log = deviceRoot.path() / "resend.log";
  auto host = start("wifi", log);
  ASSERT_TRUE(host->write(login));
  ASSERT_TRUE(printed(log, "host: connected\n")) << readLog(log) << server.logTail();
  // The work after login resends what the killed hosts composed; the server acknowledges each.
  for (const auto& id : ids) ASSERT_TRUE(printed(log, "host: status " + id + " acknowledge")) << readLog(log);
  ASSERT_TRUE(host->write("quit\n"));
  ASSERT_TRUE(qortest::waitUntil([&] { return !host->running(); }, std::chrono::seconds(20))) << readLog(log);
  const int status = host->stop();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readLog(log) << server.logTail();
  for (const auto& id : ids) {
    const XmlElement* got = bob->await(withId(id));
    ASSERT_NE(got, nullptr) << bob->dump();
    EXPECT_EQ(peerReads(got->child("body")->text(), id).value("mid", ""), id);
  }
  ASSERT_TRUE(bob->roundTrip(server.domain()));
  for (const auto& id : ids) EXPECT_EQ(bob->all(withId(id)).size(), 1u) << "exactly one message per id";
}

}  // namespace
