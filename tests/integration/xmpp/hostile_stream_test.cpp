// The connection manager on the real stream (relay + libstrophe) against a scripted server that
// logs the client in and then turns hostile: nesting without end, siblings without end, a text node
// without end (each past the 16 MiB a stanza being skipped is followed), XML the parser gives up on,
// or silence. Each time the client must send a stream error (except to a silent server), close the
// connection, report the disconnect and be logged in again on the next connection, with the
// process's memory staying small. (A stanza past the byte limits that does end is skipped and the
// stream goes on: oversized_stanza_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <string>

#include "connection_events.h"
#include "platform/application.h"
#include "platform/dispatch.h"
#include "scripted_xmpp_server.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xmpp_connection_manager.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::ScriptPeer;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);

constexpr std::size_t kMiB = 1 << 20;

// What the server sends once the client is logged in: a fixed text, or a run of `unit` repeated
// `repeat` times between `head` and `tail` (sent in pieces until the client stops reading).
struct HostileCase {
  const char* name;
  std::string head;
  std::string unit;
  std::size_t repeat = 0;
  std::string tail;
  bool silent = false;  // sends nothing more and never answers
};

std::string randomBytes() {
  std::mt19937 random(51);
  std::string bytes("<\x01", 2);  // a control character: never XML
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(random() & 0xff));
  return bytes;
}

const HostileCase kCases[] = {
    {"Nesting6M", "", "<a>", 6'000'000, "</stream:stream>"},
    {"Siblings5M", "<message>", "<b/>", 5'000'000, "</message>"},
    {"EndlessText", "<message><body>", "abcdefgh", 8'000'000, ""},
    {"InvalidUtf8InBody", "<message><body>\xff\xfe\xc3</body></message>", "", 0, ""},
    {"InvalidUtf8InAttribute", "<message id='\xc3\x28'/>", "", 0, ""},
    {"DoctypeWithEntities", "<!DOCTYPE m [<!ENTITY e 'boom'>]><message><body>&e;</body></message>", "", 0, ""},
    {"UndefinedEntity", "<message><body>&undefined;</body></message>", "", 0, ""},
    {"RandomBytes", randomBytes(), "", 0, ""},
    {"Silent", "", "", 0, "", true},
};

std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// What the hostile session saw of the client.
struct Seen {
  std::atomic<bool> loggedIn{false};
  std::atomic<bool> streamError{false};
  std::atomic<bool> closed{false};
};

void playHostile(ScriptPeer& peer, const HostileCase& c, Seen& seen) {
  // However the session ends, the next connection is served.
  struct Ended {
    Seen& seen;
    ~Ended() { seen.closed = true; }
  } ended{seen};
  if (!peer.logIn(0) || !peer.readUntil("<presence")) return;
  seen.loggedIn = true;
  if (c.silent) {
    // Reads (and answers) nothing until the client gives up on the stream.
    timeval wait{30, 0};
    setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    while (peer.readUntil("\x02")) {
    }
    seen.closed = true;
    return;
  }
  bool open = c.head.empty() || peer.send(c.head);
  if (c.repeat > 0) {
    constexpr std::size_t kPiece = 64 * 1024;
    std::string piece;
    while (piece.size() + c.unit.size() <= kPiece) piece += c.unit;
    const std::size_t perPiece = piece.size() / c.unit.size();
    for (std::size_t sent = 0; open && sent < c.repeat; sent += perPiece) open = peer.send(piece);
  }
  if (open && !c.tail.empty()) peer.send(c.tail);
  if (auto error = peer.readUntil("<stream:error")) seen.streamError = true;
  while (peer.readUntil("\x02")) {
  }
  seen.closed = true;
}

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileStreamTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileStreamTest, TheClientClosesTheStreamAndLogsInAgain) {
  ASSERT_TRUE(kHostPumped);
  const HostileCase& c = GetParam();
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  Seen seen;
  std::atomic<bool> loggedInAgain{false};
  server.serveOne([&](ScriptPeer& peer) { playHostile(peer, c, seen); }, false);

  auto events = std::make_shared<qortest::ConnectionEvents>();
  XmppEnvironment env;
  env.account = [&] {
    return XmppAccount{"localhost", server.port(), "alice@localhost", "Mobile-abcdef12", "secret", caFile};
  };
  auto transport = std::make_unique<LibstropheTransport>();
  // Short for the silent server; long enough for the others not to meet the watchdog.
  const auto silence = c.silent ? std::chrono::seconds(1) : std::chrono::seconds(8);
  transport->setSilenceLimits(silence, silence);
  XMPPConnectionManager manager(std::move(transport), env);
  manager.setConnectionDelegate(events);
  const std::size_t before = residentBytes();
  std::size_t peak = before;
  manager.connect();

  bool secondServed = false;
  const bool again = qortest::waitUntil(
      [&] {
        peak = std::max(peak, residentBytes());
        if (!secondServed && seen.closed) {
          secondServed = true;
          server.serveOne([&](ScriptPeer& peer) {
            if (peer.logIn(1) && peer.readUntil("<presence")) loggedInAgain = true;
            peer.readUntil("</stream:stream>");
          });
        }
        return loggedInAgain && events->count("authorized") >= 2;
      },
      std::chrono::seconds(30));
  manager.invalidateReconnectionTimer();
  manager.disconnect();
  EXPECT_TRUE(seen.loggedIn) << events->all();
  EXPECT_TRUE(seen.closed) << "the client never closed the hostile stream";
  if (!c.silent) {
    EXPECT_TRUE(seen.streamError) << "no stream error before the close";
  }
  EXPECT_TRUE(again) << events->all();
  EXPECT_GE(events->count("disconnected"), 1) << events->all();
  EXPECT_LT(peak - before, 64 * kMiB) << "resident memory grew by " << (peak - before) / kMiB << " MiB";
  qortest::waitUntil([&] { return manager.streamState() == XmppStreamState::disconnected; });
  platform::DispatchQueue::serial(kXmppBackgroundQueue).sync([] {});
  MainLoop::runUntilIdle();
}

INSTANTIATE_TEST_SUITE_P(Payloads, HostileStreamTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
