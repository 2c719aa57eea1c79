// The library against the local back end, the ground the integration fixtures stand on: a device
// root and chat database of the test's own, the run's login key material and IV, prosody and (unless
// the options say xmppOnly) the Node double with the accounts the fixture adds, the run's CA for the
// XMPP and HTTPS clients, and a usable network path. The main queue is pumped by the test. The
// back end is one per test binary (and per xmppOnly), started by the first test and reset to an
// empty one before each test, which then adds its accounts. Tear-down disconnects and clears every
// setting. Peers are plain libstrophe clients logging in with the enciphered login record.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/roster_manager.h"
#include "core/login_key.h"
#include "core/net_status_queue.h"
#include "database/database_configuration.h"
#include "database/qor_database_controller.h"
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
#include "support/devserver.h"
#include "support/stored_group.h"
#include "xmpp/qor_xmpp_controller.h"

namespace qortest {

inline constexpr const char* kServerTestKeyMaterial = "test-login-key";
inline constexpr const char* kServerTestIV = "0123456789abcdef";

// Host-pumped main queue, chosen before anything uses it.
inline const bool kLibraryServerTestPumped =
    quorvane::platform::MainLoop::setMode(quorvane::platform::MainLoopMode::HostPumped);

class LibraryServerTest : public ::testing::Test {
 public:
  static constexpr const char* kKeyMaterial = kServerTestKeyMaterial;
  static constexpr const char* kIV = kServerTestIV;

 protected:
  // stanzaLimit: the largest stanza the server takes from a client, when not prosody's own.
  explicit LibraryServerTest(bool xmppOnly = false, std::optional<std::size_t> stanzaLimit = std::nullopt)
      : xmppOnly_(xmppOnly), stanzaLimit_(stanzaLimit) {}

  void SetUp() override {
    using namespace quorvane;
    ASSERT_TRUE(kLibraryServerTestPumped);
    platform::Locations::setDeviceRoot(deviceRoot.path());
    QorConstants::setSuiteName("");
    setLoginKeyMaterial(kKeyMaterial);
    QorDefaults::setIV(kIV);
    QorDatabaseController::shared().setFileLocationForTesting(deviceRoot.path() / "chat.sqlite");
    server.reset();
    addAccounts();
    QorDefaults::setXmppCAFile(server.caFile().string());
    QorDefaults::setWebCAFile(server.caFile().string());
    NetStatus::shared().setPathSource(paths);
    NetStatus::shared().startMonitoring();
    paths->deliver(platform::satisfiedPath());
    platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
    platform::MainLoop::runUntilIdle();
  }
  void TearDown() override {
    using namespace quorvane;
    ChatManager::shared().setConnectionDelegate(nullptr);
    ChatManager::disconnect();
    waitUntil([] { return !xmpp().isConnected(); });
    platform::MainLoop::runUntilIdle();
    database::closeThreadConnections();
    QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    QorDefaults::clearAllQorDefaults();
    setLoginKeyMaterial("");
    platform::Locations::setDeviceRoot({});
  }

  // The server's accounts, made once it is reset.
  virtual void addAccounts() {}

  static quorvane::XMPPConnectionManager& xmpp() {
    return quorvane::QorXmppController::shared().chatConnectionManager();
  }
  std::string jid(const std::string& user) { return user + "@" + server.domain(); }

  // A plain client logged in as user/resource with its initial presence sent (carbons enabled
  // first when asked).
  std::unique_ptr<StropheClient> peer(const std::string& user, const std::string& resource = "Mobile-test0001",
                                      bool carbons = false) {
    auto c = std::make_unique<StropheClient>(server, user, makeLoginRecord("secret", kKeyMaterial, kIV), resource,
                                             true, carbons);
    EXPECT_TRUE(c->loggedIn()) << server.logTail();
    return c;
  }

  // The group `id` ("<id>@mix.<domain>", named `name`) as the device knows it once its profile and
  // members were fetched (the server's group is made with server.createGroup); its JID.
  std::string storeGroup(const std::string& id, const std::string& name, const std::vector<std::string>& users) {
    const std::string group = id + "@mix." + server.domain();
    std::vector<std::string> memberJids;
    for (const auto& user : users) memberJids.push_back(jid(user));
    qortest::storeGroup(group, name, memberJids);
    return group;
  }

  bool xmppOnly_;
  std::optional<std::size_t> stanzaLimit_;
  TempDir deviceRoot;
  DevServer& server = DevServer::shared(
      {.keyMaterial = kKeyMaterial, .iv = kIV, .xmppOnly = xmppOnly_, .stanzaLimit = stanzaLimit_});
  std::shared_ptr<quorvane::platform::ManualPathSource> paths =
      std::make_shared<quorvane::platform::ManualPathSource>(quorvane::platform::unsatisfiedPath());
};

}  // namespace qortest
