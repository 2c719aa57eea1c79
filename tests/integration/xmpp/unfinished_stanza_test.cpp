// A server that begins a stanza and never ends it, on the real stream (relay, libstrophe, the
// connection manager), answering the client's pings all the while: inside the open stanza, where
// their bytes are all the client gets of them. The stream must end by the silence watchdog, also
// when elements are opened past the depth or children limit and past the stanza limit (the stanza
// is then skipped, and followed at no memory cost), and after the next login the next message
// must arrive. A large stanza that takes longer
// than the ping's wait to arrive, but ends before its answer is due, is not cut.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connection_events.h"
#include "message_recorder.h"
#include "platform/application.h"
#include "scripted_account.h"
#include "scripted_xmpp_server.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xml_stream_scanner.h"
#include "xmpp/xmpp_connection_manager.h"

namespace {
using namespace quorvane;
using namespace std::chrono_literals;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::MessageRecorder;
using qortest::ScriptPeer;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);

// The watchdog's times for the rows it must end; the rows a limit ends get times no test waits
// out, so only the limit can end them.
constexpr auto kPingAfter = 1s;
constexpr auto kDropAfter = 1s;
constexpr auto kNeverInThisTest = 300s;
// The server's pace: a byte of a drip, and its wait for the client's pings. Shorter than
// kPingAfter: bytes that counted as life would keep the watchdog from ever pinging.
constexpr auto kBeat = 200ms;

constexpr char kUnfinishedReason[] = "the server left a stanza unfinished";

std::string message(const std::string& id, const std::string& content) {
  return "<message from='bob@localhost/phone' to='alice@localhost/Mobile-abcdef12' type='chat' id='" + id + "'>" +
         content + "</message>";
}

// A message begun and not ended, `size` bytes: its start tag and a body's first words.
std::string openMessage(const std::string& id, std::size_t size) {
  std::string head = message(id, "<body>hello");
  head.resize(head.rfind("</message>"));
  head.resize(size, ' ');
  return head;
}

std::string pong(const std::string& id) { return "<iq type='result' from='localhost' id='" + id + "'/>"; }

// 64 KiB of random bytes after "<m": the stream scanner takes them for a stanza that never ends
// (checked below), so the relay holds them all and the parser sees none.
std::string randomStanza() {
  std::mt19937 random(105);
  std::string bytes = "<m";
  for (int i = 0; i < 64 * 1024; ++i) bytes.push_back(static_cast<char>(random() & 0xff));
  return bytes;
}

// What the server sends once the client is logged in: `head`, then `unit` `repeat` times (at
// once, in 64 KiB pieces), then the bytes of `drip` one a beat, over and over.
struct UnfinishedCase {
  const char* name;
  std::string head;
  std::string unit;
  std::size_t repeat = 0;
  std::string drip;
  const char* reason;  // how the stream ends
};

const UnfinishedCase kCases[] = {
    {"OpenMessage120Bytes", openMessage("open", 120), "", 0, "", kUnfinishedReason},
    {"EndlessTextOneByteABeat", openMessage("drip", 120), "", 0, "abcdefgh", kUnfinishedReason},
    {"RandomBytes64KiB", randomStanza(), "", 0, "", kUnfinishedReason},
    // Elements opened past the depth or children limit, and past the stanza limit (3 MB and 8 MB):
    // the stanza is skipped from there on, and followed until the watchdog gives up on it.
    {"MillionNestedLeftOpen", "", "<a>", 1'000'000, "", kUnfinishedReason},
    {"TwoMillionOpenSiblings", "<message>", "<b/>", 2'000'000, "", kUnfinishedReason},
};

void PrintTo(const UnfinishedCase& c, std::ostream* out) { *out << c.name; }

