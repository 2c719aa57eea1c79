// The app and its notification extension as two processes on one device root: this process is
// the app (the library started once, with the application group, against the shared local back
// end); the example notification extension (quorvane_notification_extension_host) is started for
// each push, on the same device root. Each test resets the back end and takes user names of its
// own, so the rows earlier tests left in the shared databases never meet its own. Peers are plain
// libstrophe clients.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/net_status_queue.h"
#include "integration/devserver/strophe_client.h"
#include "integration/xmpp/login_record.h"
#include "platform/dispatch.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/chat_sdk.h"
#include "quorvane/host.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_defaults.h"
#include "support/devserver.h"
#include "support/extension_host_process.h"
#include "support/test_support.h"
#include "xmpp/qor_xmpp_controller.h"

namespace qortest {

inline const bool kExtensionProcessPumped =
    quorvane::platform::MainLoop::setMode(quorvane::platform::MainLoopMode::HostPumped);

class ExtensionProcessFixture : public ::testing::Test {
 public:
  using Json = nlohmann::json;

  // A user of the back end: its id, XMPP password and REST token.
  struct Account {
    std::string name;
    std::string password;
    std::string token;
  };

  // What the extension printed for one push.
  using ExtensionRun = ExtensionHostProcess::Outcome;

 protected:
  static constexpr char kGroup[] = "group.com.example.extension";

  void SetUp() override {
    using namespace quorvane;
    ASSERT_TRUE(kExtensionProcessPumped);
#ifndef QOR_EXTENSION_HOST
    GTEST_SKIP() << "built without the example hosts (QOR_BUILD_EXAMPLES)";
#endif
    startLibraryOnce();
    control("/control/reset", Json::object());
    QorDefaults::setNotificationPopUPEnable(true);
    QorHost::setLocalNotificationPresenter([seen = seen](const QorLocalNotification& n) {
      std::lock_guard lock(seen->mutex);
      seen->announced.push_back(n.identifier);
    });
  }

  void TearDown() override {
    using namespace quorvane;
    QorHost::setLocalNotificationPresenter(nullptr);
    if (xmpp().isConnected()) {
      ChatManager::disconnect();
      waitUntil([] { return !xmpp().isConnected(); }, std::chrono::seconds(20));
    }
    platform::MainLoop::runUntilIdle();
  }

  static DevServer& server() { return DevServer::shared(); }
  static std::filesystem::path deviceRoot() { return root().path() / "device"; }
  static quorvane::XMPPConnectionManager& xmpp() {
    return quorvane::QorXmppController::shared().chatConnectionManager();
  }
  static std::string jid(const std::string& user) { return user + "@" + server().domain(); }

  Json control(const std::string& path, const Json& body) {
    const auto a = httpRequest("POST", server().controlUrl() + path, body.dump());
    EXPECT_EQ(a.status, 200) << path << " " << a.body;
    return Json::parse(a.body, nullptr, false);
  }

  // A user with a REST token (nick name `nick`, friends with `friends`).
  Account makeUser(const std::string& name, const std::string& nick, const std::vector<std::string>& friends = {}) {
    const Json made =
        control("/control/users", {{"username", name}, {"nickName", nick}, {"friends", friends}, {"token", true}});
    return {name, made.value("password", ""), made.value("token", "")};
  }

  // The user's device registers `pushToken` for chat pushes with the back end.
  void registerPushToken(const Account& user, const std::string& pushToken) {
    const auto a = httpRequest("PUT", server().restBaseUrl() + "users/device",
                               Json{{"deviceType", "ios"},
                                    {"deviceToken", pushToken},
                                    {"voipDeviceToken", ""},
                                    {"deviceOsVersion", "17.0"},
                                    {"deviceId", "dev-" + user.name},
                                    {"pushServerType", "apns"}}
                                   .dump(),
                               server().caFile(), {"Authorization: " + user.token});
    ASSERT_EQ(a.status, 200) << a.body;
  }

