// A host process that ends while an HTTPS request is running (the notification extension ends as
// soon as its handler ran): the request uses OpenSSL on the HTTP client's thread, and OpenSSL frees
// its state in an exit handler. The client's thread must have stopped before that handler runs; a
// transfer that goes on afterwards uses freed state (the address checker ends the process).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "net/http_client.h"
#include "platform/dispatch.h"
#include "support/test_support.h"

namespace {
using namespace quorvane;

// The child: starts a request to a port that takes the connection and never answers the TLS
// handshake, then ends the process with it running. Its first exit handler (registered first, so
// run last: after OpenSSL's) gives the client's thread time to go on with the handshake.
TEST(HttpAtProcessExitChild, EndsWithARequestRunning) {
  const char* port = std::getenv("QOR_HTTP_EXIT_CHILD_PORT");
  if (!port) GTEST_SKIP() << "runs as a child process of the next test";
  std::atexit([] {
    std::printf("exiting\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  });
  net::HttpRequest request;
  request.url = std::string("https://127.0.0.1:") + port + "/never";
  request.lowSpeedTime = std::chrono::seconds(1);
  net::HttpClient::shared().send(request, platform::DispatchQueue::serial("httpAtExitAnswers"),
                                 [](net::HttpResult) {});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("sent\n");
  std::fflush(stdout);
  std::exit(0);
}

TEST(HttpAtProcessExit, TheClientStopsBeforeOpenSslIsCleanedUp) {
  const qortest::LoopbackListener listener;  // takes the connection, never answers

  qortest::TempDir dir;
  const auto log = dir / "child.log";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  qortest::ChildProcess child({self, "--gtest_filter=HttpAtProcessExitChild.*"}, log, std::nullopt,
                              {{"QOR_HTTP_EXIT_CHILD_PORT", std::to_string(listener.port())}});
  ASSERT_TRUE(qortest::waitUntil([&] { return !child.running(); }, std::chrono::seconds(60)))
      << qortest::readFileBytes(log);
  const int status = child.stop();
  const std::string output = qortest::readFileBytes(log);
  EXPECT_NE(output.find("sent"), std::string::npos) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
}

}  // namespace
