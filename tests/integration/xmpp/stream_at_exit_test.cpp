// A host process that ends while its stream is open: the stream's relay uses OpenSSL on a thread of
// its own, and OpenSSL frees its state in an exit handler. The relay must have ended (and released
// its thread's OpenSSL state) before that handler runs; a relay still using OpenSSL afterwards uses
// freed state, and the state of its thread is never freed (the leak checker reports it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "recording_listener.h"
#include "scripted_xmpp_server.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"

namespace {
using namespace quorvane;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The child: logs in through the scripted server and ends the process with the stream open. Its
// first exit handler (registered first, so run last: after OpenSSL's) says "exiting" and gives the
// server time to close the connection, which the relay would then see.
TEST(StreamAtProcessExitChild, EndsWithTheStreamOpen) {
  const char* port = std::getenv("QOR_EXIT_CHILD_PORT");
  const char* caFile = std::getenv("QOR_EXIT_CHILD_CA");
  if (!port || !caFile) GTEST_SKIP() << "runs as a child process of the next test";
  std::atexit([] {
    std::printf("exiting\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  auto* stream = new LibstropheTransport();  // a host's stream, alive until the process ends
  auto* listener = new qortest::RecordingListener(*stream);
  stream->setListener(listener);
  stream->connect({"127.0.0.1", std::atoi(port), "alice@localhost/Mobile-abcdef12", "secret", caFile});
  ASSERT_TRUE(qortest::waitUntil([&] { return listener->has("authenticated") || listener->has("disconnect"); },
                                 std::chrono::seconds(10)));
  ASSERT_TRUE(listener->has("authenticated")) << listener->events();
  std::printf("logged in\n");
  std::fflush(stdout);
  std::exit(0);
}

TEST(StreamAtProcessExit, TheRelayEndsBeforeOpenSslIsCleanedUp) {
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  qortest::ScriptedXmppServer server(dir.path());
  const auto log = dir / "child.log";
  // Logs in, then closes the connection once the child is ending.
  server.serveOne([&](qortest::ScriptPeer& peer) {
    if (!peer.logIn(1)) return;
    qortest::waitUntil([&] { return readFile(log).find("exiting") != std::string::npos; },
                       std::chrono::seconds(30));
  });
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  qortest::ChildProcess child({self, "--gtest_filter=StreamAtProcessExitChild.*"}, log, std::nullopt,
                              {{"QOR_EXIT_CHILD_PORT", std::to_string(server.port())},
                               {"QOR_EXIT_CHILD_CA", caFile.string()}});
  ASSERT_TRUE(qortest::waitUntil([&] { return !child.running(); }, std::chrono::seconds(60))) << readFile(log);
  server.join();
  const int status = child.stop();
  const std::string output = readFile(log);
  EXPECT_NE(output.find("logged in"), std::string::npos) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
}

}  // namespace
