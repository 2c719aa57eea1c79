#include "xmpp/libstrophe_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strophe.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/debug_print.h"
#include "platform/sigpipe.h"
#include "platform/thread_name.h"
#include "xmpp/stream_acknowledgements.h"
#include "xmpp/strophe_bridge.h"
#include "xmpp/xmpp_stream_relay.h"

namespace quorvane {

const char* toString(XmppStreamState state) {
  switch (state) {
    case XmppStreamState::disconnected: return "disconnected";
    case XmppStreamState::connecting: return "connecting";
    case XmppStreamState::connected: return "connected";
    case XmppStreamState::authenticated: return "authenticated";
  }
  return "?";
}

namespace {
constexpr unsigned long kLoopTurnMs = 5;
constexpr std::string_view kSaslNs = "urn:ietf:params:xml:ns:xmpp-sasl";
// After libstrophe's stream error for XML it cannot parse, the stream is closed this long later
// (time for the error and the stream's close to leave).
constexpr std::chrono::milliseconds kCloseAfterParseError{200};
constexpr char kParseErrorReason[] = "the server sent XML that cannot be parsed";
constexpr char kSilenceReason[] = "the server did not answer a ping";
constexpr char kUnfinishedStanzaReason[] = "the server left a stanza unfinished";
constexpr std::string_view kSmNs = "urn:xmpp:sm:3";
constexpr std::string_view kStreamLimitsNs = "urn:xmpp:stream-limits:0";

// <max-bytes/> of the features' stream limits; 0 without a usable one.
std::size_t advertisedMaxBytes(const XmlElement& features) {
  const XmlElement* limits = features.child("limits", kStreamLimitsNs);
  if (!limits) return 0;
  const std::string text = limits->childText("max-bytes").value_or("");
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<std::size_t>(std::stoull(text));
}

// libstrophe's loop waits with select(), which takes descriptors below FD_SETSIZE only (a higher
// one would end the process in FD_SET).
std::string socketTooHighReason(int fd) {
  return "the stream's socket would be descriptor " + std::to_string(fd) + ", and libstrophe's loop waits on " +
         "descriptors below " + std::to_string(FD_SETSIZE) + " only: the process holds too many open descriptors";
}
}  // namespace

struct LibstropheTransport::Impl {
  LibstropheTransport* owner = nullptr;
  xmpp_log_t log{};
  xmpp_ctx_t* ctx = nullptr;
  xmpp_conn_t* conn = nullptr;
  xmpp_conn_t* retired = nullptr;  // released after the loop turn that closed it
  std::unique_ptr<XmppStreamRelay> relay;  // the link of the stream being opened or open
  XmppTransportSettings settings;          // of the stream being opened or open
  bool negotiating = false;        // reading the receive trace for a SASL failure
  std::optional<XmlElement> saslFailure;
  std::optional<std::chrono::steady_clock::time_point> parseFailedAt;
  std::optional<std::chrono::steady_clock::time_point> pingSentAt;  // the watchdog's ping, unanswered
  std::string pingId;
  std::uint64_t pings = 0;

  // The transport whose thread is running (libstrophe's socket callback finds it here).
  static thread_local Impl* current;

  bool smOffered = false;          // the secured stream's features offered stream management
  std::size_t maxBytes = 0;        // the stanza limit of the last features (0: none given)
  std::uint64_t stream = 0;        // counts the streams that connected
  std::uint64_t delivered = 0;     // stanzas passed to the listener on this stream
  StreamAcknowledgements acks;

  int socket = -1;                 // libstrophe's end of the link to the relay
  int refusedSocket = -1;          // libstrophe's socket refused for its number (onSocket)

  // A descriptor numbered below FD_SETSIZE, held from the transport's making on: closed just
  // before libstrophe makes its socket, which then takes this (lowest free) number even when the
  // host has since filled every other low one, and taken again right after (and when a stream's
  // socket closes). Another thread may take the number first; the socket is then refused for its
  // number and the attempt ends with that reason.
  int spare = -1;
  void holdSpare() {
    if (spare >= 0) return;
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare >= FD_SETSIZE) {
      ::close(spare);
      spare = -1;
    }
  }
  void releaseSpare() {
    if (spare < 0) return;
    ::close(spare);
    spare = -1;
  }
  ~Impl() { releaseSpare(); }

