// The test servers' start: a server whose port was taken between the pick and its bind ends with
// an error that says "address already in use"; that must never pass for its "ready" line, and
// startOnFreshPorts() starts it again on other ports.
#include <gtest/gtest.h>

#include <set>

#include "support/devserver.h"
#include "support/node_server.h"
#include "support/test_support.h"

namespace {

TEST(NodeServerStart, ATakenPortIsReportedAndFreshPortsAreTried) {
  qortest::TempDir tmp;
  const qortest::LoopbackListener taken;
  for (const char* script : {"http_server.js", "socketio_server.js", "scripted_tls_server.py"}) {
    SCOPED_TRACE(script);
    std::vector<std::string> args{"--port", std::to_string(taken.port())};
    if (std::string_view(script).ends_with(".py")) {
      const auto certificates = tmp / "certificates";
      std::filesystem::create_directories(certificates);
      qortest::makeCertificates(certificates, "Quorvane Test CA", {"localhost"});
      args.insert(args.end(), {"--cert", (certificates / "server-cert.pem").string(), "--key",
                               (certificates / "server-key.pem").string()});
    }
    qortest::NodeServer server(tmp.path(), script, args);
    EXPECT_THROW(server.start(), qortest::PortTaken);
    EXPECT_FALSE(server.running());
  }

  std::vector<int> tried;
  const auto server = qortest::startOnFreshPorts([&] {
    tried.push_back(tried.empty() ? taken.port() : qortest::freeLoopbackPort());
    return std::make_unique<qortest::NodeServer>(tmp.path(), "http_server.js",
                                                 std::vector<std::string>{"--port", std::to_string(tried.back())});
  });
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_NE(tried[1], taken.port());
  EXPECT_TRUE(qortest::canConnect(tried[1]));
}

TEST(NodeServerStart, APortIsGivenOutOncePerProcess) {
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(seen.insert(qortest::freeLoopbackPort()).second);
}

}  // namespace
