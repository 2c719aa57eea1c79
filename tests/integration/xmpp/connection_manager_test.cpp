// XMPPConnectionManager against a real prosody: login with the enciphered record, presence and
// carbons, IQ round trips, a rejected login, a stream conflict and the 5-second reconnect.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "core/login_key.h"
#include "core/xmpp_identity.h"
#include "login_record.h"
#include "platform/locations.h"
#include "quorvane/qor_defaults.h"
#include "recording_listener.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "connection_events.h"
#include "support/devserver.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xmpp_connection_manager.h"

namespace {
using namespace quorvane;
using platform::Application;
using platform::ApplicationState;
using platform::MainLoop;
using platform::MainLoopMode;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);
constexpr const char* kKeyMaterial = "test-login-key";
constexpr const char* kIV = "0123456789abcdef";

using Events = qortest::ConnectionEvents;

struct Client {
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::unique_ptr<XMPPConnectionManager> manager;
  Client(const qortest::DevServer& server, std::string user, std::string password, std::string resource) {
    XmppEnvironment env;
    env.account = [&server, user, password, resource] {
      return XmppAccount{server.domain(), server.port(), user + "@" + server.domain(), resource, password,
                         server.caFile()};
    };
    env.transformPassword = defaultXmppEnvironment().transformPassword;  // the library's login record
    manager = std::make_unique<XMPPConnectionManager>(std::make_unique<LibstropheTransport>(), env);
    manager->setConnectionDelegate(events);
    manager->setLogoutDelegate(events);
  }
  ~Client() {
    manager.reset();
    MainLoop::runUntilIdle();
  }
};

class XmppServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHostPumped);
    Application::setState(ApplicationState::active);
    // The library's login record: key material from the start-up builder, the IV setting.
    platform::Locations::setDeviceRoot(deviceRoot.path());
    setLoginKeyMaterial(kKeyMaterial);
    QorDefaults::setIV(kIV);
    server.addAccount("alice", "secret");
    server.start();
  }
  void TearDown() override {
    Application::setState(ApplicationState::active);
    setLoginKeyMaterial("");
    platform::Locations::setDeviceRoot({});
  }
  qortest::TempDir deviceRoot;
  // The XMPP side alone: a restart is then as quick as the reconnect timer expects.
  qortest::DevServer server{{.keyMaterial = kKeyMaterial, .iv = kIV, .xmppOnly = true}};
};

TEST_F(XmppServerTest, LogsInAndCompletesIqRoundTripsAndErrors) {
  Client alice(server, "alice", "secret", "Mobile-abcd1234");
  alice.manager->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return alice.events->count("authorized") == 1; }, std::chrono::seconds(10)))
      << alice.events->all() << server.logTail();
  EXPECT_EQ(alice.events->all(), "connected authorized ");
  EXPECT_TRUE(alice.manager->isConnectedAndAuthenticated());

  // Shared with the completions: one still pending when the test leaves early runs when the
  // client goes, after the locals.
  struct Results {
    std::mutex mutex;
    std::vector<std::tuple<bool, int, std::string>> list;
  };
  const auto shared = std::make_shared<Results>();
  std::mutex& m = shared->mutex;
  auto& results = shared->list;
  auto record = [shared](bool ok, std::optional<QorError> e, ResultDict r) {
    std::lock_guard lock(shared->mutex);
    shared->list.emplace_back(ok, e ? e->code() : 0, r.message().value_or(""));
  };
  // A ping to the server answers with a result; an IQ the server does not serve with an error.
  alice.manager->sendIQ(*XmlElement::parse("<iq type='get' id='ping-a' to='localhost'><ping xmlns='urn:xmpp:ping'/></iq>"),
                        record);
  alice.manager->sendIQ(*XmlElement::parse("<iq type='get' id='bad-a' to='localhost'><query xmlns='urn:unknown:x'/></iq>"),
                        record);
  ASSERT_TRUE(qortest::waitUntil([&] {
    std::lock_guard lock(m);
    return results.size() == 2;
  }));
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results[0], std::make_tuple(false, 801, std::string("IQ Failure response")));
  EXPECT_EQ(results[1], std::make_tuple(true, 0, std::string()));
  alice.manager->invalidateReconnectionTimer();
  alice.manager->disconnect();
  ASSERT_TRUE(qortest::waitUntil([&] { return alice.events->count("disconnected") == 1; }));
}