  // Once a loop turn, before libstrophe writes: the answer to the server's requests, if one is
  // due. While more from the server waits on libstrophe's socket the answer that the handling
  // caught up waits for it (the requests in it are answered together).
  void answerRequests() {
    if (!conn || !acks.answerOwed()) return;
    if (auto h = acks.ackToSend(moreToRead())) sendAck(*h);
  }
  bool moreToRead() const {
    int waiting = 0;
    return socket >= 0 && ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
  }
  void sendAck(std::uint64_t h) {
    const std::string a = "<a xmlns='urn:xmpp:sm:3' h='" + std::to_string(h) + "'/>";
    xmpp_send_raw(conn, a.data(), a.size());
  }

  // <enabled/>, <failed/>, <r/> and (unused: nothing outbound is counted) <a/>.
  void handleStreamManagement(const char* name) {
    const std::string_view n = name ? name : "";
    if (n == "enabled") {
      acks.enable();
      owner->smEnabled_ = true;
    } else if (n == "failed") {
      qorPrint(" #xmpp stream management refused by the server");
    } else if (n == "r") {
      acks.requested();  // answered at the end of the loop turn
    }
  }

  static void onLog(void* userdata, xmpp_log_level_t level, const char* area, const char* msg) {
    auto* self = static_cast<Impl*>(userdata);
    if (!msg) return;
    std::string_view line(msg);
    if (area && std::string_view(area) == "xmpp" && line.starts_with("parse error")) {
      // libstrophe sends a stream error and would go on reading a stream it cannot parse.
      if (self->conn && !self->parseFailedAt) {
        qorPrint(std::string(" #xmpp ") + kParseErrorReason);
        self->parseFailedAt = std::chrono::steady_clock::now();
      }
      return;
    }
    if (!self->negotiating && level < XMPP_LEVEL_WARN) return;
    if (self->negotiating && line.starts_with("RECV: <failure")) {
      if (auto el = XmlElement::parse(line.substr(6)); el && el->xmlns() == kSaslNs)
        self->saslFailure = std::move(*el);
      return;
    }
    if (self->negotiating && line.starts_with("RECV: <") && self->conn) {
      // Stream management is offered among the features after authentication; the stream
      // limits of the last features (after authentication) are those of the logged-in stream.
      if (auto el = XmlElement::parse(line.substr(6)); el && el->name().ends_with("features")) {
        if (el->child("sm", kSmNs)) self->smOffered = true;
        self->maxBytes = advertisedMaxBytes(*el);
      }
      return;
    }
    if (level >= XMPP_LEVEL_WARN && !line.starts_with("SENT") && !line.starts_with("RECV"))
      qorPrint(std::string(" #xmpp #strophe ") + (area ? area : "") + " " + std::string(line));
  }

  // libstrophe's socket to the relay is bound to a loopback port of its own first: the relay
  // accepts that port alone. Its small writes (an acknowledgement right after a receipt or a pong)
  // go at once, not held for the relay's delayed TCP ACK.
  static int onSocket(xmpp_conn_t* /*conn*/, void* sock) {
    Impl* self = current;
    const int fd = *static_cast<int*>(sock);
    if (!self || !self->relay) return -1;
    if (fd >= FD_SETSIZE) {
      // libstrophe closes the socket and gives up when this fails (errno must not read as a
      // connect in progress).
      self->refusedSocket = fd;
      errno = EMFILE;
      return -1;
    }
    self->socket = fd;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return -1;
    self->relay->acceptFrom(ntohs(addr.sin_port));
    return 0;
  }

  static int onStanza(xmpp_conn_t* conn, xmpp_stanza_t* stanza, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (conn != self->conn) return 1;
    const char* ns = xmpp_stanza_get_ns(stanza);
    if (ns && ns == kSmNs) {
      self->handleStreamManagement(xmpp_stanza_get_name(stanza));
      return 1;
    }
    // What the server counts: every top-level element of the client namespace.
    const bool counted = !ns || std::string_view(ns) == "jabber:client";
    if (!self->pingId.empty()) {
      const char* id = xmpp_stanza_get_id(stanza);
      const char* name = xmpp_stanza_get_name(stanza);
      if (id && name && self->pingId == id && std::string_view(name) == "iq") {
        if (counted) self->acks.received(0);  // handled here
        return 1;  // the watchdog's answer
      }
    }
    if (const char* name = xmpp_stanza_get_name(stanza); name && name == kSkippedStanzaName) {
      if (counted) self->acks.received(0);  // a stanza the relay skipped for its size (logged there)
      return 1;
    }
    std::optional<XmlElement> element = xmppbridge::toElement(stanza);
    if (!element) {
      if (counted) self->acks.received(0);
      const char* name = xmpp_stanza_get_name(stanza);
      const char* from = xmpp_stanza_get_from(stanza);
      qorPrint(std::string(" #xmpp stanza dropped: nested deeper than ") +
               std::to_string(XmlElement::kMaxElementDepth) + " levels : " + (name ? name : "") + " from " +
               (from ? from : ""));
      return 1;
    }
    const std::uint64_t number = ++self->delivered;
    if (counted) self->acks.received(number);
    if (auto* l = self->owner->listener_.load()) l->transportDidReceive(std::move(*element));
    return 1;
  }

