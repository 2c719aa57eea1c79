#include "net/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/debug_print.h"
#include "net/curl_library.h"
#include "net/tls_trust.h"
#include "platform/dispatch.h"
#include "platform/exit_hook.h"
#include "platform/sigpipe.h"
#include "platform/system_log.h"
#include "platform/thread_name.h"

namespace quorvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;

const char* endName(WebSocketEnd end) {
  switch (end) {
    case WebSocketEnd::closed: return "closed";
    case WebSocketEnd::dropped: return "dropped";
    case WebSocketEnd::connectFailed: return "connectFailed";
    case WebSocketEnd::tls: return "tls";
    case WebSocketEnd::tooLarge: return "tooLarge";
    case WebSocketEnd::protocol: return "protocol";
    case WebSocketEnd::invalidUrl: return "invalidUrl";
  }
  return "unknown";
}

namespace {

// The client TLS context: the system's trust store (some hundred certificates parsed from the
// bundle) plus the setting's CA file. Building it costs more than the rest of a connection, so
// one is kept and shared by every connection made while the CA file stays the same (same path,
// size and modification time); OpenSSL lets many connections use one configured context.
// The kept context is never destroyed: a connection's thread may still be building or using it
// while the exiting thread runs the static destructors.
std::shared_ptr<asio::ssl::context> clientTlsContext(std::string& error) {
  struct Kept {
    std::mutex mutex;
    std::shared_ptr<asio::ssl::context> context;  // guarded by mutex
    std::string key;                              // guarded by mutex
  };
  static auto* kept = new Kept;
  const std::string ca = TlsTrust::caFile();
  std::string key = ca;
  if (!ca.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(ca, ec);
    const auto time = std::filesystem::last_write_time(ca, ec);
    key += "|" + std::to_string(ec ? 0 : size) + "|" +
           std::to_string(ec ? 0 : time.time_since_epoch().count());
  }
  std::lock_guard lock(kept->mutex);
  if (kept->context && kept->key == key) return kept->context;
  std::shared_ptr<asio::ssl::context> context;
  try {
    context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const boost::system::system_error&) {  // OpenSSL could not make one (out of memory)
    error = "TLS context cannot be made";
    return nullptr;
  }
  context->set_verify_mode(asio::ssl::verify_peer);
  context->set_default_verify_paths();
  if (!ca.empty() && !TlsTrust::addCertificates(SSL_CTX_get_cert_store(context->native_handle()), ca)) {
    error = "CA file cannot be read";
    return nullptr;
  }
  kept->context = context;
  kept->key = std::move(key);
  return context;
}

struct ParsedUrl {
  bool tls = false;
  std::string host, port, target;
};

// libcurl reads the URL; without it no URL is usable.
std::optional<ParsedUrl> parseUrl(const std::string& text) {
  const CurlLibrary* curl = CurlLibrary::shared();
  const auto parts = curl ? curl->urlParts(text, CURLU_NON_SUPPORT_SCHEME) : std::nullopt;
  if (!parts || (parts->scheme != "wss" && parts->scheme != "ws") || parts->host.empty()) return std::nullopt;
  ParsedUrl u;
  u.tls = parts->scheme == "wss";
  u.host = parts->host;
  u.port = parts->port.empty() ? (u.tls ? "443" : "80") : parts->port;
  u.target = parts->path;
  if (!parts->query.empty()) u.target += "?" + parts->query;
  if (u.target.empty()) u.target = "/";
  if (!u.tls && !TlsTrust::isLoopbackHost(u.host)) return std::nullopt;
  return u;
}

// For the connections' threads when the process exits. Short: OpenSSL's state outlives the exit
// handlers (platform/exit_hook.h), so a thread still inside it (building a TLS context from the
// system's certificates can take seconds on a loaded machine) is left to the end of the process
// and its connection kept, not waited for.
constexpr auto kExitWait = std::chrono::milliseconds(300);

// Every connection of the process that has a thread. An exit handler stops every connection's
// thread before the static destructors run, waits (briefly) for the threads to end and frees the
// TLS objects of those that ended; a connection made after that starts no thread. Never
// destroyed: the exit handler and the threads use it while the static destructors run.
struct LiveConnections {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<WebSocket::Impl*> connections;     // with a thread, and not yet shut down
  std::set<WebSocket::Impl*> runningThreads;  // threads not yet out of their run loop
  // The connections whose thread was still running when the process exited: the thread was
  // detached, and the connection is kept (never freed) for it to run on.
  std::vector<std::shared_ptr<WebSocket::Impl>> leftRunning;
  bool exiting = false;

