#include "xmpp/xmpp_stream_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <condition_variable>
#include <set>
#include <string_view>

#include "net/tls_trust.h"
#include "platform/debug_print.h"
#include "platform/exit_hook.h"
#include "platform/sigpipe.h"
#include "platform/thread_name.h"
#include "xmpp/xml_stream_scanner.h"

namespace quorvane {

namespace {
constexpr int kNegotiationTimeoutMs = 15000;  // each wait while connecting and negotiating
constexpr int kAcceptTimeoutMs = 15000;       // for libstrophe to connect to the loopback side
constexpr std::size_t kReadSize = 16384;
constexpr int kWriteWaitMs = 30000;  // for the server to take what the stream writes
constexpr std::string_view kPolicyViolation =
    "<stream:error><policy-violation xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error></stream:stream>";

constexpr auto kExitWait = std::chrono::seconds(3);  // for the relays to end when the process exits

std::int64_t nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// A stanza past a byte limit was skipped: logged (its name and the limit, never its content), and
// when the server counts it for stream management (a message, IQ or presence) the parser gets the
// marker in its place, so that it is counted as received and handled.
void skipped(const std::string& name, XmlStreamScanner::Fault limit, std::string& toParser) {
  const auto colon = name.find(':');
  const std::string_view local = colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(colon + 1);
  qorPrint(" #xmpp a <" + name + "> stanza from the server skipped: " + toString(limit));
  if (local == "message" || local == "iq" || local == "presence") toParser += kSkippedStanzaMarker;
}

// Every relay of the process. OpenSSL frees its own state in an exit handler of its own and
// cannot free a thread's state (error queue, random generators) once that has run, nor may a
// thread use it afterwards; so an exit handler registered after OpenSSL's (and so run before it)
// stops every relay and waits for their threads to have released their OpenSSL state.
struct LiveRelays {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<XmppStreamRelay*> relays;  // constructed and not yet destroyed
  int running = 0;                    // threads that have not yet released their OpenSSL state
  bool exiting = false;

  static LiveRelays& shared() {
    static auto* live = new LiveRelays;  // never destroyed: the exit handler may still use it
    static std::once_flag once;
    std::call_once(once, [] {
      platform::runAtExitBeforeOpenSsl([] { shared().stopAll(); });
    });
    return *live;
  }
  void stopAll() {
    std::unique_lock lock(mutex);
    exiting = true;
    for (auto* relay : relays) relay->stop("the process is ending");
    ended.wait_for(lock, kExitWait, [this] { return running == 0; });
  }
};

// Writes all of `data` to a plain socket; false when the socket fails.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits until `fd` can be read (true), `wake` has something, or the time is up (false).
bool waitReadable(int fd, int wake, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN);
  }
}

// Acknowledges what was just read from the server at once, instead of after the kernel's delayed
// ACK (40 ms here). A server that sends with Nagle's algorithm (prosody's default) holds a small
// write while an earlier one is unacknowledged: a small stanza the client has no reply to (the
// server's confirmation of a receipt, say) left the next stanza, a text, waiting for that
// delayed ACK. The kernel goes back to delaying ACKs by itself, so this is asked after each read.
void acknowledgeAtOnce(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}
}  // namespace

struct XmppStreamRelay::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  int wake = -1;
  ~Tls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
  // The socket is non-blocking while relaying: a write waits for room, at most kWriteWaitMs at a
  // time, and gives up at a stop.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int error = SSL_get_error(ssl, n);
      ERR_clear_error();
      if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return false;
      pollfd fds[2] = {{fd, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0},
                       {wake, POLLIN, 0}};
      if (::poll(fds, 2, kWriteWaitMs) <= 0 || (fds[1].revents & POLLIN)) return false;
    }
    return true;
  }
};

XmppStreamRelay::XmppStreamRelay(Settings settings, std::function<void()> onChange)
    : settings_(std::move(settings)), onChange_(std::move(onChange)) {
  lastReceived_ = nowTicks();
  lastStanzaBoundary_ = lastReceived_.load();
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
  }
  LiveRelays& live = LiveRelays::shared();
  {
    std::lock_guard lock(live.mutex);
    live.relays.insert(this);
    ++live.running;
  }
  thread_ = std::thread([this, &live] {
    run();
    OPENSSL_thread_stop();  // this thread's error queue and random generators
    std::lock_guard lock(live.mutex);
    --live.running;
    live.ended.notify_all();
  });
}

