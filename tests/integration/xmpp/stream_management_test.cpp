// Stream management's answers on the real stream (relay, libstrophe, the connection manager): a
// scripted server enables it, writes a burst of stanzas with a request after each in one write,
// then asks once more while the client is idle. Requests that come during the burst may share an
// answer, but each is answered once the burst is handled, and no answer counts more than arrived.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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
using platform::MainLoop;
using platform::MainLoopMode;
using qortest::ScriptPeer;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);
constexpr int kBurst = 300;
constexpr char kRequest[] = "<r xmlns='urn:xmpp:sm:3'/>";

// The h of every <a/> in `text`, in order.
std::vector<int> answeredCounts(const std::string& text) {
  static const std::regex answer("<a xmlns='urn:xmpp:sm:3' h='([0-9]+)'/>");
  std::vector<int> counts;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), answer); it != std::sregex_iterator(); ++it)
    counts.push_back(std::stoi((*it)[1]));
  return counts;
}

TEST(StreamManagementOnTheStream, AnswersEveryRequestOnceCaughtUpAndNeverAhead) {
  ASSERT_TRUE(kHostPumped);
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  std::mutex mutex;
  std::string duringBurst;               // what the client sent until it had counted the burst
  std::optional<std::string> whenIdle;   // its answer to the request made after it
  std::atomic<bool> done{false};
  server.serveOne(
      [&](ScriptPeer& peer) {
        const std::string last = "h='" + std::to_string(kBurst) + "'/>";
        if (peer.logIn(0, false, "<sm xmlns='urn:xmpp:sm:3'/>") && peer.readUntil("<enable") &&
            peer.send("<enabled xmlns='urn:xmpp:sm:3'/>") && peer.readUntil("<presence")) {
          std::string burst;
          for (int i = 1; i <= kBurst; ++i)
            burst += "<iq type='result' id='burst-" + std::to_string(i) +
                     "' from='localhost' to='alice@localhost/Mobile-abcdef12'/>" + kRequest;
          if (peer.send(burst)) {
            auto sent = peer.readUntil(last);
            std::optional<std::string> idle;
            if (sent && peer.send(kRequest)) idle = peer.readUntil(last);
            std::lock_guard lock(mutex);
            duringBurst = sent.value_or("");
            whenIdle = idle;
          }
        }
        done = true;
        peer.readUntil("</stream:stream>");
      },
      false);

  const XmppEnvironment env = qortest::scriptedEnvironment(server, caFile);
  XMPPConnectionManager manager(std::make_unique<LibstropheTransport>(), env);
  manager.connect();
  EXPECT_TRUE(qortest::waitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
  qortest::closeAndSettle(manager);
  server.join();

  std::lock_guard lock(mutex);
  const std::vector<int> counts = answeredCounts(duringBurst);
  ASSERT_FALSE(counts.empty()) << "no answer to the burst's requests: " << duringBurst.substr(0, 400);
  EXPECT_EQ(counts.back(), kBurst);
  for (std::size_t i = 1; i < counts.size(); ++i)
    EXPECT_LE(counts[i - 1], counts[i]) << "answer " << i << " counts less than the one before";
  EXPECT_LE(counts.size(), static_cast<std::size_t>(kBurst)) << "more answers than requests";
  ASSERT_TRUE(whenIdle.has_value()) << "the request made while the client was idle got no answer";
  EXPECT_EQ(answeredCounts(*whenIdle), std::vector<int>{kBurst});
}

}  // namespace
