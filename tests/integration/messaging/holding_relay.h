// A TCP relay on a free loopback port between one client's XMPP stream and the server, which can
// hold the client's stanzas from a given one on: they have left the client's process (its socket
// took them) but the server never gets them. The relay reads the stream in the clear up to
// StartTLS, then ends TLS on each side itself (the client sees the server's own certificate, from
// the local back end's run folder; the server is trusted without a check), so it sees each stanza
// the client writes. Clients are served one after another, each in the relay's thread; a held
// connection's bytes are dropped when either side closes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace qortest {

class HoldingRelay {
 public:
  // `certificates`: the folder with server-cert.pem and server-key.pem; `serverPort`: the
  // server's XMPP port on loopback; `domain`: the name the server's certificate is asked for.
  HoldingRelay(const std::filesystem::path& certificates, int serverPort, std::string domain)
      : serverPort_(serverPort), domain_(std::move(domain)) {
    clientContext_ = SSL_CTX_new(TLS_server_method());
    serverContext_ = SSL_CTX_new(TLS_client_method());
    if (SSL_CTX_use_certificate_chain_file(clientContext_, (certificates / "server-cert.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(clientContext_, (certificates / "server-key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("relay: no server certificate");
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0)
      throw std::runtime_error("relay: cannot listen");
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(clientContext_);
    SSL_CTX_free(serverContext_);
  }
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  int port() const { return port_; }

  // From the next client stanza whose text holds `needle` on (that stanza included), nothing more
  // of the current or a later connection goes to the server, until release().
  void holdFrom(const std::string& needle) {
    std::lock_guard lock(mutex_);
    needle_ = needle;
  }
  void release() {
    std::lock_guard lock(mutex_);
    needle_.clear();
    holding_ = false;
  }
  // True once a stanza with the needle was held.
  bool holding() const { return holding_.load(); }
  // Client connections the relay has served or is serving.
  int connections() const { return connections_.load(); }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }

  void serve() {
    // A write on a socket the other side closed must not end the test.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      ++connections_;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = loopback(serverPort_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) relay(client, server);
      ::close(server);
      ::close(client);
    }
  }

  // Waits until one of the two is readable (or 50 ms passed); false when the relay stops.
  bool waitReadable(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    ::poll(fds, 2, 50);
    return !stopping_;
  }

  // The clear part of the stream: passed on both ways until the server's <proceed/> went to the
  // client. True when TLS is to start.
  bool relayUntilStartTls(int client, int server) {
    char buffer[4096];
    std::string fromServer;
    while (waitReadable(client, server)) {
      const ssize_t up = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
      if (up == 0) return false;
      if (up > 0 && ::send(server, buffer, static_cast<std::size_t>(up), MSG_NOSIGNAL) != up) return false;
      const ssize_t down = ::recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
      if (down == 0) return false;
      if (down > 0) {
        if (::send(client, buffer, static_cast<std::size_t>(down), MSG_NOSIGNAL) != down) return false;
        fromServer.append(buffer, static_cast<std::size_t>(down));
        // The client's TLS hello stays unread in its socket until the handshake below.
        if (fromServer.find("<proceed") != std::string::npos) return true;
      }
    }
    return false;
  }

  // Reads what is there; 0 when nothing is, -1 when the side ended.
  static int readSome(SSL* ssl, char* buffer, int size) {
    const int n = SSL_read(ssl, buffer, size);
    if (n > 0) return n;
    const int error = SSL_get_error(ssl, n);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? 0 : -1;
  }
  static bool writeAll(SSL* ssl, const char* data, int size) {
    while (size > 0) {
      const int n = SSL_write(ssl, data, size);
      if (n > 0) {
        data += n;
        size -= n;
        continue;
      }
      const int error = SSL_get_error(ssl, n);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
      pollfd fd = {SSL_get_fd(ssl), POLLOUT, 0};
      ::poll(&fd, 1, 50);
    }
    return true;
  }

  // Whether this stanza of the client (and all after it) is held.
  bool holds(const char* data, int size) {
    std::lock_guard lock(mutex_);
    if (!holding_ && !needle_.empty() && std::string(data, static_cast<std::size_t>(size)).find(needle_) != std::string::npos)
      holding_ = true;
    return holding_;
  }

  void relay(int client, int server) {
    if (!relayUntilStartTls(client, server)) return;
    SSL* toServer = SSL_new(serverContext_);
    SSL* toClient = SSL_new(clientContext_);
    SSL_set_fd(toServer, server);
    SSL_set_fd(toClient, client);
    SSL_set_tlsext_host_name(toServer, domain_.c_str());
    if (SSL_connect(toServer) == 1 && SSL_accept(toClient) == 1) {
      ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
      ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
      char buffer[16384];
      for (bool open = true; open && waitReadable(client, server);) {
        // Each side until nothing is left, records TLS already decoded included.
        for (int n; open && (n = readSome(toClient, buffer, sizeof buffer)) != 0;) {
          open = n > 0 && (holds(buffer, n) || writeAll(toServer, buffer, n));
        }
        for (int n; open && (n = readSome(toServer, buffer, sizeof buffer)) != 0;) {
          open = n > 0 && writeAll(toClient, buffer, n);
        }
      }
    }
    ERR_clear_error();
    SSL_free(toServer);
    SSL_free(toClient);
  }

  const int serverPort_;
  const std::string domain_;
  SSL_CTX* clientContext_ = nullptr;
  SSL_CTX* serverContext_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holding_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string needle_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace qortest