  static LiveConnections& shared() {
    static auto* live = new LiveConnections;
    static std::once_flag once;
    std::call_once(once, [] { platform::runAtExitBeforeOpenSsl([] { shared().stopAll(); }); });
    return *live;
  }

  // Starts the connection's thread with `start` and keeps the connection; false (and nothing
  // started) once the process is exiting.
  template <class Start>
  bool add(WebSocket::Impl* connection, Start&& start) {
    std::lock_guard lock(mutex);
    if (exiting) return false;
    connections.insert(connection);
    runningThreads.insert(connection);
    start();
    return true;
  }
  // The connection is being shut down by its owner: the exit handler leaves it alone from now on.
  // False when the exit handler has already left its thread running: then nothing of it may be
  // freed.
  bool remove(WebSocket::Impl* connection) {
    std::lock_guard lock(mutex);
    for (const auto& left : leftRunning) {
      if (left.get() == connection) return false;
    }
    connections.erase(connection);
    return true;
  }
  // Called by a connection's thread as it leaves its run loop.
  void threadEnded(WebSocket::Impl* connection) {
    {
      std::lock_guard lock(mutex);
      runningThreads.erase(connection);
    }
    ended.notify_all();
  }
  void stopAll();
};

enum class OutKind { text, binary, ping, close };
struct Outgoing {
  OutKind kind;
  std::string data;
  std::uint16_t code = 0;
};

}  // namespace

class WebSocket::Impl : public std::enable_shared_from_this<WebSocket::Impl> {
 public:
  using PlainStream = bws::stream<beast::tcp_stream>;
  using SecureStream = bws::stream<beast::ssl_stream<beast::tcp_stream>>;

  Impl(platform::DispatchQueue& queue, WebSocketHandlers handlers, WebSocketOptions options)
      : queue_(queue),
        handlers_(std::make_shared<WebSocketHandlers>(std::move(handlers))),
        options_(std::move(options)),
        ioc_(std::make_unique<asio::io_context>(1)),
        work_(asio::make_work_guard(*ioc_)) {
    // When the process is already exiting the connection gets no thread: it never connects.
    LiveConnections::shared().add(this, [this] {
      thread_ = std::thread([this] {
        platform::blockSigpipeOnThisThread();
        platform::nameThisThread("qor-websocket");
        ioc_->run();
        LiveConnections::shared().threadEnded(this);
      });
    });
  }

  // Stops the I/O thread and drops every pending operation; no handler starts afterwards.
  void shutdown() {
    if (!LiveConnections::shared().remove(this)) return;
    work_.reset();
    stopThread();
    joinThread();
    plain_.reset();
    secure_.reset();
    resolver_.reset();
    ioc_.reset();  // destroys the queued operations (they hold this object)
  }

  // Makes the I/O thread leave its run loop once the handler it runs (if any) returns; no handler
  // starts afterwards. Any thread.
  void stopThread() {
    alive_->store(false);
    ioc_->stop();
  }

  void joinThread() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  // At process exit, for a thread still running after the exit wait: the thread is detached, so
  // that the process ends without waiting for it (a thread neither joined nor detached is a
  // leaked thread). Called under LiveConnections' mutex.
  void leaveRunningAtExit() {
    if (thread_.joinable()) thread_.detach();
  }

  // At process exit, once the I/O thread has left its run loop: waits for the thread's end (its
  // OpenSSL state is released as it ends) and frees the connection's TLS objects while OpenSSL
  // still works. The owner may still call the public operations; they are dropped.
  void releaseAtExit() {
    joinThread();
    secure_.reset();
    ssl_.reset();
  }

  void connect(const std::string& text) {
    auto url = parseUrl(text);
    asio::post(*ioc_, [self = shared_from_this(), url, text] {
      if (self->started_) return;
      self->started_ = true;
      if (!url) {
        std::string reason = CurlLibrary::failureReason();  // "" when libcurl read the URL
        self->end(WebSocketEnd::invalidUrl, 0, reason.empty() ? "URL refused (ws:// only for loopback hosts)" : reason);
        return;
      }
      self->url_ = *url;
      self->resolve();
    });
  }

