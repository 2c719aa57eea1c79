// ChatManager's connection life cycle against the local back end's XMPP side: initialize authenticates and the
// host hears onConnected; the background disconnects and suspends; a network change while
// suspended does not connect; the foreground reconnects; disconnect then makeXMPPConnection
// connects but stays suspended; connect without a logged-in user runs the session clear and opens
// no stream; with chat history on and no version recorded only the first connect wipes.
#include <gtest/gtest.h>

#include <mutex>

#include "core/login_key.h"
#include "core/net_status_queue.h"
#include "database/database_configuration.h"
#include "database/qor_database_controller.h"
#include "database/stored_rows.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/path_monitor.h"
#include "quorvane/chat_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "support/devserver.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {
using namespace quorvane;
using platform::Application;
using platform::ApplicationState;
using platform::MainLoop;
using platform::MainLoopMode;

// Runs during static initialization, so the mode is set before any test uses the main loop. In
// this mode the test has to run the loop itself, which is why runUntilIdle() appears wherever
// queued main-loop work must finish first.
const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);
// This key and the IV below go both to the library in SetUp() and to the dev server, since the two
// sides must hold the same pair.
constexpr const char* kKeyMaterial = "test-login-key";
constexpr const char* kIV = "0123456789abcdef";

// Records connection events as text for counting. The mutex covers a callback on one thread while
// the test polls on another. Reconnect attempts are left out, so they do not show in any count.
class Host : public ConnectionEventDelegate {
 public:
  void onConnected() override { add("connected"); }
  void onDisconnected() override { add("disconnected"); }
  void onConnectionFailed(const QorError& e) override { add("failed " + e.description()); }
  void onReconnecting() override {}
  int count(const std::string& e) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), e));
  }

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class ChatConnection : public ::testing::Test {
 protected:
  // The device root comes first, so that the settings and the database of this test land in its
  // temporary directory. The delegate is set last, so events from the setup itself are not counted
  // and the first "connected" belongs to the test.
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    platform::Locations::setDeviceRoot(deviceRoot.path());
    QorConstants::setSuiteName("");
    setLoginKeyMaterial(kKeyMaterial);
    QorDefaults::setIV(kIV);
    QorDatabaseController::shared().setFileLocationForTesting(deviceRoot.path() / "chat.sqlite");
    server.addAccount("alice", "secret");
    server.start();
    QorDefaults::setXmppCAFile(server.caFile().string());
    NetStatus::shared().setPathSource(paths);
    NetStatus::shared().startMonitoring();
    setNetwork(true);
    ChatManager::shared().setConnectionDelegate(host);
  }
  // The delegate goes first, so the closing disconnect is not recorded. The client is closed
  // before the server stops, database connections are closed before the file location is reset,
  // and the settings are cleared while the device root still points to the temporary directory.
  void TearDown() override {
    ChatManager::shared().setConnectionDelegate(nullptr);
    ChatManager::disconnect();
    qortest::waitUntil([] { return !xmpp().isConnected(); });
    Application::setState(ApplicationState::active);
    MainLoop::runUntilIdle();
    server.stop();
    database::closeThreadConnections();
    QorDatabaseController::shared().setFileLocationForTesting(std::nullopt);
    QorDefaults::clearAllQorDefaults();
    setLoginKeyMaterial("");
    platform::Locations::setDeviceRoot({});
  }
  static XMPPConnectionManager& xmpp() { return QorXmppController::shared().chatConnectionManager(); }
  void setNetwork(bool up) {
    paths->deliver(up ? platform::satisfiedPath() : platform::unsatisfiedPath());
    // The empty block on the serial queue returns once everything queued before it has run;
    // runUntilIdle() then runs what that work posted to the main loop. Without both steps, a check
    // that nothing connected could pass merely because the change had not been handled yet.
    platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
    MainLoop::runUntilIdle();
  }
  bool waitForConnected(int n) {
    // n is the total since the test began, not since the last wait, hence 1, 2, 3 in the first
    // test. The comparison is exact: one connection too many makes the wait fail.
    return qortest::waitUntil([&] { return host->count("connected") == n && xmpp().isConnectedAndAuthenticated(); },
                              std::chrono::seconds(20));
  }
  bool waitForClosed() {
    return qortest::waitUntil([] { return xmpp().streamState() == XmppStreamState::disconnected; },
                              std::chrono::seconds(20));
  }

  // Declared first and therefore destroyed last, so the directory outlives the server and the
  // other members.
  qortest::TempDir deviceRoot;
  qortest::DevServer server{{.keyMaterial = kKeyMaterial, .iv = kIV, .xmppOnly = true}};
  // Starts with no network, so setNetwork(true) in SetUp() is a real change from down to up.
  std::shared_ptr<platform::ManualPathSource> paths =
      std::make_shared<platform::ManualPathSource>(platform::unsatisfiedPath());
  std::shared_ptr<Host> host = std::make_shared<Host>();
};

