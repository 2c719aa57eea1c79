// A stanza from the server over the stream's byte limits (a text node, the whole stanza) on the
// real stream (relay, libstrophe, the connection manager): a scripted server with stream
// management sends one, asks for the count, then sends an ordinary message and asks again. The
// stanza is skipped: it never reaches the handlers, it is counted as handled (so the server drops
// it instead of handing it over at every login), the ordinary message after it arrives, and the
// stream is never closed; also when elements of it are past the children or depth limit (left
// out while the stanza was within the byte limits).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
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
#include "xmpp/xml_stream_limits.h"
#include "xmpp/xmpp_connection_manager.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::ScriptPeer;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);
constexpr char kRequest[] = "<r xmlns='urn:xmpp:sm:3'/>";

using qortest::MessageRecorder;

std::string message(const std::string& id, const std::string& content) {
  return "<message from='bob@localhost/phone' to='alice@localhost/Mobile-abcdef12' type='chat' id='" + id + "'>" +
         content + "</message>";
}

struct OversizedCase {
  const char* name;
  std::string content;  // of the oversized message
};

std::string manyElements() {
  std::string out;
  while (out.size() <= xml_stream_limits::kMaxStanzaBytes) out += "<x>" + std::string(1000, 'p') + "</x>";
  return out;
}

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

const OversizedCase kCases[] = {
    {"TextNode300000Characters", "<body>" + std::string(300'000, 'x') + "</body>"},
    {"StanzaOverOneMiB", manyElements()},
    // 1.13 MB, past the children limit (8,192) too, as a roster of 9,000 items would be.
    {"NineThousandChildren", repeat("<x>" + std::string(118, 'p') + "</x>", 9000)},
    // Past the depth limit (256), then 1.1 MB.
    {"ElementsPastTheDepthLimit",
     repeat("<a>", xml_stream_limits::kMaxDepth + 44) + repeat("<b>" + std::string(993, 'x') + "</b>", 1100) +
         repeat("</a>", xml_stream_limits::kMaxDepth + 44)},
};

void PrintTo(const OversizedCase& c, std::ostream* out) { *out << c.name; }

class OversizedStanzaTest : public ::testing::TestWithParam<OversizedCase> {};

TEST_P(OversizedStanzaTest, IsSkippedCountedAsHandledAndTheStreamGoesOn) {
  ASSERT_TRUE(kHostPumped);
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  std::mutex mutex;
  std::optional<std::string> afterOversized;  // the client's answer to the request after it
  std::optional<std::string> afterOrdinary;
  std::atomic<bool> done{false};
  server.serveOne(
      [&](ScriptPeer& peer) {
        if (peer.logIn(0, false, "<sm xmlns='urn:xmpp:sm:3'/>") && peer.readUntil("<enable") &&
            peer.send("<enabled xmlns='urn:xmpp:sm:3'/>") && peer.readUntil("<presence")) {
          std::optional<std::string> first;
          std::optional<std::string> second;
          if (peer.send(message("oversized", GetParam().content) + kRequest)) first = peer.readUntil("h='1'/>");
          if (first && peer.send(message("ordinary", "<body>hello</body>") + kRequest))
            second = peer.readUntil("h='2'/>");
          std::lock_guard lock(mutex);
          afterOversized = first;
          afterOrdinary = second;
        }
        done = true;
        peer.readUntil("</stream:stream>");
      },
      false);

  auto events = std::make_shared<qortest::ConnectionEvents>();
  auto recorder = std::make_shared<MessageRecorder>();
  const XmppEnvironment env = qortest::scriptedEnvironment(server, caFile);
  XMPPConnectionManager manager(std::make_unique<LibstropheTransport>(), env);
  manager.setConnectionDelegate(events);
  manager.setInboundHandler(recorder);
  manager.connect();
  EXPECT_TRUE(qortest::waitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
  // The stream was never closed nor logged in again.
  EXPECT_EQ(events->count("disconnected"), 0) << events->all();
  EXPECT_EQ(events->count("authorized"), 1) << events->all();
  qortest::closeAndSettle(manager);
  server.join();

  std::lock_guard lock(mutex);
  EXPECT_TRUE(afterOversized.has_value()) << "the oversized stanza was not counted as handled";
  EXPECT_TRUE(afterOrdinary.has_value()) << "the message after it was not counted as handled";
  EXPECT_EQ(recorder->ids(), std::vector<std::string>{"ordinary"});
}

INSTANTIATE_TEST_SUITE_P(Stanzas, OversizedStanzaTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