// Answers each ping of the client (with a time-out of a beat set on the socket): the text read
// holds one; false when the client closed the connection.
bool answerPings(ScriptPeer& peer, int* answered = nullptr) {
  const auto read = peer.readUntil("</iq>");
  if (!read) return peer.timedOut();
  const std::string iq = read->substr(read->rfind("<iq"));
  if (iq.find("urn:xmpp:ping") == std::string::npos) return true;
  if (answered) ++*answered;
  return peer.send(pong(qortest::attributeOf(iq, "id")));
}

void setBeat(ScriptPeer& peer) {
  const timeval beat{0, static_cast<suseconds_t>(std::chrono::microseconds(kBeat).count())};
  setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &beat, sizeof beat);
}

// Until the client closes the connection, or `stop`.
void playUnfinished(ScriptPeer& peer, const UnfinishedCase& c, const std::atomic<bool>& stop) {
  if (!peer.logIn(0) || !peer.readUntil("<presence")) return;
  bool open = c.head.empty() || peer.send(c.head);
  if (c.repeat > 0) {
    std::string piece;
    while (piece.size() + c.unit.size() <= 64 * 1024) piece += c.unit;
    const std::size_t perPiece = piece.size() / c.unit.size();
    for (std::size_t sent = 0; open && sent < c.repeat; sent += perPiece) open = peer.send(piece);
  }
  setBeat(peer);
  for (std::size_t i = 0; open && !stop; ++i) {
    if (!c.drip.empty()) open = peer.send(std::string(1, c.drip[i % c.drip.size()]));
    open = open && answerPings(peer);
  }
}

// The rows for the watchdog keep the stream inside one stanza, pongs and all: no stanza ends,
// and no limit is met that would end the stream anyway.
void expectOneUnfinishedStanza(const UnfinishedCase& c) {
  XmlStreamScanner scanner;
  scanner.feed(qortest::kScriptStreamHeader);
  std::string stream = c.head;
  for (std::size_t i = 0; i < c.repeat; ++i) stream += c.unit;
  for (int i = 0; i < 1000; ++i) stream += c.drip;
  for (int i = 0; i < 3; ++i) stream += pong("silence-" + std::to_string(i));
  std::string_view rest = stream;
  int ended = 0;
  while (!rest.empty() && scanner.fault() == XmlStreamScanner::Fault::none) {
    const auto step = scanner.scan(rest);
    rest.remove_prefix(step.consumed);
    ended += step.stanzaEnded ? 1 : 0;
  }
  EXPECT_EQ(ended, 0) << c.name;
  EXPECT_EQ(scanner.fault(), XmlStreamScanner::Fault::none) << c.name;
  EXPECT_TRUE(scanner.skippable()) << c.name << ": a stanza held to its end";
}

class UnfinishedStanzaTest : public ::testing::TestWithParam<UnfinishedCase> {};

TEST_P(UnfinishedStanzaTest, EndsTheStreamAndTheNextLoginBringsTheNextMessage) {
  ASSERT_TRUE(kHostPumped);
  const UnfinishedCase& c = GetParam();
  const bool byWatchdog = std::string(c.reason) == kUnfinishedReason;
  if (byWatchdog) expectOneUnfinishedStanza(c);
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> stop{false};
  server.serveOne(
      [&](ScriptPeer& peer) {
        playUnfinished(peer, c, stop);
        firstEnded = true;
      },
      false);

  auto events = std::make_shared<qortest::ConnectionEvents>();
  auto recorder = std::make_shared<MessageRecorder>();
  auto transport = std::make_unique<LibstropheTransport>();
  transport->setSilenceLimits(byWatchdog ? kPingAfter : kNeverInThisTest, byWatchdog ? kDropAfter : kNeverInThisTest);
  XMPPConnectionManager manager(std::move(transport), qortest::scriptedEnvironment(server, caFile));
  manager.setConnectionDelegate(events);
  manager.setInboundHandler(recorder);
  manager.connect();

  std::optional<std::string> reason;  // of the first stream's end
  bool secondServed = false;
  const bool arrived = qortest::waitUntil(
      [&] {
        if (!reason && events->count("disconnected") > 0) reason = manager.lastDisconnectReason().value_or("");
        if (!secondServed && firstEnded) {
          secondServed = true;
          server.serveOne([](ScriptPeer& peer) {
            if (peer.logIn(1) && peer.readUntil("<presence")) peer.send(message("after", "<body>hello</body>"));
            peer.readUntil("</stream:stream>");
          });
        }
        return !recorder->ids().empty();
      },
      20s);
  const int logins = events->count("authorized");
  stop = true;
  qortest::closeAndSettle(manager);
  server.join();

  ASSERT_TRUE(reason.has_value()) << "the stream never ended: " << events->all();
  EXPECT_EQ(*reason, c.reason);
  EXPECT_TRUE(arrived) << events->all();
  // Nothing of the unfinished stanza was delivered; the message after the new login was.
  EXPECT_EQ(recorder->ids(), std::vector<std::string>{"after"});
  EXPECT_EQ(logins, 2) << events->all();
}