  void enqueue(Outgoing out) {
    asio::post(*ioc_, [self = shared_from_this(), out = std::move(out)]() mutable {
      if (self->ended_ || !self->started_ || self->closeQueued_) return;
      if (out.kind == OutKind::close) self->closeQueued_ = true;
      self->outbox_.push_back(std::move(out));
      if (self->open_) self->writeNext();
    });
  }

 private:
  template <class F>
  void withStream(F&& f) {
    if (secure_) f(*secure_);
    else if (plain_) f(*plain_);
  }

  beast::tcp_stream& lowest() {
    return secure_ ? beast::get_lowest_layer(*secure_) : beast::get_lowest_layer(*plain_);
  }

  void resolve() {
    // An address literal needs no lookup. The resolver's lookups run on a thread of its own (one
    // started per connection, and two hand-offs), so a literal connects from here at once.
    if (auto literal = addressLiteral()) {
      connectTcp(std::array<tcp::endpoint, 1>{*literal});
      return;
    }
    resolver_ = std::make_unique<tcp::resolver>(*ioc_);
    resolver_->async_resolve(url_.host, url_.port,
                             [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                               if (ec) return self->end(WebSocketEnd::connectFailed, 0, "cannot resolve host");
                               self->connectTcp(results);
                             });
  }

  // The URL's host without the brackets of an IPv6 literal.
  std::string bareHost() const {
    const std::string& host = url_.host;
    return host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  }

  // The host as an IP address literal with the URL's port; none for a name.
  std::optional<tcp::endpoint> addressLiteral() const {
    beast::error_code parse;
    const auto address = asio::ip::make_address(bareHost(), parse);
    if (parse) return std::nullopt;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(url_.port.data(), url_.port.data() + url_.port.size(), port);
    if (error != std::errc() || end != url_.port.data() + url_.port.size() || port == 0 || port > 65535)
      return std::nullopt;  // the resolver reports it
    return tcp::endpoint(address, static_cast<unsigned short>(port));
  }

