// How the server's TLS records meet the wire, on the real stream (relay, libstrophe, the connection
// manager) against a scripted server: several records in one segment must all be handed on at
// once (the relay reads the socket ahead, so records can wait in its TLS layer while the socket is
// empty), and a record cut over two segments must be waited for, not polled for in a loop.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "connection_events.h"
#include "message_recorder.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "scripted_account.h"
#include "scripted_xmpp_server.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xmpp_connection_manager.h"

namespace {
using namespace quorvane;
using namespace std::chrono_literals;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::ScriptPeer;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);

using qortest::MessageRecorder;

std::string message(const std::string& id) {
  return "<message from='bob@localhost/phone' to='alice@localhost/Mobile-abcdef12' type='chat' id='" + id +
         "'><body>hello " + id + "</body></message>";
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Logs the client in, then plays `send` and keeps the stream open (sending nothing more) until the
// test is done.
struct Script {
  std::function<bool(ScriptPeer&)> send;
  std::atomic<bool> sent{false};
  std::atomic<bool> testDone{false};
};

struct Client {
  std::shared_ptr<qortest::ConnectionEvents> events = std::make_shared<qortest::ConnectionEvents>();
  std::shared_ptr<MessageRecorder> recorder = std::make_shared<MessageRecorder>();
  XMPPConnectionManager manager;
  Client(const qortest::ScriptedXmppServer& server, const std::filesystem::path& caFile)
      : manager(std::make_unique<LibstropheTransport>(), qortest::scriptedEnvironment(server, caFile)) {
    manager.setConnectionDelegate(events);
    manager.setInboundHandler(recorder);
    manager.connect();
  }
};

void serve(qortest::ScriptedXmppServer& server, Script& script) {
  server.serveOne(
      [&script](ScriptPeer& peer) {
        if (peer.logIn(0) && peer.readUntil("<presence") && script.send(peer)) script.sent = true;
        for (int i = 0; i < 3000 && !script.testDone; ++i) std::this_thread::sleep_for(10ms);
      },
      false);
}

TEST(TlsRecordsTest, RecordsThatArriveTogetherAreAllHandedOnWithoutMoreFromTheServer) {
  ASSERT_TRUE(kHostPumped);
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  Script script;
  script.send = [](ScriptPeer& peer) { return peer.sendRecords({message("m1"), message("m2"), message("m3")}, {}, 0ms); };
  serve(server, script);
  {
    Client client(server, caFile);
    EXPECT_TRUE(qortest::waitUntil([&] { return client.recorder->ids().size() == 3; }, 20s))
        << "handed on: " << client.recorder->ids().size() << " of 3";
    EXPECT_EQ(client.recorder->ids(), (std::vector<std::string>{"m1", "m2", "m3"}));
    script.testDone = true;
    qortest::closeAndSettle(client.manager);
    EXPECT_EQ(client.events->count("authorized"), 1) << client.events->all();
  }
  server.join();
}

TEST(TlsRecordsTest, ARecordCutInTwoIsWaitedForWithoutSpinning) {
  ASSERT_TRUE(kHostPumped);
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  constexpr auto kPause = 600ms;
  std::atomic<double> cpuOverPause{-1};
  Script script;
  script.send = [&](ScriptPeer& peer) {
    // The record's first 40 bytes, the pause, then the rest; the process's CPU time over the pause
    // is the client's wait (this thread sleeps).
    const double before = processCpuSeconds();
    const bool sent = peer.sendRecords({message("cut")}, {40}, kPause);
    cpuOverPause = processCpuSeconds() - before;
    return sent;
  };
  serve(server, script);
  {
    Client client(server, caFile);
    EXPECT_TRUE(qortest::waitUntil([&] { return !client.recorder->ids().empty(); }, 20s));
    EXPECT_EQ(client.recorder->ids(), std::vector<std::string>{"cut"});
    script.testDone = true;
    qortest::closeAndSettle(client.manager);
  }
  server.join();
  ASSERT_GE(cpuOverPause.load(), 0.0);
  // A relay that polled for the rest of the record would spend the pause on a core.
  EXPECT_LT(cpuOverPause.load(), 0.5 * std::chrono::duration<double>(kPause).count());
}

}  // namespace