INSTANTIATE_TEST_SUITE_P(Servers, UnfinishedStanzaTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stanza that takes longer than the ping's wait to arrive (ten pieces a beat apart: nine beats,
// nearly twice kPingAfter) but ends long before the ping's answer is due: it arrives, the message after it
// too, and the stream stays open past the time the ping's answer was due.
TEST(UnfinishedStanza, ASlowStanzaThatEndsIsNotCut) {
  ASSERT_TRUE(kHostPumped);
  constexpr auto kSlowDropAfter = 6s;
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  std::atomic<int> pingsAfter{0};  // pings answered after the slow stanza
  std::atomic<bool> stop{false};
  server.serveOne(
      [&](ScriptPeer& peer) {
        if (!peer.logIn(0) || !peer.readUntil("<presence")) return;
        const std::string slow = message("slow", "<body>" + std::string(200'000, 's') + "</body>");
        const std::size_t piece = slow.size() / 10 + 1;
        bool open = true;
        for (std::size_t at = 0; open && at < slow.size(); at += piece) {
          if (at > 0) std::this_thread::sleep_for(kBeat);
          open = peer.send(slow.substr(at, piece));
        }
        open = open && peer.send(message("after", "<body>hello</body>"));
        setBeat(peer);
        int answered = 0;
        while (open && !stop) {
          open = answerPings(peer, &answered);
          pingsAfter = answered;
        }
      },
      false);

  auto events = std::make_shared<qortest::ConnectionEvents>();
  auto recorder = std::make_shared<MessageRecorder>();
  auto transport = std::make_unique<LibstropheTransport>();
  transport->setSilenceLimits(kPingAfter, kSlowDropAfter);
  XMPPConnectionManager manager(std::move(transport), qortest::scriptedEnvironment(server, caFile));
  manager.setConnectionDelegate(events);
  manager.setInboundHandler(recorder);
  manager.connect();
  // The first ping went out while the stanza arrived; its answer was due kPingAfter +
  // kSlowDropAfter after the last stanza before it. Pings come one a kPingAfter of quiet: this many
  // answered after the slow stanza takes the stream past that time.
  const int pingsPastTheDueTime = static_cast<int>((kPingAfter + kSlowDropAfter) / kPingAfter);
  const bool lived = qortest::waitUntil(
      [&] { return pingsAfter >= pingsPastTheDueTime || events->count("disconnected") > 0; }, 30s);
  const std::optional<std::string> reason = manager.lastDisconnectReason();
  const int disconnects = events->count("disconnected");
  const int logins = events->count("authorized");
  stop = true;
  qortest::closeAndSettle(manager);
  server.join();

  EXPECT_TRUE(lived) << events->all();
  EXPECT_EQ(disconnects, 0) << reason.value_or("") << " / " << events->all();
  EXPECT_EQ(logins, 1) << events->all();
  EXPECT_EQ(recorder->ids(), (std::vector<std::string>{"slow", "after"}));
}

}  // namespace