  template <class Endpoints>
  void connectTcp(const Endpoints& results) {
    if (url_.tls) {
      std::string error;
      ssl_ = clientTlsContext(error);
      if (!ssl_) return end(WebSocketEnd::tls, 0, error);
      secure_ = std::make_unique<SecureStream>(*ioc_, *ssl_);
    } else {
      plain_ = std::make_unique<PlainStream>(*ioc_);
    }
    lowest().expires_after(options_.connectTimeout);
    lowest().async_connect(results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return self->end(WebSocketEnd::connectFailed, 0, "cannot connect");
      // Small frames (handshakes, heartbeats, signalling) go out at once instead of waiting for
      // the peer's delayed acknowledgement of the previous segment.
      beast::error_code ignored;
      self->lowest().socket().set_option(tcp::no_delay(true), ignored);
      if (self->secure_) self->handshakeTls();
      else self->handshakeWebSocket();
    });
  }

  void handshakeTls() {
    SSL* ssl = secure_->next_layer().native_handle();
    // The name checked against the certificate: a DNS name, or an IP address literal.
    const std::string host = bareHost();
    beast::error_code parse;
    asio::ip::make_address(host, parse);
    if (parse) {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      SSL_set1_host(ssl, host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    }
    secure_->next_layer().async_handshake(asio::ssl::stream_base::client,
                                          [self = shared_from_this()](beast::error_code ec) {
                                            if (ec) return self->end(WebSocketEnd::tls, 0, "TLS handshake failed");
                                            self->handshakeWebSocket();
                                          });
  }

  void handshakeWebSocket() {
    lowest().expires_never();
    withStream([&](auto& ws) {
      bws::stream_base::timeout t{};
      t.handshake_timeout = options_.connectTimeout;
      t.idle_timeout = bws::stream_base::none();
      t.keep_alive_pings = false;
      ws.set_option(t);
      ws.read_message_max(options_.maxMessageBytes);
      ws.auto_fragment(false);
      auto headers = options_.headers;
      std::string offered;
      for (const auto& p : options_.subprotocols) offered += (offered.empty() ? "" : ", ") + p;
      ws.set_option(bws::stream_base::decorator([headers, offered](bws::request_type& req) {
        req.set(beast::http::field::user_agent, "quorvane");
        if (!offered.empty()) req.set(beast::http::field::sec_websocket_protocol, offered);
        for (const auto& [n, v] : headers) req.set(n, v);
      }));
      ws.control_callback([weak = weak_from_this()](bws::frame_type kind, beast::string_view payload) {
        auto self = weak.lock();
        if (!self || kind != bws::frame_type::pong) return;
        self->post(&WebSocketHandlers::onPong, std::string(payload));
      });
      const bool defaultPort = url_.port == (url_.tls ? "443" : "80");
      const std::string hostHeader = defaultPort ? url_.host : url_.host + ":" + url_.port;
      ws.async_handshake(response_, hostHeader, url_.target, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->end(WebSocketEnd::connectFailed, 0, "upgrade refused");
        const std::string chosen(self->response_[beast::http::field::sec_websocket_protocol]);
        const auto& offered = self->options_.subprotocols;
        if (!chosen.empty() && std::find(offered.begin(), offered.end(), chosen) == offered.end()) {
          return self->end(WebSocketEnd::protocol, 1002, "subprotocol not offered");
        }
        {
          std::lock_guard lock(self->subprotocolMutex_);
          self->subprotocol_ = chosen;
        }
        self->open_ = true;
        self->postOpen();
        self->readNext();
        if (!self->outbox_.empty()) self->writeNext();
      });
    });
  }

  void readNext() {
    withStream([&](auto& ws) {
      ws.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->failed(ec);
        std::string message = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        bool text = false;
        self->withStream([&](auto& s) { text = s.got_text(); });
        if (text && self->handlers_->answerOnIoThread) {
          if (auto answer = self->handlers_->answerOnIoThread(message)) self->answerNow(std::move(*answer));
        }
        self->post(text ? &WebSocketHandlers::onText : &WebSocketHandlers::onBinary, std::move(message));
        self->readNext();
      });
    });
  }

  // An answer made on this thread (answerOnIoThread): it joins what waits to go out without a
  // hand-off through the owner's queue or a post to this thread.
  void answerNow(std::string text) {
    if (ended_ || !open_ || closeQueued_) return;
    outbox_.push_back({OutKind::text, std::move(text)});
    writeNext();
  }

  void writeNext() {
    if (writing_ || outbox_.empty() || ended_) return;
    writing_ = true;
    Outgoing& out = outbox_.front();
    const bool closing = out.kind == OutKind::close;
    auto done = [self = shared_from_this(), closing](beast::error_code ec, std::size_t = 0) {
      self->writing_ = false;
      if (ec) return self->failed(ec);
      // Our close handshake is done: the peer answered with its close frame.
      if (closing) return self->failed(bws::error::closed);
      self->outbox_.pop_front();
      self->writeNext();
    };
    withStream([&](auto& ws) {
      switch (out.kind) {
        case OutKind::text:
        case OutKind::binary:
          ws.text(out.kind == OutKind::text);
          ws.async_write(asio::buffer(out.data), done);
          break;
        case OutKind::ping:
          ws.async_ping(bws::ping_data(out.data.substr(0, 125).c_str()), [done](beast::error_code ec) { done(ec); });
          break;
        case OutKind::close: {
          closeSent_ = true;
          bws::close_reason reason(static_cast<bws::close_code>(out.code), out.data.substr(0, 123));
          ws.async_close(reason, [done](beast::error_code ec) { done(ec); });
          break;
        }
      }
    });
  }

  // An operation ended with an error: tell what kind of end it is.
  void failed(beast::error_code ec) {
    if (ended_) return;
    // Once our close frame is out, the read ending is part of the close handshake: the close's
    // own completion reports the end.
    if (closeSent_ && ec == asio::error::operation_aborted) return;
    if (ec == bws::error::closed) {
      std::uint16_t code = 0;
      std::string reason;
      withStream([&](auto& ws) {
        code = ws.reason().code;
        reason = std::string(ws.reason().reason.data(), ws.reason().reason.size());
      });
      return end(WebSocketEnd::closed, code, std::move(reason));
    }
    if (ec == bws::error::message_too_big || ec == beast::http::error::buffer_overflow) {
      return end(WebSocketEnd::tooLarge, 1009, "message too big");
    }
    if (ec.category() == beast::error_code(bws::error::closed).category() || ec == bws::condition::protocol_violation) {
      return end(WebSocketEnd::protocol, 1002, ec.message());
    }
    end(WebSocketEnd::dropped, 0, ec.message());
  }

  void end(WebSocketEnd kind, std::uint16_t code, std::string reason) {
    if (ended_) return;
    ended_ = true;
    open_ = false;
    outbox_.clear();
    if (plain_ || secure_) {
      beast::error_code ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
      lowest().socket().close(ignored);
    }
    qorPrint(std::string("#websocket ") + url_.host + " ended: " + endName(kind));
    WebSocketClosed closed{kind, code, std::move(reason)};
    queue_.async([alive = alive_, h = handlers_, closed] {
      if (alive->load() && h->onClosed) h->onClosed(closed);
    });
  }

  void postOpen() {
    queue_.async([alive = alive_, h = handlers_] {
      if (alive->load() && h->onOpen) h->onOpen();
    });
  }

  void post(std::function<void(std::string)> WebSocketHandlers::*member, std::string data) {
    if (ended_) return;
    queue_.async([alive = alive_, h = handlers_, member, data = std::move(data)]() mutable {
      if (alive->load() && (*h).*member) ((*h).*member)(std::move(data));
    });
  }

 public:
  std::string subprotocol() const {
    std::lock_guard lock(subprotocolMutex_);
    return subprotocol_;
  }

 private:
  platform::DispatchQueue& queue_;
  std::shared_ptr<WebSocketHandlers> handlers_;
  const WebSocketOptions options_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<asio::io_context> ioc_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;

  // The I/O thread's own.
  ParsedUrl url_;
  std::unique_ptr<tcp::resolver> resolver_;
  std::shared_ptr<asio::ssl::context> ssl_;  // shared with other connections (clientTlsContext)
  std::unique_ptr<PlainStream> plain_;
  std::unique_ptr<SecureStream> secure_;
  beast::flat_buffer buffer_;
  bws::response_type response_;
  std::deque<Outgoing> outbox_;
  bool started_ = false;
  bool open_ = false;
  bool writing_ = false;
  bool closeQueued_ = false;
  bool closeSent_ = false;
  bool ended_ = false;
  mutable std::mutex subprotocolMutex_;
  std::string subprotocol_;  // guarded by subprotocolMutex_
};

