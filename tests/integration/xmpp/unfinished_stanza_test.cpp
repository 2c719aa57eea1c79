// A server that begins a stanza and never ends it, on the real stream (relay, libstrophe, the
// connection manager), answering the client's pings all the while: inside the open stanza, where
// their bytes are all the client gets of them. The stream must end by the silence watchdog, within
// its bound of the stanza's first byte and not sooner, also when elements are opened past the
// depth or children limit and past the stanza limit (the stanza is then skipped, and followed at
// no memory cost), and after the next login the next message must arrive. A large stanza that
// takes longer than the ping's wait to arrive, but ends within the bound of its first byte, is not
// cut, also when it begins late in a quiet spell.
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

// The watchdog's times.
constexpr auto kPingAfter = 1s;
constexpr auto kDropAfter = 1s;
// The server's pace: a byte of a drip, and its wait for the client's pings. Shorter than
// kPingAfter: bytes that counted as life would keep the watchdog from ever pinging.
constexpr auto kBeat = 200ms;
// A stanza begun late in a quiet spell: the server is quiet this long after the login's last
// stanza, shortly before the ping would go out, under longer watchdog times than the rows' (the
// stanza that begins then has far less than the bound left before the ping's answer is due, when
// counted from the login's last stanza).
constexpr auto kQuietBefore = 3500ms;
constexpr auto kLatePingAfter = 4s;
constexpr auto kLateDropAfter = 3s;
// How much later than its bound the watchdog may end a stanza here (a loaded machine).
constexpr auto kLateness = 5s;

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

// What the server sends once the client is logged in: after `quiet`, `head`, then `unit` `repeat`
// times (at once, in 64 KiB pieces), then the bytes of `drip` one a beat, over and over.
struct UnfinishedCase {
  const char* name;
  std::string head;
  std::string unit;
  std::size_t repeat = 0;
  std::string drip;
  std::chrono::milliseconds quiet{0};
  std::chrono::milliseconds pingAfter = kPingAfter;
  std::chrono::milliseconds dropAfter = kDropAfter;
};

const UnfinishedCase kCases[] = {
    {"OpenMessage120Bytes", openMessage("open", 120), "", 0, ""},
    {"EndlessTextOneByteABeat", openMessage("drip", 120), "", 0, "abcdefgh"},
    {"RandomBytes64KiB", randomStanza(), "", 0, ""},
    // Elements opened past the depth or children limit, and past the stanza limit (3 MB and 8 MB):
    // the stanza is skipped from there on, and followed until the watchdog gives up on it.
    {"MillionNestedLeftOpen", "", "<a>", 1'000'000, ""},
    {"TwoMillionOpenSiblings", "<message>", "<b/>", 2'000'000, ""},
    {"OpenMessageLateInAQuietSpell", openMessage("late", 120), "", 0, "", kQuietBefore, kLatePingAfter,
     kLateDropAfter},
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

// When the server sent the unfinished stanza's first byte, and when it found the connection closed.
struct PlayTimes {
  std::chrono::steady_clock::time_point firstByte;
  std::chrono::steady_clock::time_point closed;
};

// Until the client closes the connection, or `stop`.
void playUnfinished(ScriptPeer& peer, const UnfinishedCase& c, const std::atomic<bool>& stop, PlayTimes& times) {
  if (!peer.logIn(0) || !peer.readUntil("<presence")) return;
  std::this_thread::sleep_for(c.quiet);
  times.firstByte = std::chrono::steady_clock::now();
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
  times.closed = std::chrono::steady_clock::now();
}

// Each row keeps the stream inside one stanza, pongs and all: no stanza ends, and no limit is met
// that would end the stream anyway.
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

TEST_P(UnfinishedStanzaTest, EndsTheStreamWithinTheBoundOfItsFirstByteAndTheNextLoginBringsTheNextMessage) {
  ASSERT_TRUE(kHostPumped);
  const UnfinishedCase& c = GetParam();
  expectOneUnfinishedStanza(c);
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> stop{false};
  PlayTimes times;  // written by the server's thread before `firstEnded`
  server.serveOne(
      [&](ScriptPeer& peer) {
        playUnfinished(peer, c, stop, times);
        firstEnded = true;
      },
      false);

  auto events = std::make_shared<qortest::ConnectionEvents>();
  auto recorder = std::make_shared<MessageRecorder>();
  auto transport = std::make_unique<LibstropheTransport>();
  transport->setSilenceLimits(c.pingAfter, c.dropAfter);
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
      20s + c.quiet);
  const int logins = events->count("authorized");
  stop = true;
  qortest::closeAndSettle(manager);
  server.join();

  ASSERT_TRUE(reason.has_value()) << "the stream never ended: " << events->all();
  EXPECT_EQ(*reason, kUnfinishedReason);
  ASSERT_TRUE(firstEnded);
  // The whole bound from the stanza's first byte (the relay read it after the server sent it),
  // and not much more.
  const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(times.closed - times.firstByte);
  EXPECT_GE(lasted, c.pingAfter + c.dropAfter);
  EXPECT_LE(lasted, c.pingAfter + c.dropAfter + kLateness);
  EXPECT_TRUE(arrived) << events->all();
  // Nothing of the unfinished stanza was delivered; the message after the new login was.
  EXPECT_EQ(recorder->ids(), std::vector<std::string>{"after"});
  EXPECT_EQ(logins, 2) << events->all();
}