XmppStreamRelay::~XmppStreamRelay() {
  LiveRelays& live = LiveRelays::shared();
  {
    std::lock_guard lock(live.mutex);
    live.relays.erase(this);
  }
  stop({});
  if (thread_.joinable()) thread_.join();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

std::optional<std::string> XmppStreamRelay::endReason() const {
  std::lock_guard lock(mutex_);
  return endReason_;
}

bool XmppStreamRelay::endedOnRefusal() const {
  std::lock_guard lock(mutex_);
  return endedOnRefusal_;
}

std::chrono::steady_clock::time_point XmppStreamRelay::lastReceived() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastReceived_.load()));
}

std::chrono::steady_clock::time_point XmppStreamRelay::lastStanzaBoundary() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastStanzaBoundary_.load()));
}

void XmppStreamRelay::stop(const std::optional<std::string>& reason) {
  std::lock_guard lock(mutex_);
  if (reason && !endReason_) endReason_ = reason;
  if (stopping_) return;
  stopping_ = true;
  if (wakeWrite_ >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
  }
  // Unblocks a read or write under way on either socket.
  if (serverFd_ >= 0) ::shutdown(serverFd_, SHUT_RDWR);
  if (localFd_ >= 0) ::shutdown(localFd_, SHUT_RDWR);
}

void XmppStreamRelay::end(std::optional<std::string> reason) {
  {
    std::lock_guard lock(mutex_);
    if (reason && !endReason_) endReason_ = std::move(reason);
  }
  tls_.reset();
  closeAll();
  phase_ = Phase::ended;
  if (onChange_) onChange_();
}

