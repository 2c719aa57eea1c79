// The connection manager on the real libstrophe stream against a scripted hostile server that
// drops the connection (with a reset, so the client's next write fails) at each step of the
// stream. Over many rounds the process must survive (no SIGPIPE) and the manager must report each
// disconnect exactly once. A server that offers no StartTLS is told apart with its reason.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/dispatch.h"
#include "connection_events.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xmpp_connection_manager.h"

namespace {
using namespace quorvane;
using platform::MainLoop;
using platform::MainLoopMode;

const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);

// Where the server drops the connection.
enum class Step { noStartTLS, afterProceed, midHandshake, afterAuth, whileClientWrites };

const char* name(Step s) {
  switch (s) {
    case Step::noStartTLS: return "noStartTLS";
    case Step::afterProceed: return "afterProceed";
    case Step::midHandshake: return "midHandshake";
    case Step::afterAuth: return "afterAuth";
    case Step::whileClientWrites: return "whileClientWrites";
  }
  return "?";
}

constexpr char kStreamHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s%d' from='localhost' version='1.0'>";

// The value of the first attribute `name` in `text` (either quote), "" when there is none.
std::string attributeOf(const std::string& text, const std::string& name) {
  const auto at = text.find(" " + name + "=");
  if (at == std::string::npos || at + name.size() + 3 > text.size()) return {};
  const std::size_t start = at + name.size() + 3;
  const char quote = text[start - 1];
  const auto end = text.find(quote, start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// One side of the script's connection: plain until TLS starts, then through OpenSSL.
class Peer {
 public:
  Peer(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx) {}
  ~Peer() {
    if (ssl_) SSL_free(ssl_);
  }
  bool send(const std::string& text) {
    if (ssl_) return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until the received text holds `needle` and takes the text up to its end; nothing on end
  // of stream or time-out.
  std::optional<std::string> readUntil(const std::string& needle) {
    char buf[4096];
    while (received_.find(needle) == std::string::npos) {
      const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) return std::nullopt;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t end = received_.find(needle) + needle.size();
    std::string taken = received_.substr(0, end);
    received_.erase(0, end);
    return taken;
  }
  // Reads whatever arrives first (at least one byte) without TLS.
  bool readSome() {
    char buf[512];
    return ::recv(fd_, buf, sizeof buf, 0) > 0;
  }
  bool startTls() {
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    received_.clear();
    return SSL_accept(ssl_) == 1;
  }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  std::string received_;
};

// Accepts one client at a time on a free loopback port and plays the script up to its step.
class HostileServer {
 public:
  // `certificates`: the folder of make-certificates (server-cert.pem, server-key.pem).
  explicit HostileServer(const std::filesystem::path& certificates) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, (certificates / "server-cert.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, (certificates / "server-key.pem").c_str(), SSL_FILETYPE_PEM);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~HostileServer() {
    // A script still waiting for its client (a test that ended early) stops accepting and ends
    // before the context it uses goes; a joinable thread left behind would end the process.
    ::shutdown(listener_, SHUT_RDWR);
    join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }

  // Serves the next client in a thread of its own; join() waits for the script to end.
  void serveOne(Step step, int round) {
    thread_ = std::thread([this, step, round] {
      // The script's own writes on a socket the client closed must not end the test either.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      timeval timeout{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      play(fd, step, round);
      // A reset, not an orderly close: the client's next write meets a dead socket.
      const linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void play(int fd, Step step, int round) {
    Peer peer(fd, ctx_);
    char header[512];
    std::snprintf(header, sizeof header, kStreamHeader, round);
    if (!peer.readUntil(">") || !peer.send(header)) return;
    if (step == Step::noStartTLS) {
      peer.send("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
                "</mechanisms></stream:features>");
      peer.readUntil("</stream:stream>");
      return;
    }
    peer.send("<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
              "</stream:features>");
    if (!peer.readUntil("<starttls") || !peer.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")) return;
    if (step == Step::afterProceed) return;
    if (step == Step::midHandshake) {
      peer.readSome();  // the client's hello
      return;
    }
    if (!peer.startTls()) return;
    if (!peer.readUntil("<stream:stream") || !peer.readUntil(">") || !peer.send(header)) return;
    peer.send("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
              "</mechanisms></stream:features>");
    if (!peer.readUntil("</auth>") || !peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")) return;
    if (step == Step::afterAuth) return;
    if (!peer.readUntil("<stream:stream") || !peer.readUntil(">") || !peer.send(header)) return;
    peer.send("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
    const auto bind = peer.readUntil("</iq>");
    if (!bind) return;
    const std::string id = attributeOf(*bind, "id");
    if (id.empty()) return;
    peer.send("<iq type='result' id='" + id + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
              "<jid>alice@localhost/Mobile-abcdef12</jid></bind></iq>");
    peer.readUntil("<presence");  // the client is logged in and writing
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

using Events = qortest::ConnectionEvents;

class HostileServerTest : public ::testing::TestWithParam<Step> {};

TEST_P(HostileServerTest, TheProcessSurvivesAndEachDisconnectIsReportedOnce) {
  ASSERT_TRUE(kHostPumped);
  platform::Application::setState(platform::ApplicationState::active);
  qortest::TempDir dir;
  const auto caFile = qortest::makeCertificates(dir.path(), "Quorvane Test CA", {"localhost"});
  HostileServer server(dir.path());
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(std::string(name(GetParam())) + " round " + std::to_string(round));
    server.serveOne(GetParam(), round);
    auto events = std::make_shared<Events>();
    XmppEnvironment env;
    env.account = [&] {
      return XmppAccount{"localhost", server.port(), "alice@localhost", "Mobile-abcdef12", "secret", caFile};
    };
    XMPPConnectionManager manager(std::make_unique<LibstropheTransport>(), env);
    manager.setConnectionDelegate(events);
    manager.connect();
    // Once logged in, the client keeps writing until the server's reset ends the stream.
    XmlElement presence("presence");
    presence.addChild(XmlElement("status")).setText("here");
    const bool ended = qortest::waitUntil(
        [&] {
          if (events->count("authorized") > 0) manager.sendElement(presence, false);
          return events->count("disconnected") > 0;
        },
        std::chrono::seconds(15));
    server.join();
    ASSERT_TRUE(ended) << events->all();
    manager.invalidateReconnectionTimer();
    platform::DispatchQueue::serial(kXmppBackgroundQueue).sync([] {});
    MainLoop::runUntilIdle();
    EXPECT_EQ(events->count("disconnected"), 1) << events->all();
    if (GetParam() == Step::noStartTLS)
      EXPECT_EQ(manager.lastDisconnectReason(), std::optional<std::string>(kStartTlsNotOffered));
    else
      EXPECT_NE(manager.lastDisconnectReason(), std::optional<std::string>(kStartTlsNotOffered));
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, HostileServerTest,
                         ::testing::Values(Step::noStartTLS, Step::afterProceed, Step::midHandshake, Step::afterAuth,
                                           Step::whileClientWrites),
                         [](const auto& info) { return std::string(name(info.param)); });

}  // namespace
