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
#include <vector>

#include "contacts/roster_manager.h"
#include "integration/library_server_test.h"
#include "quorvane/qor_messenger.h"

namespace chattest {

inline constexpr const char* kKeyMaterial = qortest::kServerTestKeyMaterial;
inline constexpr const char* kIV = qortest::kServerTestIV;

class ChatServerTest : public qortest::LibraryServerTest {
 protected:
  // The server's accounts, made once it is reset: bob and alice, each in the other's roster.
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
  // A text sent through the messenger; its id (the send's answer comes before it returns).
  std::string sendText(const std::string& to, const std::string& text) {
    using namespace quorvane;
    std::string id;
    QorMessenger::sendTextMessage(to, text, std::nullopt, std::nullopt,
                                  [&](bool ok, std::optional<QorError>, std::optional<ChatMessage> m) {
                                    if (ok && m) id = m->messageId;
                                  });
    EXPECT_FALSE(id.empty());
    return id;
  }
  // The one-to-one chat with `participant` as the REST double shows it to alice: "<id>[*][^]" per
  // message ("*": starred by alice, "^": recalled), oldest first.
  std::vector<std::string> history(const std::string& participant) {
    const auto a = qortest::httpRequest(
        "GET", server.restBaseUrl() + "chat/history?chatType=singlechat&size=100&participant=" + participant, "",
        server.caFile(), {"Authorization: " + token});
    std::vector<std::string> out;
    const nlohmann::json j = nlohmann::json::parse(a.body, nullptr, false);
    if (!j.is_object()) return {"<bad answer " + a.body + ">"};
    for (const auto& row : j["data"]["chatList"]) {
      out.push_back(row["message_id"].get<std::string>() + (row["starred_status"] == 1 ? "*" : "") +
                    (row["recall_status"] == 1 ? "^" : ""));
    }
    return out;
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