void XmppStreamRelay::closeAll() {
  std::lock_guard lock(mutex_);
  for (int* fd : {&serverFd_, &listenFd_, &localFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void XmppStreamRelay::run() {
  platform::blockSigpipeOnThisThread();
  platform::nameThisThread("qor-xmpp-relay");
  if (wakeRead_ < 0) return end("cannot start the stream");
  {
    LiveRelays& live = LiveRelays::shared();
    std::lock_guard lock(live.mutex);
    if (live.exiting) return end("the process is ending");
  }
  if (!negotiate()) return end({});

  // The loopback side libstrophe connects to.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return end("cannot open the local side of the stream");
  }
  {
    std::lock_guard lock(mutex_);
    listenFd_ = listener;
  }
  localPort_ = ntohs(addr.sin_port);
  phase_ = Phase::ready;
  if (onChange_) onChange_();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptTimeoutMs);
  int local = -1;
  while (local < 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitReadable(listener, wakeRead_, static_cast<int>(left.count())))
      return end("the stream's local side was not opened");
    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (ntohs(peer.sin_port) != clientPort_.load() || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      ::close(fd);  // not our stream's socket
      continue;
    }
    local = fd;
    // What the relay passes on of each read reaches the parser at once (no delayed TCP ACK wait).
    const int one = 1;
    ::setsockopt(local, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  {
    std::lock_guard lock(mutex_);
    localFd_ = local;
    ::close(listenFd_);
    listenFd_ = -1;
    if (stopping_) ::shutdown(local, SHUT_RDWR);
  }
  phase_ = Phase::relaying;
  relay();
}

bool XmppStreamRelay::negotiate() {
  // `refusal`: the server (or its certificate) said no, as opposed to a network that is not there.
  auto fail = [this](std::string reason, bool refusal = false) {
    std::lock_guard lock(mutex_);
    if (!endReason_) {
      endReason_ = std::move(reason);
      endedOnRefusal_ = refusal;
    }
    return false;
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(settings_.host.c_str(), std::to_string(settings_.port).c_str(), &hints, &found) != 0 || !found)
    return fail("cannot resolve the server's host");
  int fd = -1;
  bool refused = false;  // an address answered that nothing listens on the port
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        ::freeaddrinfo(found);
        return false;
      }
      serverFd_ = fd;
    }
    bool connected = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    if (!connected && errno == ECONNREFUSED) refused = true;
    if (!connected && errno == EINPROGRESS) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
      int error = 0;
      socklen_t errorLen = sizeof error;
      connected = ::poll(fds, 2, kNegotiationTimeoutMs) > 0 && (fds[0].revents & POLLOUT) &&
                  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLen) == 0 && error == 0;
      if (error == ECONNREFUSED) refused = true;
    }
    if (!connected) {
      std::lock_guard lock(mutex_);
      ::close(fd);
      serverFd_ = fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0 && refused) return fail(kConnectionRefused, true);
  if (fd < 0) return fail("cannot connect to the server");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  // StartTLS, in the clear: our stream header, the server's features, <starttls/>, <proceed/>.
  const std::string header = "<?xml version='1.0'?><stream:stream to='" + settings_.domain +
                             "' version='1.0' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
  if (!sendAll(fd, header)) return fail("cannot write to the server");
  XmlStreamScanner scanner;
  std::string pending;
  std::string unit;
  // The next unit at stream level (a stanza, the header, a declaration); false on time-out, close
  // or a fault.
  auto nextUnit = [&]() -> bool {
    unit.clear();
    for (;;) {
      while (!pending.empty()) {
        const auto step = scanner.scan(pending);
        unit.append(pending, 0, step.consumed);
        pending.erase(0, step.consumed);
        if (scanner.fault() != XmlStreamScanner::Fault::none) return false;
        if (step.stanzaEnded) return true;
      }
      if (!waitReadable(fd, wakeRead_, kNegotiationTimeoutMs)) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      lastReceived_ = nowTicks();
      pending.append(buf, static_cast<std::size_t>(n));
    }
  };
  bool featuresSeen = false;
  while (!featuresSeen) {
    if (!nextUnit()) return fail("no stream features from the server");
    featuresSeen = unit.find("features") != std::string::npos && unit.find("<?xml") == std::string::npos &&
                   unit.find("stream:stream") == std::string::npos;
  }
  if (unit.find("<starttls") == std::string::npos) {
    sendAll(fd, "</stream:stream>");
    return fail("TLS required, not offered", true);
  }
  if (!sendAll(fd, "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")) return fail("cannot write to the server");
  if (!nextUnit()) return fail("no answer to StartTLS");
  if (unit.find("<proceed") == std::string::npos) return fail("StartTLS refused by the server", true);

  // TLS, with the server certificate verified: chain and the domain's name.
  tls_ = std::make_unique<Tls>();
  tls_->ctx = SSL_CTX_new(TLS_client_method());
  if (!tls_->ctx) return fail("TLS unavailable");
  SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER, nullptr);
  // One read() takes all the socket holds, not a record's header and then its body.
  SSL_CTX_set_read_ahead(tls_->ctx, 1);
  SSL_CTX_set_default_verify_paths(tls_->ctx);
  if (settings_.caFile && !settings_.caFile->empty() &&
      !net::TlsTrust::addCertificates(SSL_CTX_get_cert_store(tls_->ctx), settings_.caFile->string()))
    return fail("TLS certificate refused: CA file cannot be read", true);
  tls_->ssl = SSL_new(tls_->ctx);
  SSL_set_fd(tls_->ssl, fd);
  in6_addr ip6{};
  in_addr ip4{};
  if (::inet_pton(AF_INET, settings_.domain.c_str(), &ip4) == 1 ||
      ::inet_pton(AF_INET6, settings_.domain.c_str(), &ip6) == 1) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_->ssl), settings_.domain.c_str());
  } else {
    SSL_set_tlsext_host_name(tls_->ssl, settings_.domain.c_str());
    SSL_set1_host(tls_->ssl, settings_.domain.c_str());
  }
  timeval timeout{kNegotiationTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (const int rc = SSL_connect(tls_->ssl); rc != 1) {
    const long verify = SSL_get_verify_result(tls_->ssl);
    // The server's TLS said no (an alert, a protocol it will not speak), or the connection went.
    const bool serverSaidNo = SSL_get_error(tls_->ssl, rc) == SSL_ERROR_SSL;
    ERR_clear_error();
    if (verify != X509_V_OK) {
      const std::string why = X509_verify_cert_error_string(verify);
      qorPrint(" #xmpp didReceive trust failed : " + why);
      return fail("TLS certificate refused: " + why, true);
    }
    return fail("TLS handshake failed", serverSaidNo);
  }
  // Nothing left on the error queue (a missing default certificate folder, say) may later read as
  // an error of SSL_read or SSL_write.
  ERR_clear_error();
  // While relaying the socket does not block: reads and writes wait in poll().
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  tls_->fd = fd;
  tls_->wake = wakeRead_;
  startTlsOffered_ = true;
  return true;
}