TEST_F(ChatConnection, FollowsTheApplicationAndTheNetwork) {
  // No connect() follows: initialize opens the first stream itself.
  ChatManager::shared().initialize("alice", "secret", server.domain(), server.port());
  ASSERT_TRUE(waitForConnected(1)) << server.logTail();
  EXPECT_EQ(QorDefaults::myJid(), "alice@" + server.domain());

  // Background: disconnected and suspended; a regained network path does not connect.
  Application::setState(ApplicationState::background);
  ASSERT_TRUE(waitForClosed());
  EXPECT_TRUE(ChatManager::isConnectionSuspended());
  EXPECT_TRUE(QorDefaults::offlineParam());
  setNetwork(true);
  // Can be checked at once, because setNetwork() has already drained the monitor queue and the
  // main loop.
  EXPECT_EQ(xmpp().streamState(), XmppStreamState::disconnected);

  // Foreground: connected again.
  Application::setState(ApplicationState::active);
  ASSERT_TRUE(waitForConnected(2));
  EXPECT_FALSE(ChatManager::isConnectionSuspended());

  // disconnect, then makeXMPPConnection: connected, still suspended.
  ChatManager::disconnect();
  ASSERT_TRUE(waitForClosed());
  ChatManager::makeXMPPConnection();
  ASSERT_TRUE(waitForConnected(3));
  // The suspended flag is separate from the stream state: returning to the foreground cleared it,
  // while makeXMPPConnection leaves the value that disconnect set.
  EXPECT_TRUE(ChatManager::isConnectionSuspended());

  // Not logged in: the session clear runs and no stream opens.
  ChatManager::disconnectXMPPConnection();
  ASSERT_TRUE(waitForClosed());
  QorDefaults::setIsLoggedIn(false);
  // A marker value: finding it empty at the end shows that the session clear ran.
  QorDefaults::setAuthtoken("tok");
  ChatManager::connect();
  // Lets any work that connect() posted run first, so the disconnected state below is the outcome
  // and not just the starting point.
  MainLoop::runUntilIdle();
  EXPECT_EQ(xmpp().streamState(), XmppStreamState::disconnected);
  EXPECT_TRUE(ChatManager::isConnectionSuspended());
  EXPECT_EQ(QorDefaults::authtoken(), "");
}

TEST_F(ChatConnection, ChatHistoryOnWipesOnlyAtTheFirstConnect) {
  QorDefaults::setChatHistoryEnabled(true);
  // An empty version counts as none recorded, which together with chat history switched on is the
  // case that wipes.
  QorDefaults::setSDKVersion("");
  auto db = QorDatabaseController::getDatabaseInstance();
  ASSERT_TRUE(db);
  // Stores a message and the recent row that points to it in one write. Both ids use bob's jid for
  // the chat, so m1 and m2 would share a single recent row but remain two messages.
  auto storeChat = [&](const std::string& id) {
    Message m;
    m.messageID = id;
    m.chatUserJid = "bob@" + server.domain();
    Recent r;
    r.jid = m.chatUserJid;
    r.lastMessage = id;
    db->writeData([&] {
      db->addOrUpdate(m);
      db->addOrUpdate(r);
    });
  };
  storeChat("m1");
  ChatManager::shared().initialize("alice", "secret", server.domain(), server.port());
  ASSERT_TRUE(waitForConnected(1)) << server.logTail();
  EXPECT_EQ(db->objects<Message>().size(), 0u);
  EXPECT_EQ(db->objects<Recent>().size(), 0u);
  // The first connect has recorded a version, and this is what spares m2 at the second one.
  EXPECT_FALSE(QorDefaults::SDKVersion().empty());

  storeChat("m2");
  ChatManager::disconnect();
  ASSERT_TRUE(waitForClosed());
  ChatManager::connect();
  ASSERT_TRUE(waitForConnected(2));
  // One message means m2 survived; a second wipe would leave 0.
  EXPECT_EQ(db->objects<Message>().size(), 1u);
  EXPECT_EQ(db->objects<Recent>().size(), 1u);
}

}  // namespace