  static void onConnection(xmpp_conn_t* conn, xmpp_conn_event_t event, int error,
                           xmpp_stream_error_t* streamError, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (conn != self->conn) return;
    auto* owner = self->owner;
    auto* listener = owner->listener_.load();
    if (event == XMPP_CONN_CONNECT) {
      self->negotiating = false;
      self->saslFailure.reset();
      owner->startTlsOffered_ = self->relay && self->relay->startTlsOffered();
      if (!owner->startTlsOffered_) {  // cannot happen: the relay opens only after TLS; refuse anyway
        xmpp_disconnect(conn);
        return;
      }
      xmpp_handler_add(conn, &Impl::onStanza, nullptr, nullptr, nullptr, self);
      self->pingSentAt.reset();
      ++self->stream;
      self->delivered = 0;
      self->acks.reset();
      owner->smEnabled_ = false;
      owner->maxStanzaBytes_ = self->maxBytes;
      // Before anything else goes out: the server counts what it sends from here on.
      if (self->smOffered) {
        static constexpr std::string_view enable = "<enable xmlns='urn:xmpp:sm:3'/>";
        xmpp_send_raw(conn, enable.data(), enable.size());
      } else {
        qorPrint(" #xmpp the server offers no stream management: stanzas read but not stored before a kill are lost");
      }
      owner->state_ = XmppStreamState::connected;
      if (listener) listener->transportDidConnect();
      return;
    }
    // XMPP_CONN_DISCONNECT or XMPP_CONN_FAIL
    self->negotiating = false;
    std::optional<std::string> reason;
    if (self->relay) {
      self->relay->stop({});
      reason = self->relay->endReason();
    }
    if (!reason && error != 0) reason = "stream error " + std::to_string(error);
    std::optional<XmlElement> failure = std::move(self->saslFailure);
    self->saslFailure.reset();
    std::optional<XmlElement> streamErrorElement;
    if (streamError && streamError->stanza) streamErrorElement = xmppbridge::toElement(streamError->stanza);
    self->retired = conn;
    self->conn = nullptr;
    self->parseFailedAt.reset();
    self->pingSentAt.reset();
    owner->smEnabled_ = false;
    owner->state_ = XmppStreamState::disconnected;
    if (listener) {
      if (failure) listener->transportDidFailAuthentication(*failure);
      if (streamErrorElement) listener->transportDidReceiveStreamError(*streamErrorElement);
      listener->transportDidDisconnect(reason);
    }
  }

  // The relay is ready (libstrophe connects to it) or has ended.
  void relayChanged() {
    if (!relay || conn) return;  // libstrophe's own events follow the relay once it is connected
    if (relay->phase() == XmppStreamRelay::Phase::ready) {
      conn = xmpp_conn_new(ctx);
      // TLS is the relay's: libstrophe's side of the link is a loopback socket.
      xmpp_conn_set_flags(conn, XMPP_CONN_FLAG_DISABLE_TLS | XMPP_CONN_FLAG_DISABLE_SM);
      xmpp_conn_set_jid(conn, settings.jid.c_str());
      xmpp_conn_set_pass(conn, settings.password.c_str());
      xmpp_conn_set_sockopt_callback(conn, &Impl::onSocket);
      negotiating = true;
      saslFailure.reset();
      smOffered = false;
      maxBytes = 0;
      acks.reset();  // nothing of the last stream is answered on this one
      socket = -1;
      refusedSocket = -1;
      releaseSpare();
      const int rc = xmpp_connect_client(conn, "127.0.0.1", static_cast<unsigned short>(relay->localPort()),
                                         &Impl::onConnection, this);
      holdSpare();
      if (rc == XMPP_EOK) return;
      const std::string reason = refusedSocket >= 0 ? socketTooHighReason(refusedSocket) : "could not start connecting";
      qorPrint(" #xmpp Error in connecting to xmpp server: " + reason);
      xmpp_conn_release(conn);
      conn = nullptr;
      relay->stop(reason);
    }
    if (relay->phase() != XmppStreamRelay::Phase::ended) return;
    // Ended before libstrophe was connected: refused certificate, no StartTLS, no server, ...
    negotiating = false;
    std::optional<std::string> reason = relay->endReason();
    const bool refused = relay->endedOnRefusal();
    if (!reason) reason = "could not start connecting";
    relay.reset();
    owner->state_ = XmppStreamState::disconnected;
    if (auto* l = owner->listener_.load()) {
      if (refused) l->transportDidFailToConnect(*reason);
      l->transportDidDisconnect(reason);
    }
  }