void XmppStreamRelay::relay() {
  int server;
  int local;
  {
    std::lock_guard lock(mutex_);
    server = serverFd_;
    local = localFd_;
  }
  XmlStreamScanner scanner;
  lastStanzaBoundary_ = nowTicks();
  std::string buf(kReadSize, '\0');
  std::string kept;  // what the parser gets of each read
  kept.reserve(kReadSize);
  // The stanza (or other markup at stream level) being received, held until its end: one past a
  // byte limit is skipped, and the parser must see none of it.
  std::string unit;
  // Read ahead, the TLS layer may hold the next records unread: they are read before waiting on
  // the socket again, unless the last read found only part of a record (then the rest is awaited).
  bool partRecord = false;
  for (;;) {
    const bool buffered = !partRecord && SSL_has_pending(tls_->ssl) == 1;
    pollfd fds[4] = {{server, POLLIN, 0}, {local, POLLIN, 0}, {wakeRead_, POLLIN, 0}, {settings_.wakeLoopFd, POLLIN, 0}};
    if (!buffered) {
      const int n = ::poll(fds, 4, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return end("the stream's wait failed");
      if (fds[2].revents & POLLIN) return end({});
    }
    if (buffered || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const int n = SSL_read(tls_->ssl, buf.data(), static_cast<int>(buf.size()));
      if (!buffered) acknowledgeAtOnce(server);
      if (n <= 0) {
        const int error = SSL_get_error(tls_->ssl, n);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          partRecord = true;
          continue;
        }
        return end({});  // the server closed the connection; libstrophe reports it
      }
      partRecord = false;
      const std::int64_t now = nowTicks();
      lastReceived_ = now;
      kept.clear();
      std::string_view rest(buf.data(), static_cast<std::size_t>(n));
      // A stanza began or ended in this read: a sign of life for the watchdog, so that each
      // stanza has its whole bound from its first byte, however long the quiet before it.
      bool boundary = false;
      while (!rest.empty() && scanner.fault() == XmlStreamScanner::Fault::none) {
        const bool wasInStanza = scanner.inStanza();
        const auto step = scanner.scan(rest, &unit);
        rest.remove_prefix(step.consumed);
        boundary = boundary || step.stanzaEnded || (!wasInStanza && scanner.inStanza());
        if (step.stanzaEnded && step.skipped != XmlStreamScanner::Fault::none) {
          skipped(scanner.stanzaName(), step.skipped, kept);
          unit.clear();
        } else if (step.stanzaEnded || !scanner.skippable()) {
          // Between stanzas, and markup that is not a stanza, go on at once (the parser refuses
          // bytes that are no XML as soon as it sees them).
          kept += unit;
          unit.clear();
        } else if (scanner.skipping() && !unit.empty()) {
          // Nothing of a stanza being skipped goes on: what was held of it is let go at once, not
          // at its end (which a server may never send).
          std::string().swap(unit);
        }
      }
      if (boundary || !scanner.inStanza()) lastStanzaBoundary_ = now;
      if (scanner.fault() != XmlStreamScanner::Fault::none) {
        // The bytes before the fault are of no use either: the stanza they start is never finished.
        const std::string why = std::string("the server's stream broke a limit: ") + toString(scanner.fault());
        qorPrint(" #xmpp " + why);
        tls_->write(kPolicyViolation);
        return end(why);
      }
      if (!sendAll(local, kept)) return end({});
    }
    if (fds[3].revents & POLLIN) {
      // A wake is one byte: one read empties the pipe unless it filled the buffer.
      char drained[64];
      while (::read(settings_.wakeLoopFd, drained, sizeof drained) == static_cast<ssize_t>(sizeof drained)) {
      }
      if (scanner.betweenStanzas() && !sendAll(local, " ")) return end({});
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char out[kReadSize];
      const ssize_t n = ::recv(local, out, sizeof out, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return end({});  // libstrophe closed its side
      if (!tls_->write(std::string_view(out, static_cast<std::size_t>(n)))) return end("cannot write to the server");
    }
  }
}

}  // namespace quorvane