TEST_F(XmppServerTest, AWrongPasswordIsNotAuthorizedAndStopsTheTimer) {
  Client alice(server, "alice", "wrong", "Mobile-abcd1234");
  alice.manager->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return alice.events->count("logout") == 1; }, std::chrono::seconds(10)))
      << alice.events->all();
  EXPECT_EQ(alice.events->count("notAuthorized"), 1);
  EXPECT_FALSE(alice.manager->hasReconnectionTimer());
  EXPECT_FALSE(alice.manager->isConnected());
}

TEST_F(XmppServerTest, AStreamConflictEndsTheOlderStream) {
  Client first(server, "alice", "secret", "Mobile-samesame");
  first.manager->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return first.events->count("authorized") == 1; }, std::chrono::seconds(10)));
  first.manager->invalidateReconnectionTimer();
  Client second(server, "alice", "secret", "Mobile-samesame");
  second.manager->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return first.events->count("disconnected") == 1; }, std::chrono::seconds(10)))
      << first.events->all();
  first.manager->invalidateReconnectionTimer();
  EXPECT_TRUE(qortest::waitUntil([&] { return second.events->count("authorized") == 1; }));
  second.manager->invalidateReconnectionTimer();
}

TEST_F(XmppServerTest, ReconnectsFiveSecondsAfterTheServerComesBackButNotInTheBackground) {
  Client alice(server, "alice", "secret", "Mobile-abcd1234");
  alice.manager->connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return alice.events->count("authorized") == 1; }, std::chrono::seconds(10)));
  server.stop();
  ASSERT_TRUE(qortest::waitUntil([&] { return alice.events->count("disconnected") == 1; }, std::chrono::seconds(10)));
  server.start();
  ASSERT_TRUE(qortest::waitUntil([&] { return alice.events->count("authorized") == 2; }, std::chrono::seconds(15)))
      << alice.events->all();
  EXPECT_GE(alice.events->count("reconnecting"), 1);

  // In the background the timer is not armed, and nothing reconnects.
  Application::setState(ApplicationState::background);
  alice.manager->invalidateReconnectionTimer();
  alice.manager->disconnect();
  ASSERT_TRUE(qortest::waitUntil([&] { return alice.events->count("disconnected") == 2; }));
  alice.manager->initiateReconnectionTimer();
  MainLoop::runUntilIdle();
  EXPECT_FALSE(alice.manager->hasReconnectionTimer());
  alice.manager->reconnect();
  EXPECT_FALSE(alice.manager->isConnected());
}

