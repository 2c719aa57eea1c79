// The call start-up against the local back end for calls: a registration stores the call servers
// of the answer's "config" (media server, signalling, coturn), the call builder runs with the
// doubles' URLs and coturn as its ICE server, and CallManager::initCallSDK() loads what both
// stored.
#include <gtest/gtest.h>

#include "account/qor_network_controller.h"
#include "calls/system/call_database_controller.h"
#include "core/login_key.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"
#include "quorvane/call_sdk.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "support/devserver.h"
#include "support/test_support.h"

namespace {

using namespace quorvane;

const bool kHostPumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

TEST(CallStartUp, RegistrationThenTheBuilderThenInitCallSDK) {
  ASSERT_TRUE(kHostPumped);
  qortest::DevServer server({.media = true});
  server.start();
  qortest::TempDir dir;
  platform::Locations::setDeviceRoot(dir.path());
  QorDefaults::setBaseURL(server.restBaseUrl());
  QorDefaults::setWebCAFile(server.caFile().string());
  QorDefaults::setXmppDomain(server.domain());
  QorDefaults::setIV(server.messageIV());
  QorDefaults::setProfileIV(server.profileIV());
  setLoginKeyMaterial(server.loginKeyMaterial());

  // The registration answer's "config" stores the call servers.
  bool answered = false, ok = false;
  account::QorNetworkController::shared().registerUser(
      "call-alice", "device-token", "voip-token", false, false, std::nullopt, std::nullopt, std::nullopt,
      [&](bool success, std::optional<QorError>, ResultDict) {
        answered = true;
        ok = success;
      });
  ASSERT_TRUE(qortest::waitUntil([&] { return answered; }, std::chrono::seconds(30))) << server.logTail();
  ASSERT_TRUE(ok);
  EXPECT_FALSE(QorDefaults::callIceServers().empty());

  // The builder with the doubles' URLs.
  const auto& turn = server.iceServer();
  const std::string jid = "call-alice@" + server.domain();
  auto screen = std::make_shared<int>(7);
  CallSDK::Builder()
      .setUserId(jid)
      .setDomainBaseUrl(server.restBaseUrl())
      .setSignalSeverUrl(server.socketUrl())
      .setVevorSeverUrl(server.mediaUrl())
      .setAppGroupContainerID("group.com.example.calls")
      .setCallViewController(screen)
      .setICEServersList({{{turn.domain}, turn.username, turn.password}})
      .buildAndInitialize();
  EXPECT_EQ(QorConstants::suiteName(), "group.com.example.calls");

  ASSERT_NO_THROW(CallManager::initCallSDK());
  auto& manager = CallManager::shared();
  EXPECT_EQ(manager.ownJID(), jid);
  EXPECT_EQ(manager.signalServerUrl(), server.socketUrl());
  EXPECT_EQ(manager.vevorWebSocketUrl(), server.mediaUrl());
  EXPECT_EQ(manager.callViewController(), screen);
  // From registration: coturn first, then the double's STUN entry (no credentials).
  const auto ice = manager.iceServerList();
  ASSERT_TRUE(ice && ice->size() == 2u);
  EXPECT_TRUE(ice->front() == (RtcIceServer{{turn.domain}, turn.username, turn.password}));
  EXPECT_TRUE(ice->back().username.empty() && ice->back().credential.empty());
  EXPECT_EQ(QorCallUtils::sharedInstance()->getConfigUserDefault("SignalServerUrl"), server.socketUrl());
  // The builder made the call-log database in the group's container, with its one table.
  const auto container = platform::Locations::appGroupContainer("group.com.example.calls", false);
  ASSERT_TRUE(container);
  EXPECT_TRUE(std::filesystem::is_regular_file(*container / "CallRealm" / "default.realm"));
  EXPECT_EQ(CallDatabaseController::shared().configuration().fileURL, *container / "CallRealm" / "default.realm");
  EXPECT_TRUE(CallLogManager::getAllCallLogs().empty());

  platform::MainLoop::runFor(std::chrono::milliseconds(50));
  CallManager::setCallViewController(nullptr);
  QorConstants::setSuiteName("");
  QorDefaults::clearAllQorDefaults();
  setLoginKeyMaterial("");
  platform::Locations::setDeviceRoot({});
}

}  // namespace