  // The app's settings as a signed-in app leaves them in the application group's suite; the app
  // itself is not connected (in the background).
  static void appSignedIn(const Account& user) {
    using namespace quorvane;
    QorDefaults::setMyXmppUsername(user.name);
    QorDefaults::setMyXmppPassword(user.password);
    QorDefaults::setAuthtoken(user.token);
    QorDefaults::setMyJid(jid(user.name));
    QorDefaults::setIsLoggedIn(true);
    QorDefaults::setBaseURL(server().restBaseUrl());
  }

  // The app comes back to the foreground: it connects as the signed-in user.
  static bool appConnects(const Account& user) {
    using namespace quorvane;
    ChatManager::shared().initialize(user.name, user.password, server().domain(), server().port());
    return waitUntil([] { return xmpp().isConnectedAndAuthenticated(); }, std::chrono::seconds(30));
  }

  // A plain client logged in as the user, its presence sent.
  std::unique_ptr<StropheClient> peer(const Account& user) {
    auto c = std::make_unique<StropheClient>(
        server(), user.name, makeLoginRecord(user.password, server().loginKeyMaterial(), server().messageIV()),
        "Mobile-test0001", true, false);
    EXPECT_TRUE(c->loggedIn()) << server().logTail();
    return c;
  }

  // The pushes queued for the token: waits (pumping the plain clients) until `count` are there.
  std::vector<QueuedPush> takePushes(const std::string& token, std::size_t count) {
    std::vector<QueuedPush> pushes;
    waitUntil(
        [&] {
          StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));
          auto more = server().takePushes(token);
          pushes.insert(pushes.end(), more.begin(), more.end());
          return pushes.size() >= count;
        },
        std::chrono::seconds(30));
    return pushes;
  }

  // Starts the example extension for one push (its dictionary as the channel hands it on), as the
  // channel does for each push; `extra` options go to the extension.
  std::unique_ptr<ExtensionHostProcess> startExtension(const std::string& payload,
                                                       const std::vector<std::string>& extra = {}) {
#ifdef QOR_EXTENSION_HOST
    static int runs = 0;
    return std::make_unique<ExtensionHostProcess>(QOR_EXTENSION_HOST, server(), deviceRoot(), root().path(),
                                                  "extension" + std::to_string(++runs), payload, extra);
#else
    (void)payload;
    (void)extra;
    return nullptr;
#endif
  }

  // Waits for the extension to end, pumping the plain clients and the main queue meanwhile.
  ExtensionRun finishExtension(ExtensionHostProcess& extension) {
    waitUntil(
        [&] {
          StropheClient::waitFor([] { return false; }, std::chrono::milliseconds(1));
          return !extension.running();
        },
        std::chrono::seconds(90));
    return extension.finish();
  }

  // Runs the example extension for one push and waits for it to end.
  ExtensionRun runExtension(const std::string& payload, const std::vector<std::string>& extra = {}) {
    const auto extension = startExtension(payload, extra);
    return extension ? finishExtension(*extension) : ExtensionRun{};
  }

  // The identifiers of the local notifications this process showed since the last call.
  std::vector<std::string> announced() {
    std::lock_guard lock(seen->mutex);
    return std::exchange(seen->announced, {});
  }

 private:
  static TempDir& root() {
    static TempDir dir;
    return dir;
  }

  // The library starts once per process, with the application group, on a device root of its own.
  static void startLibraryOnce() {
    static const bool started = [] {
      using namespace quorvane;
      QorHost::setDeviceRoot(deviceRoot());
      ChatSDK::Builder()
          .setDomainBaseUrl(server().restBaseUrl())
          .setAppGroupContainerID(kGroup)
          .setEncryptionIVs(server().messageIV(), server().profileIV())
          .setLoginKeyMaterial(server().loginKeyMaterial())
          .buildAndInitialize();
      QorDefaults::setWebCAFile(server().caFile().string());
      QorDefaults::setXmppCAFile(server().caFile().string());
      QorDefaults::setXmppDomain(server().domain());
      static auto paths = std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
      NetStatus::shared().setPathSource(paths);
      NetStatus::shared().startMonitoring();
      paths->deliver(platform::satisfiedPath());
      platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
      platform::MainLoop::runUntilIdle();
      return true;
    }();
    (void)started;
  }

  struct Seen {
    std::mutex mutex;
    std::vector<std::string> announced;  // guarded by mutex
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

}  // namespace qortest