class InboundRecorder : public XmppInboundHandler {
 public:
  bool handleIq(const XmlElement&) override { return false; }
  void handleMessage(const XmlElement& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  std::vector<XmlElement> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<XmlElement> messages_;
};

// The whole login as a host gets it: the account in the settings store, the CA file setting, the
// resource the library makes, the library's enciphered login record; checked from the server
// side by a second resource of the same account on a plain stream.
TEST_F(XmppServerTest, LogsInFromTheStoredAccountWithPriorityFiveAndCarbonsSeenByAnotherResource) {
  QorDefaults::setXmppDomain(server.domain());
  QorDefaults::setXmppPort(server.port());
  QorDefaults::setMyXmppUsername("alice");
  QorDefaults::setMyJid("Alice@" + server.domain());
  QorDefaults::setMyXmppPassword("secret");
  QorDefaults::setXmppCAFile(server.caFile().string());
  generateXmppResource();
  const std::string resource = QorDefaults::myXmppResource();
  EXPECT_TRUE(std::regex_match(resource, std::regex("Mobile-[A-Za-z0-9]{8}"))) << resource;

  // The observer: alice's other resource, online before the library logs in.
  qortest::PlainClient observerClient;
  LibstropheTransport& observerStream = observerClient.stream;
  qortest::RecordingListener& observer = *observerClient.listener;
  ASSERT_TRUE(observerStream.connect({server.domain(), server.port(), "alice@" + server.domain() + "/Observer",
                                      qortest::makeLoginRecord("secret", kKeyMaterial, kIV), server.caFile()}));
  ASSERT_TRUE(qortest::waitUntil([&] { return observer.has("authenticated"); }, std::chrono::seconds(10)))
      << observer.events();
  observerStream.send(XmlElement("presence"));

  auto events = std::make_shared<Events>();
  auto inbound = std::make_shared<InboundRecorder>();
  XMPPConnectionManager manager(std::make_unique<LibstropheTransport>(), defaultXmppEnvironment());
  manager.setConnectionDelegate(events);
  manager.setInboundHandler(inbound);
  manager.connect();
  ASSERT_TRUE(qortest::waitUntil([&] { return events->count("authorized") == 1; }, std::chrono::seconds(10)))
      << events->all() << server.logTail();

  // The server relays the library's presence, with its resource and priority 5, to the observer.
  const std::string ownFullJid = "alice@" + server.domain() + "/" + resource;
  std::optional<XmlElement> presence;
  ASSERT_TRUE(qortest::waitUntil([&] {
    for (auto& s : observer.stanzas())
      if (s.name() == "presence" && s.attributeValue("from") == ownFullJid) presence = s;
    return presence.has_value();
  }, std::chrono::seconds(10)));
  ASSERT_TRUE(presence->child("priority"));
  EXPECT_EQ(presence->child("priority")->text(), "5");
  EXPECT_FALSE(presence->hasAttribute("type"));

  // Carbons are enabled on the server: a chat message the observer sends reaches the library as a
  // "sent" carbon from the own bare JID (sent again until the enabling IQ has been processed).
  ASSERT_TRUE(qortest::waitUntil([&] {
    XmlElement chat("message");
    chat.setAttribute("type", "chat").setAttribute("to", "bob@" + server.domain()).setAttribute("id", "carbon-check");
    chat.addChild(XmlElement("body")).setText("hello");
    if (inbound->messages().empty()) observerStream.send(chat);
    return qortest::waitUntil([&] { return !inbound->messages().empty(); }, std::chrono::milliseconds(500));
  }, std::chrono::seconds(10)));
  const XmlElement carbon = inbound->messages().front();
  EXPECT_EQ(carbon.attributeValue("from"), "alice@" + server.domain());
  const XmlElement* sent = carbon.child("sent", "urn:xmpp:carbons:2");
  ASSERT_TRUE(sent) << carbon.toXml();
  EXPECT_NE(sent->toXml().find("carbon-check"), std::string::npos);

  manager.invalidateReconnectionTimer();
  manager.disconnect();
  ASSERT_TRUE(qortest::waitUntil([&] { return events->count("disconnected") == 1; }));
  observerStream.disconnect();
  EXPECT_TRUE(qortest::waitUntil([&] { return observer.has("disconnect"); }));
  MainLoop::runUntilIdle();
}

// Without login key material there is no login record: the stored password goes as it is, and a
// server with plain internal accounts accepts it.
TEST(XmppServerFallback, WithoutKeyMaterialTheStoredPasswordLogsIn) {
  qortest::TempDir deviceRoot;
  platform::Locations::setDeviceRoot(deviceRoot.path());
  setLoginKeyMaterial("");
  qortest::DevServer server{{.keyMaterial = "", .xmppOnly = true}};
  server.addAccount("carol", "plain-secret");
  server.start();
  auto events = std::make_shared<Events>();
  {
    XmppEnvironment env = defaultXmppEnvironment();
    env.account = [&server] {
      return XmppAccount{server.domain(), server.port(), "carol@" + server.domain(), "Mobile-fallback",
                         "plain-secret", server.caFile()};
    };
    XMPPConnectionManager manager(std::make_unique<LibstropheTransport>(), env);
    manager.setConnectionDelegate(events);
    manager.connect();
    EXPECT_TRUE(qortest::waitUntil([&] { return events->count("authorized") == 1; }, std::chrono::seconds(10)))
        << events->all() << server.logTail();
    manager.invalidateReconnectionTimer();
    manager.disconnect();
    EXPECT_TRUE(qortest::waitUntil([&] { return events->count("disconnected") == 1; }));
  }
  MainLoop::runUntilIdle();
  platform::Locations::setDeviceRoot({});
}

}  // namespace