  // Each loop turn: the close after a parse error, and the silence watchdog.
  void watch() {
    if (!conn || !relay) return;
    const auto now = std::chrono::steady_clock::now();
    if (parseFailedAt) {
      if (now - *parseFailedAt >= kCloseAfterParseError) {
        parseFailedAt.reset();
        relay->stop(kParseErrorReason);
      }
      return;
    }
    if (relay->phase() != XmppStreamRelay::Phase::relaying) return;
    // Life is a stanza's first byte or its end (or a keep-alive between stanzas), not any byte: a
    // server that began a stanza and never ends it, answering pings inside it, would otherwise
    // keep a deaf stream. A stanza so has the whole bound from its first byte.
    const auto lastBoundary = relay->lastStanzaBoundary();
    if (pingSentAt) {
      if (lastBoundary > *pingSentAt) {
        pingSentAt.reset();
      } else if (now - *pingSentAt >= owner->dropAfter_.load()) {
        const char* reason = relay->lastReceived() > *pingSentAt ? kUnfinishedStanzaReason : kSilenceReason;
        qorPrint(std::string(" #xmpp ") + reason);
        pingSentAt.reset();
        relay->stop(reason);
      }
      return;
    }
    if (now - lastBoundary < owner->pingAfter_.load()) return;
    const auto st = owner->state_.load();
    if (st != XmppStreamState::connected && st != XmppStreamState::authenticated) return;
    pingId = "silence-" + std::to_string(++pings);
    const std::string domain = settings.jid.substr(settings.jid.find('@') + 1);
    const std::string ping = "<iq type='get' id='" + pingId + "' to='" + domain.substr(0, domain.find('/')) +
                             "'><ping xmlns='urn:xmpp:ping'/></iq>";
    xmpp_send_raw(conn, ping.data(), ping.size());
    pingSentAt = now;
  }

  void releaseRetired() {
    if (retired) {
      xmpp_conn_release(retired);
      retired = nullptr;
      relay.reset();
      holdSpare();  // the stream's socket is closed: its number is free again
    }
  }
};

thread_local LibstropheTransport::Impl* LibstropheTransport::Impl::current = nullptr;

LibstropheTransport::LibstropheTransport() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->log.handler = &Impl::onLog;
  impl_->log.userdata = impl_.get();
  impl_->holdSpare();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeLoopRead_ = fds[0];
    wakeLoopWrite_ = fds[1];
  }
}

LibstropheTransport::~LibstropheTransport() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (wakeLoopRead_ >= 0) ::close(wakeLoopRead_);
  if (wakeLoopWrite_ >= 0) ::close(wakeLoopWrite_);
}

std::optional<std::size_t> LibstropheTransport::maxStanzaBytes() const {
  const std::size_t bytes = maxStanzaBytes_.load();
  return bytes > 0 ? std::optional<std::size_t>(bytes) : std::nullopt;
}

void LibstropheTransport::setListener(XmppTransportListener* listener) { listener_ = listener; }

void LibstropheTransport::setSilenceLimits(std::chrono::milliseconds pingAfter, std::chrono::milliseconds dropAfter) {
  pingAfter_ = pingAfter;
  dropAfter_ = dropAfter;
}

void LibstropheTransport::post(std::function<void()> command) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    commands_.push_back(std::move(command));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
  // The thread may be waiting in libstrophe's loop: one byte a turn wakes it (the loop looks at
  // the commands again before it waits, so one posted after that look finds it waiting here).
  // Only once the stream is bound: before that the server's stream starts again after SASL, and
  // libstrophe's new parser must see the XML declaration first, not a space.
  const auto state = state_.load();
  const bool bound = state == XmppStreamState::connected || state == XmppStreamState::authenticated;
  if (bound && inLoopTurn_.load() && !loopWoken_.exchange(true) && wakeLoopWrite_ >= 0) {
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wakeLoopWrite_, &byte, 1);
  }
}