void LiveConnections::stopAll() {
  std::unique_lock lock(mutex);
  exiting = true;
  for (auto* connection : connections) connection->stopThread();
  if (!ended.wait_for(lock, kExitWait, [this] { return runningThreads.empty(); })) {
    platform::systemLog("websocket: " + std::to_string(runningThreads.size()) +
                        " connection thread(s) still running as the process exits");
  }
  for (auto* connection : connections) {
    if (!runningThreads.contains(connection)) {
      connection->releaseAtExit();
    } else if (auto kept = connection->weak_from_this().lock()) {
      // (A connection still being made has no owner yet: its owner's shutdown joins its thread.)
      connection->leaveRunningAtExit();
      leftRunning.push_back(std::move(kept));
    }
  }
}

WebSocket::WebSocket(platform::DispatchQueue& queue, WebSocketHandlers handlers, WebSocketOptions options)
    : impl_(std::make_shared<Impl>(queue, std::move(handlers), std::move(options))) {}

WebSocket::~WebSocket() { impl_->shutdown(); }

void WebSocket::connect(const std::string& url) { impl_->connect(url); }
void WebSocket::sendText(std::string text) { impl_->enqueue({OutKind::text, std::move(text)}); }
void WebSocket::sendBinary(std::string bytes) { impl_->enqueue({OutKind::binary, std::move(bytes)}); }
void WebSocket::ping(std::string payload) { impl_->enqueue({OutKind::ping, std::move(payload)}); }
void WebSocket::close(std::uint16_t code, std::string reason) {
  impl_->enqueue({OutKind::close, std::move(reason), code});
}
std::string WebSocket::subprotocol() const { return impl_->subprotocol(); }

}  // namespace quorvane::net
