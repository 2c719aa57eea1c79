// ChatManager itself: the two objects, the process-wide state, the host's delegates, the
// configuration setters and their throws, initialize, typing and connection events, the badge and
// the seams.
#include <thread>
#include <type_traits>

#include "chat_fixture.h"
#include "core/settings_store.h"
#include "quorvane/host.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_jid.h"
#include "support/scope_exit.h"
#include "xmpp/qor_xmpp_controller.h"

namespace {
using namespace quorvane;
using qortest::ChatTest;

// Only the two process-wide objects exist: no way to make or destroy another one.
static_assert(!std::is_default_constructible_v<ChatManager>);
static_assert(!std::is_copy_constructible_v<ChatManager>);
static_assert(!std::is_destructible_v<ChatManager>);

TEST_F(ChatTest, TheTwoObjectsAndTheSuspensionOfTheReducedOne) {
  EXPECT_EQ(&ChatManager::shared(), &ChatManager::shared());
  // The shared object registered itself with the XMPP layer in the given order's six slots.
  EXPECT_TRUE(world->manager->connectionDelegate());
  EXPECT_TRUE(world->manager->logoutDelegate());
  EXPECT_TRUE(world->manager->typingDelegate());
  EXPECT_TRUE(world->manager->messageDelegate());
  EXPECT_TRUE(world->manager->adminBlockDelegate());
  EXPECT_TRUE(world->manager->archiveDelegate());
  // Web sessions listen on the library's own stream from the start.
  EXPECT_TRUE(QorXmppController::shared().chatConnectionManager().webLogoutDelegate());
  EXPECT_TRUE(NetStatus::shared().isMonitoring());

  auto* connection = world->manager->connectionDelegate().get();
  ASSERT_FALSE(ChatManager::isConnectionSuspended());
  auto& reduced = ChatManager::sharedWithNoConnection();
  EXPECT_NE(&reduced, &ChatManager::shared());
  // The whole process is suspended now; the reduced object registered nothing.
  EXPECT_TRUE(ChatManager::isConnectionSuspended());
  EXPECT_EQ(world->manager->connectionDelegate().get(), connection);
  signIn();
  const auto attempts = world->stream->connectCount();
  setNetwork(true);
  EXPECT_EQ(world->stream->connectCount(), attempts) << "a network change while suspended does not connect";
  ChatManager::connect();
  EXPECT_FALSE(ChatManager::isConnectionSuspended());
  EXPECT_EQ(world->stream->connectCount(), attempts + 1);
}

TEST_F(ChatTest, ProcessWideStateAndDelegateSlotsAreSafeFromManyThreads) {
  struct Typing : TypingStatusDelegate {
    void onChatTypingStatus(const std::string&, TypingStatus) override {}
    void onGroupTypingStatus(const std::string&, const std::string&, TypingStatus) override {}
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        ChatManager::setOnGoingChatUser("user" + std::to_string(t) + "@chat.example");
        (void)ChatManager::onGoingChatUserJid();
        ChatManager::setIsConnectionSuspended(i % 2 == 0);
        chat->setTypingStatusDelegate(std::make_shared<Typing>());
        if (auto d = chat->typingStatusDelegate()) d->onChatTypingStatus("a@chat.example", TypingStatus::composing);
        world->manager->typingDelegate()->onChatTypingStatusChanged("a@chat.example", TypingStatus::gone);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ChatManager::onGoingChatUserJid().rfind("user", 0), 0u);
  chat->setTypingStatusDelegate(nullptr);
}

TEST_F(ChatTest, DelegatesAreHeldStronglyAndReplaced) {
  auto events = std::make_shared<qortest::HostEvents>();
  std::weak_ptr<qortest::HostEvents> weak = events;
  chat->setConnectionDelegate(events);
  events.reset();
  EXPECT_FALSE(weak.expired()) << "the manager keeps the host's delegate alive";
  chat->setConnectionDelegate(host);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(chat->connectionDelegate(), host);
}

TEST_F(ChatTest, TypingIsForwardedAtOnceOnTheInboundQueueAndNothingWithoutADelegate) {
  struct Typing : TypingStatusDelegate {
    std::vector<std::string> calls;
    void onChatTypingStatus(const std::string& jid, TypingStatus s) override {
      calls.push_back("chat " + jid + " " + description(s) + (platform::DispatchQueue::isMainThread() ? " main" : ""));
    }
    void onGroupTypingStatus(const std::string& g, const std::string& u, TypingStatus s) override {
      calls.push_back("group " + g + " " + u + " " + description(s));
    }
  };
  auto typing = std::make_shared<Typing>();
  auto xmpp = world->manager->typingDelegate();
  xmpp->onChatTypingStatusChanged("bob@chat.example", TypingStatus::composing);  // no delegate: nothing
  chat->setTypingStatusDelegate(typing);
  platform::DispatchQueue::serial(kXmppBackgroundQueue).sync([&] {
    xmpp->onChatTypingStatusChanged("bob@chat.example", TypingStatus::composing);
    xmpp->onGroupChatTypingStatusChanged("g1@mix.chat.example", "bob@chat.example", TypingStatus::gone);
  });
  EXPECT_EQ(typing->calls, (std::vector<std::string>{"chat bob@chat.example " + description(TypingStatus::composing),
                                                     "group g1@mix.chat.example bob@chat.example " +
                                                         description(TypingStatus::gone)}));
  chat->setTypingStatusDelegate(nullptr);
}

// An attempt the server refused (not a lost network) reaches the host with its reason.
TEST_F(ChatTest, ARefusedConnectionReachesTheHostWithItsReason) {
  signIn();
  const auto attempts = world->stream->connectCount();
  setNetwork(true);  // connects
  ASSERT_EQ(world->stream->connectCount(), attempts + 1);
  // No wait after the refusal: the stream lives on into the next tests.
  world->manager->setRefusalBackoff(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  world->stream->serverRefuses("TLS certificate refused: unable to get local issuer certificate");
  settle();
  world->manager->setRefusalBackoff(XMPPConnectionManager::kRefusalBackoffFirst,
                                    XMPPConnectionManager::kRefusalBackoffCap);
  EXPECT_EQ(host->events(),
            (std::vector<std::string>{"onConnectionFailed not_connected_to_xmpp TLS certificate refused: unable to get "
                                      "local issuer certificate 900",
                                      "onDisconnected"}));
}

TEST_F(ChatTest, ConnectionEventsReachTheHostSynchronouslyAndTheWorkAfterLoginFollows) {
  signIn();
  const auto attempts = world->stream->connectCount();
  setNetwork(true);  // connects
  ASSERT_EQ(world->stream->connectCount(), attempts + 1);
  // Authentication refused: the XMPP layer disconnects and tells us.
  world->stream->authenticateStarts = false;
  world->stream->serverAccepts();
  settle();
  EXPECT_EQ(host->events(), std::vector<std::string>{}) << "xmppDidConnected tells the host nothing";
  world->manager->connectionDelegate()->xmppDidNotAuthorized();
  EXPECT_EQ(host->events(),
            std::vector<std::string>{"onConnectionFailed arguments_empty_or_nil Authorization Error 401"});
  world->stream->authenticateStarts = true;
  closeStream();

  ChatManager::connect();
  serverAcceptsLogin();
  EXPECT_EQ(host->events(), (std::vector<std::string>{"onConnectionFailed arguments_empty_or_nil Authorization Error 401",
                                                      "onConnected"}));
  pump();
  auto ranOnce = [this] {
    const auto steps = afterLogin->take();
    return std::count(steps.begin(), steps.end(), "profiles") == 1;
  };
  EXPECT_TRUE(ranOnce()) << "the work after login ran once";
  closeStream();
  EXPECT_EQ(host->events().back(), "onDisconnected");
  world->manager->connectionDelegate()->xmmpDidReconnecting();
  EXPECT_EQ(host->events().back(), "onReconnecting");

  // Without a connection delegate the work after login still runs.
  chat->setConnectionDelegate(nullptr);
  world->manager->connectionDelegate()->xmppDidAuthorized();
  pump();
  EXPECT_TRUE(ranOnce());
}

// ---------------------------------------------------------------- setters

TEST_F(ChatTest, BaseURLIsStoredOnlyWhenSafe) {
  struct Case {
    std::string given;
    std::string stored;  // "" = nothing stored (the earlier value stays)
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com/"},
      {"https://api.example.com/v1/", "https://api.example.com/v1/"},
      {"HTTPS://api.example.com/", "HTTPS://api.example.com/"},
      {"http://localhost:8080/api", "http://localhost:8080/api/"},
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000/"},
      {"http://[::1]:3000", "http://[::1]:3000/"},
      {"", ""},
      {"http://api.example.com/", ""},
      {"http://localhost.evil.com/", ""},
      {"http://localhost@evil.com/", ""},
      {"http://127.0.0.1.evil.com/", ""},
      {"ftp://api.example.com/", ""},
      {"api.example.com", ""},
      {"https:///", ""},
  };
  for (const auto& c : cases) {
    QorDefaults::setBaseURL("https://before.example/");
    ChatManager::setBaseURL(c.given);
    EXPECT_EQ(QorDefaults::baseURL(), c.stored.empty() ? "https://before.example/" : c.stored) << c.given;
  }
}

TEST_F(ChatTest, ThrowTableAndWhatEachThrowLeavesStored) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> call;
    std::optional<QorError> thrown;
    std::function<void()> check;  // what is stored afterwards
  };
  auto isoSync = [] { QorDefaults::setEnableContactSync(true); QorDefaults::setCountryCode("IN"); };
  auto isoNoSync = [] { QorDefaults::setEnableContactSync(false); QorDefaults::setCountryCode("IN"); };
  auto ivBefore = [] { QorDefaults::setIV("abcdefghijklmnop"); };
  auto fresh = [] {
    QorDefaults::setMyXmppUsername("old");
    QorDefaults::setXmppDomain("old.example");
    QorDefaults::setMyJid("old@old.example");
    QorDefaults::setIsLoggedIn(false);
  };
  const auto arg803 = QorError::arguments_empty_or_nil("One of the passed  argument is empty or invalid", 803);
  auto nothingStored = [] {
    EXPECT_EQ(QorDefaults::myXmppUsername(), "old");
    EXPECT_EQ(QorDefaults::xmppDomain(), "old.example");
    EXPECT_FALSE(QorDefaults::isLoggedIn());
  };
  const Case cases[] = {
      {"iso, sync on, empty", isoSync, [&] { chat->setUserCountryISOCode(""); },
       QorError::unexpected("ISO Code cannot be empty", 808), [] { EXPECT_EQ(QorDefaults::countryCode(), "IN"); }},
      {"iso, sync on, four letters", isoSync, [&] { chat->setUserCountryISOCode("INDI"); },
       QorError::unexpected("ISO code of a country cannot be greater than 3 characters", 799),
       [] { EXPECT_EQ(QorDefaults::countryCode(), "IN"); }},
      {"iso, sync on, three letters", isoSync, [&] { chat->setUserCountryISOCode("IND"); }, std::nullopt,
       [] { EXPECT_EQ(QorDefaults::countryCode(), "IND"); }},
      {"iso, sync off, empty", isoNoSync, [&] { chat->setUserCountryISOCode(""); }, std::nullopt,
       [] { EXPECT_EQ(QorDefaults::countryCode(), ""); }},
      {"iso, sync off, four letters", isoNoSync, [&] { chat->setUserCountryISOCode("INDI"); }, std::nullopt,
       [] { EXPECT_EQ(QorDefaults::countryCode(), "INDI"); }},
      {"iv empty", ivBefore, [&] { chat->setIV(""); }, QorError::unexpected("IV cannot be empty", 808),
       [] { EXPECT_EQ(QorDefaults::IV(), "abcdefghijklmnop"); }},
      {"iv of 15", ivBefore, [&] { chat->setIV("0123456789abcde"); },
       QorError::invalid_data("IV must be 16 characters", 799),
       [] { EXPECT_EQ(QorDefaults::IV(), "abcdefghijklmnop"); }},
      {"iv of 16", ivBefore, [&] { chat->setIV("0123456789abcdef"); }, std::nullopt,
       [] { EXPECT_EQ(QorDefaults::IV(), "0123456789abcdef"); }},
      {"initialize, empty user", fresh, [&] { chat->initialize("", "k", "d.example", 5222); }, arg803, nothingStored},
      {"initialize, empty key", fresh, [&] { chat->initialize("u", "", "d.example", 5222); }, arg803, nothingStored},
      {"initialize, empty domain", fresh, [&] { chat->initialize("u", "k", "", 5222); }, arg803, nothingStored},
      {"initialize, port -1", fresh, [&] { chat->initialize("u", "k", "d.example", -1); }, arg803, nothingStored},
      {"initialize, port 0 proceeds", fresh, [&] { chat->initialize("Alice", "k", "d.example", 0); }, std::nullopt,
       [] {
         EXPECT_EQ(QorDefaults::myXmppUsername(), "Alice");
         EXPECT_EQ(QorDefaults::myXmppPassword(), "k");
         EXPECT_EQ(QorDefaults::xmppPort(), 0);
         EXPECT_EQ(QorDefaults::myJid(), "alice@d.example") << "lower-cased, as the stream logs in";
         EXPECT_EQ(QorDefaults::lastLoginJid(), QorDefaults::myJid());
         EXPECT_TRUE(QorDefaults::isLoggedIn());
         EXPECT_FALSE(ChatManager::isConnectionSuspended()) << "initialize ends with connect()";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    ChatManager::setIsConnectionSuspended(true);
    std::optional<QorError> thrown;
    try {
      c.call();
    } catch (const QorError& e) {
      thrown = e;
    }
    EXPECT_EQ(thrown, c.thrown);
    c.check();
  }
}

TEST_F(ChatTest, PlainSettersStoreAndEmptySignalServerIsNotStored) {
  ChatManager::setMediaEncryption(true);
  ChatManager::hideNotificationContent(true);
  ChatManager::enableContactSync(true);
  ChatManager::setMaximumPinningForRecentChat(-2);
  ChatManager::deleteMediaFromDevice(false);
  ChatManager::setRegisterDeviceType("linux");
  chat->setAuthToken("tok");
  QorDefaults::setHideLastSeen(true);
  ChatManager::setSignalServer("wss://signal.example");
  ChatManager::setSignalServer("");
  EXPECT_TRUE(QorDefaults::enableFileEncryption());
  EXPECT_TRUE(QorDefaults::hideNotificationContent());
  EXPECT_TRUE(QorDefaults::enableContactSync());
  EXPECT_EQ(QorDefaults::maximumRecentChatPin(), -2);
  EXPECT_FALSE(QorDefaults::deleteMediaFromDevice());
  EXPECT_EQ(QorDefaults::deviceType(), "linux");
  EXPECT_EQ(QorDefaults::authtoken(), "tok");
  EXPECT_TRUE(ChatManager::isLastSeenEnabled());
  EXPECT_EQ(QorDefaults::signalServerUrl(), "wss://signal.example");

  ChatManager::disableLocalNotification();
  EXPECT_FALSE(QorConstants::isLoaclNotificationEnabled());
  QorConstants::setIsLoaclNotificationEnabled(true);

  ChatManager::setAppGroupContainerId("group.test");
  EXPECT_EQ(QorConstants::suiteName(), "group.test");
  EXPECT_EQ(QorDefaults::appGroupContainerID(), "group.test");
  QorConstants::setSuiteName("");
}

// ---------------------------------------------------------------- badge and seams

TEST_F(ChatTest, BadgeIsThePlainSharedEntryAndTheObserverHearsEachChangeOnMain) {
  std::vector<std::pair<std::int64_t, bool>> heard;
  QorHost::setBadgeNumberObserver([&](std::int64_t n) { heard.emplace_back(n, platform::DispatchQueue::isMainThread()); });
  // Removed however the test ends: the observer writes to this frame.
  const qortest::ScopeExit observerRemoved([] { QorHost::setBadgeNumberObserver(nullptr); });
  QorHost::setApplicationBadgeNumber(3);
  QorHost::setApplicationBadgeNumber(3);  // no change
  std::thread([] { QorHost::setApplicationBadgeNumber(-4); }).join();
  settle();
  EXPECT_EQ(QorHost::applicationBadgeNumber(), 0);
  EXPECT_EQ(heard, (std::vector<std::pair<std::int64_t, bool>>{{3, true}, {0, true}}));

  // The second process writes the same plain entry of the group suite.
  QorConstants::setSuiteName("group.badge");
  auto suite = platform::SettingsSuite::forAppGroup("group.badge");
  ASSERT_TRUE(suite);
  suite->set("applicationBadgeNumber", std::int64_t{7});
  EXPECT_EQ(QorHost::applicationBadgeNumber(), 7);
  QorHost::setApplicationBadgeNumber(8);
  EXPECT_EQ(std::get<std::int64_t>(*suite->object("applicationBadgeNumber")), 8);
  QorConstants::setSuiteName("");
}

// The call-log operations reach the call side (here the fixture's recorder).
TEST_F(ChatTest, CallLogOperationsReachTheCallSide) {
  callseams::deleteCallLogs();
  callseams::clearCalllog(std::nullopt, true, "", {});
  callseams::getCallLogs(1, true);
  callseams::clearAllCallLog();
  for (const char* name :
       {"CallLogManager.deleteCallLogs",
        "CallLogManager.clearCalllog", "CallLogManager.getCallLogs", "CallLogDelegate.clearAllCallLog"})
    EXPECT_EQ(seamCalls.count(name), 1) << name;
}

}  // namespace