void LibstropheTransport::run() {
  // The stream's writes must fail with EPIPE on a closed socket, never end the host with SIGPIPE.
  platform::blockSigpipeOnThisThread();
  platform::nameThisThread("qor-xmpp");
  xmppbridge::initializeStrophe();
  Impl& s = *impl_;
  Impl::current = &s;
  s.ctx = xmpp_ctx_new(nullptr, &s.log);
  std::vector<std::function<void()>> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!s.conn && commands_.empty() && !stop_) wake_.wait(lock, [&] { return stop_ || !commands_.empty(); });
      if (stop_) break;
      batch.swap(commands_);
    }
    for (auto& command : batch) command();
    batch.clear();
    s.answerRequests();
    if (s.conn) {
      loopWoken_ = false;
      inLoopTurn_ = true;
      bool posted;
      {
        std::lock_guard lock(mutex_);
        posted = !commands_.empty();
      }
      xmpp_run_once(s.ctx, posted ? 0 : kLoopTurnMs);
      inLoopTurn_ = false;
    }
    s.watch();
    s.releaseRetired();
    // A write raises SIGPIPE only on a link whose relay has closed its end; while the relay relays,
    // asking for pending signals at every turn was a system call of every stanza's.
    if (!s.relay || s.relay->phase() != XmppStreamRelay::Phase::relaying) platform::discardPendingSigpipe();
  }
  if (s.conn) {
    xmpp_conn_t* conn = s.conn;
    s.conn = nullptr;  // no listener calls during teardown
    xmpp_disconnect(conn);
    xmpp_run_once(s.ctx, 1);
    xmpp_conn_release(conn);
  }
  s.relay.reset();
  s.releaseRetired();
  platform::discardPendingSigpipe();
  state_ = XmppStreamState::disconnected;
  xmpp_ctx_free(s.ctx);
  s.ctx = nullptr;
  Impl::current = nullptr;
}

bool LibstropheTransport::connect(const XmppTransportSettings& settings) {
  if (settings.host.empty() || settings.jid.empty() || settings.port < 0 || settings.port > 65535) return false;
  XmppStreamState expected = XmppStreamState::disconnected;
  if (!state_.compare_exchange_strong(expected, XmppStreamState::connecting)) return false;
  startTlsOffered_ = false;
  post([this, settings] {
    Impl& s = *impl_;
    s.releaseRetired();
    s.relay.reset();
    s.settings = settings;
    // The certificate's name is the JID's domain.
    std::string domain = settings.jid.substr(settings.jid.find('@') + 1);
    domain = domain.substr(0, domain.find('/'));
    s.relay = std::make_unique<XmppStreamRelay>(
        XmppStreamRelay::Settings{settings.host, settings.port, domain, settings.caFile, wakeLoopRead_},
        [this] { post([this] { impl_->relayChanged(); }); });
  });
  return true;
}

bool LibstropheTransport::authenticate() {
  XmppStreamState expected = XmppStreamState::connected;
  if (!state_.compare_exchange_strong(expected, XmppStreamState::authenticated)) return false;
  post([this] {
    if (!impl_->conn || state_.load() != XmppStreamState::authenticated) return;
    if (auto* l = listener_.load()) l->transportDidAuthenticate();
  });
  return true;
}

void LibstropheTransport::send(const XmlElement& stanza) { sendRaw(stanza.toXml()); }

void LibstropheTransport::sendRaw(std::string xml) {
  post([this, xml = std::move(xml)] {
    Impl& s = *impl_;
    const auto st = state_.load();
    if (!s.conn || (st != XmppStreamState::connected && st != XmppStreamState::authenticated)) return;
    xmpp_send_raw(s.conn, xml.data(), xml.size());
  });
}

void LibstropheTransport::disconnect() {
  post([this] {
    Impl& s = *impl_;
    if (s.conn) {
      // A clean end acknowledges what was handled, so the server does not hand it over again.
      if (auto h = s.acks.finalAck()) s.sendAck(*h);
      xmpp_disconnect(s.conn);
    } else if (s.relay) {
      s.relay->stop({});  // still negotiating: its end is reported as the disconnect
    }
  });
}

void LibstropheTransport::stanzasHandled(std::uint64_t stream, std::vector<std::uint64_t> numbers) {
  post([this, stream, numbers = std::move(numbers)] {
    Impl& s = *impl_;
    if (!s.conn || stream != s.stream) return;
    s.acks.handled(numbers);  // answered at the end of the loop turn
  });
}

}  // namespace quorvane
