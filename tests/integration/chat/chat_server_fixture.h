// The chat facade against the local back end: a device root and chat database of the test's own,
// prosody and the Node double with alice and bob as friends, a usable network path, and the
// library signed in as alice (signIn) with a REST token; bob and other resources are plain
// libstrophe clients (peer).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "contacts/roster_manager.h"
#include "integration/library_server_test.h"

namespace chattest {

inline constexpr const char* kKeyMaterial = qortest::kServerTestKeyMaterial;
inline constexpr const char* kIV = qortest::kServerTestIV;

class ChatServerTest : public qortest::LibraryServerTest {
 protected:
  // The server's accounts, made before it starts: bob and alice, each in the other's roster.
  void addAccounts() override {
    server.addAccount("bob", "secret", {"alice"});
    server.addAccount("alice", "secret", {"bob"});
  }

  // Alice signs in through the chat facade, with a REST token; bob is in her roster.
  void signIn() {
    using namespace quorvane;
    ChatManager::shared().initialize("alice", "secret", server.domain(), server.port());
    ASSERT_TRUE(qortest::waitUntil([] { return xmpp().isConnectedAndAuthenticated(); }, std::chrono::seconds(20)))
        << server.logTail();
    QorDefaults::setBaseURL(server.restBaseUrl());
    const auto made = qortest::httpRequest("POST", server.controlUrl() + "/control/users/alice/token", "{}");
    token = nlohmann::json::parse(made.body)["token"].get<std::string>();
    QorDefaults::setAuthtoken(token);
    ProfileDetails bobProfile(jid("bob"));
    bobProfile.name = "Bob";
    QorDatabaseController::shared().rosterManager().saveContact({bobProfile}, ChatType::singleChat, false,
                                                                ContactType::live);
  }
  // Waits, pumping the main queue and every plain client.
  static bool until(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return qortest::waitUntil(
        [&] {
          qortest::StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));
          return condition();
        },
        timeout);
  }

  std::string token;
};

}  // namespace chattest