INSTANTIATE_TEST_SUITE_P(Servers, UnfinishedStanzaTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stanza that takes longer than the ping's wait to arrive, in ten pieces: after `quiet`, its
// pieces `pause` apart. It ends within the bound of its first byte: it arrives, the message after
// it too, and the stream stays open past the time the ping's answer was due (`pingsToWait` pings
// answered after it).
struct SlowCase {
  const char* name;
  std::chrono::milliseconds quiet;
  std::chrono::milliseconds pause;
  std::chrono::milliseconds pingAfter;
  std::chrono::milliseconds dropAfter;
  int pingsToWait;
};

const SlowCase kSlowCases[] = {
    // Nine beats, nearly twice kPingAfter, right after the login; the first ping goes out while
    // the stanza arrives, its answer due kPingAfter + 6 s after the last stanza before it. Pings
    // come one a kPingAfter of quiet: seven answered after the slow stanza take the stream past
    // that time.
    {"RightAfterTheLogin", 0ms, kBeat, kPingAfter, 6s, 7},
    // After kQuietBefore of quiet (the ping due 0.5 s later), nine pauses of 550 ms: 4.95 s, past
    // the ping's answer as counted from the login's last stanza (3.5 s into the stanza), within
    // the bound of 7 s from the stanza's first byte. The first ping goes out 4 s into the stanza
    // and is answered after it, the second 4 s after the message that follows: past the time the
    // first one's answer was due.
    {"LateInAQuietSpell", kQuietBefore, 550ms, kLatePingAfter, kLateDropAfter, 2},
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class SlowStanzaTest : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowStanzaTest, ThatEndsWithinTheBoundOfItsFirstByteIsNotCut) {
  ASSERT_TRUE(kHostPumped);
  const SlowCase& c = GetParam();
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  std::atomic<int> pingsAfter{0};  // pings answered after the slow stanza
  std::atomic<bool> stop{false};
  server.serveOne(
      [&](ScriptPeer& peer) {
        if (!peer.logIn(0) || !peer.readUntil("<presence")) return;
        std::this_thread::sleep_for(c.quiet);
        const std::string slow = message("slow", "<body>" + std::string(200'000, 's') + "</body>");
        const std::size_t piece = slow.size() / 10 + 1;
        bool open = true;
        for (std::size_t at = 0; open && at < slow.size(); at += piece) {
          if (at > 0) std::this_thread::sleep_for(c.pause);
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
  transport->setSilenceLimits(c.pingAfter, c.dropAfter);
  XMPPConnectionManager manager(std::move(transport), qortest::scriptedEnvironment(server, caFile));
  manager.setConnectionDelegate(events);
  manager.setInboundHandler(recorder);
  manager.connect();
  const bool lived = qortest::waitUntil(
      [&] { return pingsAfter >= c.pingsToWait || events->count("disconnected") > 0; }, 30s);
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

INSTANTIATE_TEST_SUITE_P(Servers, SlowStanzaTest, ::testing::ValuesIn(kSlowCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
