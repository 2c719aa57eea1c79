// A host process that ends while a WebSocket connection is being opened (a call-server connection
// when the host quits): the connection's own thread uses OpenSSL, and OpenSSL frees its state in
// an exit handler of its own. The thread must have stopped before that handler runs, and a
// connection started while the process ends must never reach OpenSSL; otherwise the thread uses
// freed state (the address checker ends the process) or OpenSSL refuses and the thread throws.
//
// Each case runs in a child process of this test binary. The child's first exit handler is
// registered before OpenSSL is initialised, so it runs last (after OpenSSL's clean-up): it keeps
// the process alive long enough for a thread left running to show the fault.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "net/websocket.h"
#include "platform/dispatch.h"
#include "platform/sigpipe.h"
#include "support/devserver.h"
#include "support/test_support.h"

namespace {
using namespace quorvane;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The child's one connection; never destroyed (the host ends without tearing it down).
net::WebSocket* connection = nullptr;

net::WebSocket* makeConnection() {
  net::WebSocketOptions options;
  options.connectTimeout = 5s;
  connection = new net::WebSocket(platform::DispatchQueue::serial("wsAtExitOwner"), {}, options);
  return connection;
}

std::string childUrl() { return "wss://127.0.0.1:" + env("QOR_WS_EXIT_PORT") + "/engine"; }

std::atomic<bool> exitStarted{false};

// The child's cases (QOR_WS_EXIT_CASE):
// - "context": SSL_CERT_FILE names a FIFO, so the connection's thread stops inside the loading
//   of the system's verify paths, its TLS context half made; the process then exits, and a
//   thread of the host feeds the FIFO a certificate 300 ms later.
// - "handshake": the server took the TLS client hello and answers only once the process exits.
// - "connectWhileExiting": a thread of the host opens a connection made earlier, 300 ms after
//   the process began to exit (after OpenSSL's clean-up).
// - "createWhileExiting": the same with a connection made then (the process's first).
void runChildCase(const std::string& which) {
  if (which == "context") {
    static std::atomic<bool> reading{false};
    std::thread([] {
      const int fd = ::open(env("SSL_CERT_FILE").c_str(), O_WRONLY);  // returns once the thread reads
      if (fd < 0) return;
      reading = true;
      while (!exitStarted) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(300ms);
      const std::string pem = qortest::readFileBytes(env("QOR_WS_EXIT_PEM"));
      [[maybe_unused]] const auto written = ::write(fd, pem.data(), pem.size());
      ::close(fd);
    }).detach();
    makeConnection()->connect(childUrl());
    while (!reading) std::this_thread::sleep_for(1ms);
    say("loading");
  } else if (which == "handshake") {
    makeConnection()->connect(childUrl());
    while (!std::filesystem::exists(env("QOR_WS_EXIT_HELLO"))) std::this_thread::sleep_for(5ms);
  } else {
    if (which == "connectWhileExiting") makeConnection();
    std::thread([] {
      while (!exitStarted) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(300ms);
      if (!connection) connection = makeConnection();
      connection->connect(childUrl());
      say("connect called");
    }).detach();
  }
  say("exiting");
  exitStarted = true;
  std::exit(0);
}

TEST(WebSocketAtProcessExitChild, EndsWithAConnectionOpening) {
  const std::string which = env("QOR_WS_EXIT_CASE");
  if (which.empty()) GTEST_SKIP() << "runs as a child process of the next test";
  std::atexit([] {
    std::this_thread::sleep_for(1500ms);
    say("exited");
  });
  runChildCase(which);
}

// A TLS server on loopback that takes one connection, tells (by creating `helloFile`) when the
// client hello has arrived, and runs its side of the handshake only once `go()` holds.
class SlowTlsServer {
 public:
  SlowTlsServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                std::filesystem::path helloFile, std::function<bool()> go)
      : helloFile_(std::move(helloFile)), go_(std::move(go)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context_, certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowTlsServer() {
    stop_ = true;
    thread_.join();
    SSL_CTX_free(context_);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void serve() {
    platform::blockSigpipeOnThisThread();  // the client may be gone when the server writes
    if (!waitReadable(listener_)) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    char byte = 0;
    if (waitReadable(fd) && ::recv(fd, &byte, 1, MSG_PEEK) == 1) {
      std::ofstream(helloFile_) << "hello\n";
      while (!stop_ && !go_()) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(200ms);  // the child's OpenSSL clean-up is over by now unless held back
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      SSL_accept(ssl);  // the client answers, or goes away with its process
      SSL_free(ssl);
    }
    ::close(fd);
  }

  std::filesystem::path helloFile_;
  std::function<bool()> go_;
  int listener_ = -1;
  int port_ = 0;
  SSL_CTX* context_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The process ends cleanly (status 0, no report of the address checker, no abort) whatever the
// connection's thread was doing.
TEST(WebSocketAtProcessExit, ConnectionThreadsStopBeforeOpenSslIsCleanedUp) {
  struct Case {
    const char* name;
    const char* expected;  // what the child wrote before it exited
  };
  const Case cases[] = {
      {"context", "loading"},
      {"handshake", "exiting"},
      {"connectWhileExiting", "connect called"},
      {"createWhileExiting", "connect called"},
  };
  qortest::TempDir dir;
  const auto certificates = dir / "certificates";
  std::filesystem::create_directories(certificates);
  const auto ca = qortest::makeCertificates(certificates, "Quorvane Test CA", {"localhost"});
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caseDir = dir / c.name;
    std::filesystem::create_directories(caseDir);
    const auto log = caseDir / "child.log";
    const auto hello = caseDir / "hello";
    SlowTlsServer server(certificates / "server-cert.pem", certificates / "server-key.pem", hello, [&] {
      return qortest::readFileBytes(log).find("exiting") != std::string::npos;
    });
    // No symbolizing in the child: its report is enough to fail, and symbolizing can take minutes.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "symbolize=0";
    std::vector<std::pair<std::string, std::string>> childEnv = {
        {"ASAN_OPTIONS", asanOptions},
        {"QOR_WS_EXIT_CASE", c.name},
        {"QOR_WS_EXIT_PORT", std::to_string(server.port())},
        {"QOR_WS_EXIT_HELLO", hello.string()},
        {"QOR_WS_EXIT_PEM", ca.string()},
    };
    const auto fifo = caseDir / "verify-paths";
    if (std::string_view(c.name) == "context") {
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      childEnv.emplace_back("SSL_CERT_FILE", fifo.string());
    }
    qortest::ChildProcess child({self, "--gtest_filter=WebSocketAtProcessExitChild.*"}, log, std::nullopt,
                                childEnv);
    ASSERT_TRUE(qortest::waitUntil([&] { return !child.running(); }, 60s)) << qortest::readFileBytes(log);
    const int status = child.stop();
    const std::string output = qortest::readFileBytes(log);
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    EXPECT_NE(output.find("exited"), std::string::npos) << output;
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
  }
}

}  // namespace
