// The connection manager on the real libstrophe stream against a scripted hostile server that
// drops the connection (with a reset, so the client's next write fails) at each step of the
// stream. Over many rounds the process must survive (no SIGPIPE) and the manager must report each
// disconnect exactly once. A server that offers no StartTLS is told apart with its reason.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/dispatch.h"
#include "connection_events.h"
#include "scripted_xmpp_server.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xmpp_connection_manager.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);

// Where the server drops the connection.
enum class Step { noStartTLS, afterProceed, midHandshake, afterAuth, whileClientWrites };

const char* name(Step s) {
  switch (s) {
    case Step::noStartTLS: return "noStartTLS";
    case Step::afterProceed: return "afterProceed";
    case Step::midHandshake: return "midHandshake";
    case Step::afterAuth: return "afterAuth";
    case Step::whileClientWrites: return "whileClientWrites";
  }
  return "?";
}

// Plays the script up to its step.
void play(qortest::ScriptPeer& peer, Step step, int round) {
  char header[512];
  std::snprintf(header, sizeof header, qortest::kScriptStreamHeader, round);
  if (step == Step::noStartTLS) {
    if (!peer.readUntil(">") || !peer.send(header)) return;
    peer.send("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
              "</mechanisms></stream:features>");
    peer.readUntil("</stream:stream>");
    return;
  }
  if (step == Step::afterProceed || step == Step::midHandshake) {
    if (!peer.readUntil(">") || !peer.send(header)) return;
    peer.send("<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
              "</stream:features>");
    if (!peer.readUntil("<starttls") || !peer.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")) return;
    if (step == Step::midHandshake) peer.readSome();  // the client's hello
    return;
  }
  if (step == Step::afterAuth) {
    peer.logIn(round, /*untilAuthenticated=*/true);
    return;
  }
  if (peer.logIn(round)) peer.readUntil("<presence");  // the client is logged in and writing
}

using Events = qortest::ConnectionEvents;

class HostileServerTest : public ::testing::TestWithParam<Step> {};

TEST_P(HostileServerTest, TheProcessSurvivesAndEachDisconnectIsReportedOnce) {
  ASSERT_TRUE(kHostPumped);
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(std::string(name(GetParam())) + " round " + std::to_string(round));
    server.serveOne([step = GetParam(), round](qortest::ScriptPeer& peer) { play(peer, step, round); });
    auto events = std::make_shared<Events>();
    XmppEnvironment env;
    env.account = [&] {
      return XmppAccount{"localhost", server.port(), "alice@localhost", "Mobile-abcdef12", "secret", caFile};
    };
    XMPPConnectionManager manager(std::make_unique<LibstropheTransport>(), env);
    manager.setConnectionDelegate(events);
    manager.connect();
    // Once logged in, the client keeps writing until the server's reset ends the stream.
    XmlElement presence("presence");
    presence.addChild(XmlElement("status")).setText("here");
    const bool ended = qortest::waitUntil(
        [&] {
          if (events->count("authorized") > 0) manager.sendElement(presence, false);
          return events->count("disconnected") > 0;
        },
        std::chrono::seconds(15));
    server.join();
    ASSERT_TRUE(ended) << events->all();
    manager.invalidateReconnectionTimer();
    platform::DispatchQueue::serial(kXmppBackgroundQueue).sync([] {});
    MainLoop::runUntilIdle();
    EXPECT_EQ(events->count("disconnected"), 1) << events->all();
    if (GetParam() == Step::noStartTLS)
      EXPECT_EQ(manager.lastDisconnectReason(), std::optional<std::string>(kStartTlsNotOffered));
    else
      EXPECT_NE(manager.lastDisconnectReason(), std::optional<std::string>(kStartTlsNotOffered));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, HostileServerTest,
                         ::testing::Values(Step::noStartTLS, Step::afterProceed, Step::midHandshake, Step::afterAuth,
                                           Step::whileClientWrites),
                         [](const auto& info) { return std::string(name(info.param)); });

}  // namespace
