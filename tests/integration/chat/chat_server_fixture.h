// The chat facade against the local back end: a device root and chat database of the test's own,
// prosody and the Node double with alice and bob as friends, a usable network path, and the
// library signed in as alice (signIn) with a REST token; bob and other resources are plain
// libstrophe clients (peer).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "contacts/roster_manager.h"
#include "core/login_key.h"
#include "database/database_configuration.h"
#include "database/qor_database_controller.h"
#include "integration/devserver/strophe_client.h"
#include "integration/xmpp/login_record.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "support/devserver.h"
#include "xmpp/qor_xmpp_controller.h"

namespace chattest {

inline const bool kHostPumped =
    quorvane::platform::MainLoop::setMode(quorvane::platform::MainLoopMode::HostPumped);
inline constexpr const char* kKeyMaterial = "test-login-key";
inline constexpr const char* kIV = "0123456789abcdef";

class ChatServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace quorvane;
    ASSERT_TRUE(kHostPumped);
    platform::Locations::setDeviceRoot(deviceRoot.path());
    QorConstants::setSuiteName("");
    setLoginKeyMaterial(kKeyMaterial);
    QorDefaults::setIV(kIV);
    QorDatabaseController::shared().setFileLocationForTesting(deviceRoot.path() / "chat.sqlite");
    addAccounts();
    server.start();
    QorDefaults::setXmppCAFile(server.caFile().string());
    QorDefaults::setWebCAFile(server.caFile().string());
    NetStatus::shared().setPathSource(paths);
    NetStatus::shared().startMonitoring();
    paths->deliver(platform::satisfiedPath());
    platform::DispatchQueue::serial("NetworkMonitor").sync([] {});
    platform::MainLoop::runUntilIdle();
  }
  void TearDown() override {
    using namespace quorvane;
    ChatManager::disconnect();
    qortest::waitUntil([] { return !xmpp().isConnected(); });
    platform::MainLoop::runUntilIdle();
    server.stop();
    database::closeThreadConnections();
    QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    QorDefaults::clearAllQorDefaults();
    setLoginKeyMaterial("");
    platform::Locations::setDeviceRoot({});
  }
  // The server's accounts, made before it starts: bob and alice, each in the other's roster.
  virtual void addAccounts() {
    server.addAccount("bob", "secret", {"alice"});
    server.addAccount("alice", "secret", {"bob"});
  }
  static quorvane::XMPPConnectionManager& xmpp() {
    return quorvane::QorXmppController::shared().chatConnectionManager();
  }
  std::string jid(const std::string& user) { return user + "@" + server.domain(); }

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
  std::unique_ptr<qortest::StropheClient> peer(const std::string& user,
                                               const std::string& resource = "Mobile-test0001") {
    auto c = std::make_unique<qortest::StropheClient>(
        server, user, qortest::makeLoginRecord("secret", kKeyMaterial, kIV), resource);
    EXPECT_TRUE(c->loggedIn()) << server.logTail();
    return c;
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

  qortest::TempDir deviceRoot;
  qortest::DevServer server{{.keyMaterial = kKeyMaterial, .iv = kIV}};
  std::shared_ptr<quorvane::platform::ManualPathSource> paths =
      std::make_shared<quorvane::platform::ManualPathSource>(quorvane::platform::unsatisfiedPath());
  std::string token;
};

}  // namespace chattest
