// The messaging engine against the local back end: a temporary device root and chat database, the
// server with bob, carol and alice (friends of both), the network up, and alice signing in
// through the chat facade. Peers are plain libstrophe clients logging in with the enciphered
// login record.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/percent_coding.h"
#include "integration/library_server_test.h"
#include "messaging/message_pipeline.h"
#include "quorvane/qor_messenger.h"
#include "support/inbound_forwarder.h"
#include "support/peer_stanzas.h"
#include "support/stored_group.h"

namespace qortest {

// Notes that the library's session is up: onConnected runs in the same main-queue block that then
// sends the initial presence, so after it the server routes messages to the library's session.
class SessionEvents : public quorvane::ConnectionEventDelegate {
 public:
  std::atomic<bool> connected{false};
  void onConnected() override { connected = true; }
  void onDisconnected() override { connected = false; }
  void onConnectionFailed(const quorvane::QorError&) override {}
  void onReconnecting() override {}
};

// What a peer reads from a message body: the JSON the sender wrote (null when it does not read).
inline nlohmann::json peerReads(const std::string& body, const std::string& id) {
  auto plain = quorvane::QorMessenger::encryptDecryptMessageContent(body, id, false);
  if (!plain) return nullptr;
  auto json = quorvane::percent::decode(*plain);
  if (!json) return nullptr;
  return nlohmann::json::parse(*json, nullptr, false);
}

class MessagingServerTest : public LibraryServerTest {
 public:
  // withRest: the server's REST double runs too (the fixture's default is XMPP only).
  // stanzaLimit: the largest stanza the server takes, when not prosody's own.
  explicit MessagingServerTest(bool withRest = false, std::optional<std::size_t> stanzaLimit = std::nullopt)
      : LibraryServerTest(!withRest, stanzaLimit) {}

 protected:
  void addAccounts() override {
    server.addAccount("bob", "secret");
    server.addAccount("carol", "secret");
    server.addAccount("alice", "secret", {"bob", "carol"});
  }

  // Alice signs in through the chat facade (her initial presence sent) and may send (a base URL
  // is set).
  void signInAlice() {
    using namespace quorvane;
    ChatManager::shared().setConnectionDelegate(session);
    ChatManager::shared().initialize("alice", "secret", server.domain(), server.port());
    ASSERT_TRUE(waitUntil([&] { return xmpp().isConnectedAndAuthenticated() && session->connected; },
                          std::chrono::seconds(20)))
        << server.logTail();
    QorDefaults::setBaseURL("https://api.chat.example/");
  }

  // The example host in a child process (device root `root`, the network path `network`), logging
  // in as `user` at the server's port or at `port` (a relay's); its output goes to `log`.
  std::unique_ptr<ChildProcess> startExampleHost(const std::filesystem::path& root, const std::string& user,
                                                 const std::string& network, const std::filesystem::path& log,
                                                 int port = 0) {
    const std::vector<std::string> argv = {QOR_BINARY_DIR "/examples/quorvane_example",
                                           "--device-root", root.string(),
                                           "--rest-url", "https://" + server.domain() + "/",
                                           "--login-key", kKeyMaterial,
                                           "--iv", kIV,
                                           "--ca-file", server.caFile().string(),
                                           "--network", network};
    auto host = std::make_unique<ChildProcess>(argv, log, std::nullopt,
                                               std::vector<std::pair<std::string, std::string>>{}, true);
    EXPECT_TRUE(host->write("login " + user + " secret " + server.domain() + " " +
                           std::to_string(port ? port : server.port()) + "\n"));
    return host;
  }
  static std::string readLog(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Pumps the peers and the library's main queue until the host's log holds the line.
  static bool printed(const std::filesystem::path& log, const std::string& line,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return waitFor([&] { return readLog(log).find(line) != std::string::npos; }, timeout);
  }

  // Pumps the peers and the library's main queue until the condition holds.
  static bool waitFor(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return StropheClient::waitFor(
        [&] {
          quorvane::platform::MainLoop::runPending();
          return condition();
        },
        timeout);
  }

 public:
  // The enciphered body of a text message as a peer sends it, and the whole one-to-one stanza
  // (public: other suites' peers send them too).
  static std::string body(const std::string& id, const std::string& text) { return peerTextBody(id, text); }
  static std::string chatMessage(const std::string& to, const std::string& id, const std::string& text) {
    return peerChatMessage(to, id, text);
  }

 protected:
  // A delivered or seen receipt (the kind) for the message id.
  static StropheClient::Match receiptOf(const std::string& kind, const std::string& id) {
    return [=](const quorvane::XmlElement& s) {
      const quorvane::XmlElement* r = s.child(kind);
      return r && r->xmlns() == "urn:xmpp:receipts" && r->attributeValue("id") == id;
    };
  }

  // The group "crew" of alice, bob and carol as the device knows it once its profile and members
  // were fetched (the server's group is made with server.createGroup); its JID.
  std::string storeCrew() { return storeGroup("crew", "Crew", {"alice", "bob", "carol"}); }

  std::shared_ptr<SessionEvents> session = std::make_shared<SessionEvents>();
};

// The same with the receive pipelines fed by the XMPP layer through the inbound forwarder (in
// place of the chat facade's inbound events) and no chat open.
class InboundServerTest : public MessagingServerTest {
 public:
  explicit InboundServerTest(bool withRest = false) : MessagingServerTest(withRest) {}

 protected:
  void SetUp() override {
    MessagingServerTest::SetUp();
    // The facade registers its own delegates when first made; the forwarder replaces its message
    // delegate before any message can arrive.
    quorvane::ChatManager::shared();
    forwarder = InboundForwarder::install(xmpp());
    forwarder->clear();
    quorvane::ChatManager::setOnGoingChatUser("");
  }
  void TearDown() override {
    quorvane::ChatManager::setOnGoingChatUser("");
    MessagingServerTest::TearDown();
  }

  std::shared_ptr<InboundForwarder> forwarder;
};

}  // namespace qortest
