// A scripted XMPP server on a free loopback port for the hostile-server tests: it accepts one client
// at a time, in a thread of its own, and plays a script on it. Peer speaks the stream in the clear
// until startTls(), then through OpenSSL with the certificates of qortest::makeCertificates.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qortest {

inline constexpr char kScriptStreamHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='s%d' from='localhost' version='1.0'>";

// The value of the first attribute `name` in `text` (either quote), "" when there is none.
inline std::string attributeOf(const std::string& text, const std::string& name) {
  const auto at = text.find(" " + name + "=");
  if (at == std::string::npos || at + name.size() + 3 > text.size()) return {};
  const std::size_t start = at + name.size() + 3;
  const char quote = text[start - 1];
  const auto end = text.find(quote, start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// One side of the script's connection: plain until TLS starts, then through OpenSSL.
class ScriptPeer {
 public:
  ScriptPeer(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx) {}
  ~ScriptPeer() {
    if (ssl_) SSL_free(ssl_);
  }
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;
  bool send(const std::string& text) {
    if (ssl_) return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until the received text holds `needle` and takes the text up to its end; nothing on end
  // of stream or time-out (timedOut() tells them apart; what was read stays for the next call).
  std::optional<std::string> readUntil(const std::string& needle) {
    char buf[4096];
    timedOut_ = false;
    while (received_.find(needle) == std::string::npos) {
      const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) {
        timedOut_ = ssl_ ? SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ : errno == EAGAIN || errno == EWOULDBLOCK;
        return std::nullopt;
      }
      received_.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t end = received_.find(needle) + needle.size();
    std::string taken = received_.substr(0, end);
    received_.erase(0, end);
    return taken;
  }
  // Sends each text as a TLS record of its own, the records' bytes held back and written to the
  // socket in pieces: cut at `cuts` (offsets into all the records' bytes, ascending), `pause`
  // between pieces. No cut: every record in one write. False without TLS or when a write failed.
  bool sendRecords(const std::vector<std::string>& texts, const std::vector<std::size_t>& cuts,
                   std::chrono::milliseconds pause) {
    if (!ssl_) return false;
    BIO* wire = SSL_get_wbio(ssl_);
    BIO_up_ref(wire);
    SSL_set0_wbio(ssl_, BIO_new(BIO_s_mem()));
    bool written = true;
    for (const auto& text : texts) written = written && SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    char* data = nullptr;
    const long size = BIO_get_mem_data(SSL_get_wbio(ssl_), &data);
    const std::string bytes(data, static_cast<std::size_t>(size > 0 ? size : 0));
    SSL_set0_wbio(ssl_, wire);  // frees the held bytes' buffer
    if (!written) return false;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
      const std::size_t to = i < cuts.size() ? std::min(cuts[i], bytes.size()) : bytes.size();
      if (i > 0) std::this_thread::sleep_for(pause);
      if (to > from && ::send(fd_, bytes.data() + from, to - from, MSG_NOSIGNAL) != static_cast<ssize_t>(to - from))
        return false;
      from = std::max(from, to);
    }
    return true;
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
  int fd() const { return fd_; }
  // The last readUntil() that found nothing ended on the socket's receive time-out, not its end.
  bool timedOut() const { return timedOut_; }

  // The whole login: StartTLS, TLS, SASL PLAIN (any password), binding "alice@localhost/Mobile-abcdef12"
  // (or only up to the SASL success). `streamFeatures` goes beside the binding feature (stream
  // management's, for instance). False when the client went away.
  bool logIn(int round, bool untilAuthenticated = false, const std::string& streamFeatures = {}) {
    char header[512];
    std::snprintf(header, sizeof header, kScriptStreamHeader, round);
    if (!readUntil(">") || !send(header)) return false;
    send("<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"
         "</stream:features>");
    if (!readUntil("<starttls") || !send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")) return false;
    if (!startTls()) return false;
    if (!readUntil("<stream:stream") || !readUntil(">") || !send(header)) return false;
    send("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
         "</mechanisms></stream:features>");
    if (!readUntil("</auth>") || !send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")) return false;
    return untilAuthenticated || bind(round, streamFeatures);
  }
  // The rest of the login after the SASL success: the client's new stream answered, then binding.
  bool bind(int round, const std::string& streamFeatures = {}) {
    char header[512];
    std::snprintf(header, sizeof header, kScriptStreamHeader, round);
    if (!readUntil("<stream:stream") || !readUntil(">") || !send(header)) return false;
    send("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>" + streamFeatures + "</stream:features>");
    const auto bind = readUntil("</iq>");
    if (!bind) return false;
    const std::string id = attributeOf(*bind, "id");
    if (id.empty()) return false;
    return send("<iq type='result' id='" + id + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                "<jid>alice@localhost/Mobile-abcdef12</jid></bind></iq>");
  }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
  std::string received_;
  bool timedOut_ = false;
};

// Accepts one client at a time on a free loopback port and plays a script on it.
class ScriptedXmppServer {
 public:
  // `certificates`: the folder of makeCertificates (server-cert.pem, server-key.pem).
  explicit ScriptedXmppServer(const std::filesystem::path& certificates) {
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
  ~ScriptedXmppServer() {
    // A script still waiting for its client (a test that ended early) stops accepting and ends
    // before the context it uses goes; a joinable thread left behind would end the process.
    ::shutdown(listener_, SHUT_RDWR);
    join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  ScriptedXmppServer(const ScriptedXmppServer&) = delete;
  ScriptedXmppServer& operator=(const ScriptedXmppServer&) = delete;
  int port() const { return port_; }

  // Serves the next client in a thread of its own; join() waits for the script to end. The
  // connection ends with a reset when `resetAtEnd`, else with an orderly close.
  void serveOne(std::function<void(ScriptPeer&)> script, bool resetAtEnd = true) {
    join();
    thread_ = std::thread([this, script = std::move(script), resetAtEnd] {
      // The script's own writes on a socket the client closed must not end the test either.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      timeval timeout{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      {
        ScriptPeer peer(fd, ctx_);
        script(peer);
      }
      if (resetAtEnd) {
        // A reset, not an orderly close: the client's next write meets a dead socket.
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      ::close(fd);
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qortest
