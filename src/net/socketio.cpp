#include "net/socketio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>

#include "platform/debug_print.h"
#include "net/curl_library.h"
#include "net/engineio_packet.h"
#include "net/socketio_packet.h"
#include "net/websocket.h"
#include "platform/dispatch.h"

namespace quorvane::net {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxWaitingEmits = 10'000;
// A Socket.IO server dispatches an event in the turn after the one that read it, and drops it when
// that read also brought the socket's end: disconnect() sends its end this long after what was
// emitted before it, so that the two come in reads of their own.
constexpr std::chrono::milliseconds kCloseDelay{250};
// How long a socket closed by disconnect() may outlive its client to finish the close handshake.
constexpr std::chrono::seconds kCloseGrace{5};

std::string escape(const CurlLibrary& curl, const std::string& s) {
  char* e = curl.easyEscape(nullptr, s.c_str(), static_cast<int>(s.size()));
  std::string out = e ? e : "";
  curl.free(e);
  return out;
}

// The engine's URL: ws(s)://host[:port]<path>?EIO=4&transport=websocket[&query...]; empty when
// the URL cannot be read (or libcurl, which reads it, cannot be used).
std::string engineUrl(const std::string& base, const SocketIoOptions& options) {
  const CurlLibrary* curl = CurlLibrary::shared();
  const auto parts = curl ? curl->urlParts(base, CURLU_NON_SUPPORT_SCHEME) : std::nullopt;
  if (!parts || parts->host.empty()) return "";
  const bool tls = parts->scheme == "https" || parts->scheme == "wss";
  if (!tls && parts->scheme != "http" && parts->scheme != "ws") return "";
  std::string out = std::string(tls ? "wss://" : "ws://") + parts->host + (parts->port.empty() ? "" : ":" + parts->port) +
                    options.path + "?EIO=4&transport=websocket";
  for (const auto& [k, v] : options.query) out += "&" + escape(*curl, k) + "=" + escape(*curl, v);
  return out;
}

bool holdsBinary(const Json& j, int depth = 0) {
  if (depth > SocketIoPacket::kMaxDepth) return true;
  if (j.is_binary()) return true;
  if (j.is_array() || j.is_object()) {
    for (const auto& v : j) {
      if (holdsBinary(v, depth + 1)) return true;
    }
  }
  return false;
}

// A socket closed by disconnect(): what was sent before the close (a call's last message, right
// before the call's end drops the client) is still on its way, so the socket outlives its client
// until its close handshake ends (onClosed) or kCloseGrace passes.
struct ClosingSocket {
  std::mutex mutex;
  bool ended = false;                  // its onClosed came
  std::shared_ptr<WebSocket> outliving;  // the socket, once its client went away before the end
};

// The engine's heartbeat, kept on the socket's I/O thread so that neither waits for the owner's
// queue: the server's pings are answered there as they are read (a queue busy with a burst of
// events, or a slow machine, would otherwise answer late and the server would drop the socket for a
// "ping timeout"), and the time the server was last heard from is taken there, for the watchdog
// on the queue. One per engine connection.
struct EngineHeartbeat {
  std::atomic<Clock::rep> heard{Clock::now().time_since_epoch().count()};  // any thread
  bool opened = false;  // the I/O thread's own: an open packet came, so pings count

  Clock::time_point lastHeard() const {
    return Clock::time_point(Clock::duration(heard.load(std::memory_order_relaxed)));
  }

  // On the I/O thread, for each text frame: the pong to send straight back, if it is a ping.
  std::optional<std::string> answer(std::string_view text) {
    heard.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    const auto packet = EngineIoPacket::decode(text);
    if (!packet) return std::nullopt;
    if (!opened) {
      // What the queue takes as the open packet (it ends an engine whose open packet is unreadable).
      opened = packet->type == EngineIoPacketType::open && EngineIoPacket::decodeOpen(packet->data);
      return std::nullopt;
    }
    if (packet->type != EngineIoPacketType::ping) return std::nullopt;
    return "3" + std::string(packet->data);
  }
};

struct Namespace {
  Json auth;
  bool connected = false;
  std::vector<std::string> waiting;  // encoded packets emitted before the namespace connected
};

}  // namespace

// Confined to the owner's queue.
struct SocketIoClient::State : std::enable_shared_from_this<SocketIoClient::State> {
  platform::DispatchQueue& queue;
  std::string url;
  Handlers handlers;
  SocketIoOptions options;

  std::unique_ptr<WebSocket> ws;
  std::shared_ptr<ClosingSocket> wsEnd;  // ws's end, told by its onClosed
  std::shared_ptr<EngineHeartbeat> heartbeat;  // ws's, shared with its I/O thread
  std::uint64_t generation = 0;
  bool wanted = false;
  bool engineOpen = false;
  std::chrono::milliseconds pingInterval{25'000};
  std::chrono::milliseconds pingTimeout{20'000};
  bool watchdogArmed = false;
  int attempt = 0;

  std::map<std::string, Namespace> namespaces;
  std::map<std::pair<std::string, std::string>, EventHandler> events;
  std::uint64_t nextAck = 0;
  std::unordered_map<std::uint64_t, AckCallback> acks;
  std::mt19937 random{std::random_device{}()};

  State(platform::DispatchQueue& q, std::string u, Handlers h, SocketIoOptions o)
      : queue(q), url(std::move(u)), handlers(std::move(h)), options(std::move(o)) {}

  // disconnect()'s end of the socket, on its own from here (whatever becomes of this client): the
  // namespaces' DISCONNECT packets and the close kCloseDelay after what was sent before, then the
  // close handshake, for at most kCloseGrace.
  void closeLater(std::shared_ptr<WebSocket> socket, std::shared_ptr<ClosingSocket> end,
                  std::vector<std::string> frames) {
    queue.asyncAfter(kCloseDelay, [&queue = queue, socket, end, frames]() mutable {
      for (auto& frame : frames) socket->sendText(std::move(frame));
      socket->close();
      if (!end) return;
      {
        std::lock_guard lock(end->mutex);
        if (end->ended) return;
        end->outliving = std::move(socket);  // let go by its onClosed
      }
      queue.asyncAfter(kCloseGrace, [end] {
        std::shared_ptr<WebSocket> outlived;
        std::lock_guard lock(end->mutex);
        outlived = std::move(end->outliving);
      });
    });
  }

  template <class F>
  void run(F&& f) {
    if (platform::DispatchQueue::current() == &queue) {
      f(*this);
      return;
    }
    queue.async([weak = weak_from_this(), f = std::forward<F>(f)]() mutable {
      if (auto self = weak.lock()) f(*self);
    });
  }

  void error(const std::string& message) {
    qorPrint("#socketio " + message);
    if (handlers.onError) handlers.onError(message);
  }

  void openEngine() {
    const std::uint64_t gen = ++generation;
    engineOpen = false;
    if (url.empty()) {
      error("server URL cannot be used");
      wanted = false;
      return;
    }
    auto weak = weak_from_this();
    WebSocketHandlers h;
    h.onText = [weak, gen](std::string text) {
      if (auto self = weak.lock(); self && self->generation == gen) self->engineText(text);
    };
    h.onBinary = [weak, gen](std::string) {
      if (auto self = weak.lock(); self && self->generation == gen) self->error("binary attachments are not supported");
    };
    auto beat = std::make_shared<EngineHeartbeat>();
    h.answerOnIoThread = [beat](std::string_view text) { return beat->answer(text); };
    auto end = std::make_shared<ClosingSocket>();
    h.onClosed = [weak, gen, end, &queue = queue](const WebSocketClosed& closed) {
      {
        // A socket that outlived its client goes once its close is done (not from inside its own
        // handler: on a later turn of the queue).
        std::lock_guard lock(end->mutex);
        end->ended = true;
        if (end->outliving) queue.async([socket = std::shared_ptr<WebSocket>(std::move(end->outliving))] {});
      }
      if (auto self = weak.lock(); self && self->generation == gen) {
        self->engineEnded(closed.end == WebSocketEnd::closed ? "transport close" : "transport error");
      }
    };
    WebSocketOptions wo;
    wo.headers = options.headers;
    wo.maxMessageBytes = options.maxMessageBytes;
    wo.connectTimeout = options.connectTimeout;
    ws = std::make_unique<WebSocket>(queue, std::move(h), std::move(wo));
    wsEnd = std::move(end);
    heartbeat = std::move(beat);
    ws->connect(url);
  }

  void sendEngine(std::string text) {
    if (ws) ws->sendText(std::move(text));
  }
  void sendPacket(const SocketIoPacket& p) { sendEngine("4" + p.encode()); }

  void sendConnect(const std::string& nsp, const Namespace& ns) {
    SocketIoPacket p;
    p.type = SocketIoPacketType::connect;
    p.nsp = nsp;
    p.data = ns.auth.is_object() ? ns.auth : Json();
    sendPacket(p);
  }

  void engineText(const std::string& text) {
    std::string why;
    const auto packet = EngineIoPacket::decode(text, &why);
    // Nothing counts before the open packet, except that an empty frame is always reported.
    if (!engineOpen && !text.empty() && (!packet || packet->type != EngineIoPacketType::open)) return;
    if (!packet) return error(why);
    switch (packet->type) {
      case EngineIoPacketType::open: return engineOpened(packet->data);
      case EngineIoPacketType::close: return engineEnded("transport close");
      case EngineIoPacketType::ping:  // answered on the socket's thread (EngineHeartbeat)
      case EngineIoPacketType::pong:
      case EngineIoPacketType::noop: return;
      case EngineIoPacketType::upgrade: return error("upgrade packet ignored: the transport is WebSocket only");
      case EngineIoPacketType::message: return packetText(packet->data);
    }
  }

  void engineOpened(std::string_view payload) {
    if (engineOpen) return error("second open packet ignored");
    std::string why;
    const auto open = EngineIoPacket::decodeOpen(payload, &why);
    if (!open) {
      error(why);
      return engineEnded("parse error");
    }
    pingInterval = open->pingInterval;
    pingTimeout = open->pingTimeout;
    engineOpen = true;
    attempt = 0;
    qorPrint("#socketio engine open");
    armWatchdog();
    for (auto& [nsp, ns] : namespaces) sendConnect(nsp, ns);
  }

  // One timer at a time, for whichever engine is open when it fires: an engine opened while the
  // timer of the one before was still pending is watched from that timer on.
  void armWatchdog() {
    if (watchdogArmed) return;
    watchdogArmed = true;
    const auto wait = std::max<Clock::duration>(heartbeat->lastHeard() + pingInterval + pingTimeout - Clock::now(),
                                                std::chrono::milliseconds(1));
    queue.asyncAfter(wait, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->watchdogArmed = false;
      if (!self->engineOpen) return;
      if (Clock::now() - self->heartbeat->lastHeard() >= self->pingInterval + self->pingTimeout) {
        return self->engineEnded("ping timeout");
      }
      self->armWatchdog();
    });
  }

  void engineEnded(const std::string& reason) {
    ++generation;  // whatever the old engine still sends is ignored
    engineOpen = false;
    ws.reset();
    wsEnd.reset();
    heartbeat.reset();
    qorPrint("#socketio engine closed: " + reason);
    for (auto& [nsp, ns] : namespaces) {
      if (!ns.connected) continue;
      ns.connected = false;
      if (handlers.onDisconnect) handlers.onDisconnect(nsp, reason);
    }
    if (handlers.onEngineClosed) handlers.onEngineClosed(wanted ? reason : "io client disconnect");
    if (wanted && options.reconnect) scheduleReconnect();
  }

  void scheduleReconnect() {
    ++attempt;
    if (options.reconnectAttempts > 0 && attempt > options.reconnectAttempts) {
      wanted = false;
      return error("reconnection given up");
    }
    const double base = static_cast<double>(options.reconnectDelay.count()) * std::pow(2.0, std::min(attempt - 1, 30));
    const double capped = std::min(base, static_cast<double>(options.reconnectDelayMax.count()));
    std::uniform_real_distribution<double> spread(-options.randomizationFactor, options.randomizationFactor);
    const double factor = attempt == 1 && !options.randomizeFirstDelay ? 0.0 : spread(random);
    const double jittered = std::clamp(capped * (1.0 + factor), 0.0,
                                       static_cast<double>(options.reconnectDelayMax.count()));
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(jittered));
    if (handlers.onReconnecting) handlers.onReconnecting(attempt, delay);
    queue.asyncAfter(delay, [weak = weak_from_this(), gen = generation] {
      auto self = weak.lock();
      if (self && self->wanted && !self->ws && self->generation == gen) self->openEngine();
    });
  }

  void packetText(std::string_view text) {
    std::string why;
    auto p = SocketIoPacket::decode(text, &why);
    if (!p) return error("packet refused: " + why);
    auto ns = namespaces.find(p->nsp);
    switch (p->type) {
      case SocketIoPacketType::connect:
        if (ns == namespaces.end() || ns->second.connected) return;
        ns->second.connected = true;
        if (handlers.onConnect) handlers.onConnect(p->nsp, p->data);
        for (auto& packet : std::exchange(ns->second.waiting, {})) sendEngine(std::move(packet));
        return;
      case SocketIoPacketType::connectError:
        if (ns == namespaces.end()) return;
        namespaces.erase(ns);
        if (handlers.onConnectError) handlers.onConnectError(p->nsp, p->data);
        return;
      case SocketIoPacketType::disconnect:
        if (ns == namespaces.end()) return;
        namespaces.erase(ns);
        if (handlers.onDisconnect) handlers.onDisconnect(p->nsp, "io server disconnect");
        return;
      case SocketIoPacketType::event: {
        if (ns == namespaces.end() || !ns->second.connected) return;
        auto handler = events.find({p->nsp, p->data[0].get<std::string>()});
        if (handler == events.end()) return;
        Json args = Json::array();
        for (std::size_t i = 1; i < p->data.size(); ++i) args.push_back(std::move(p->data[i]));
        Reply reply;
        if (p->id) {
          reply = [weak = weak_from_this(), gen = generation, nsp = p->nsp, id = *p->id](Json replyArgs) {
            if (!replyArgs.is_array()) replyArgs = Json::array({std::move(replyArgs)});
            auto self = weak.lock();
            if (!self) return;
            self->run([gen, nsp, id, replyArgs = std::move(replyArgs)](State& s) {
              if (s.generation != gen || !s.engineOpen) return;
              SocketIoPacket ack;
              ack.type = SocketIoPacketType::ack;
              ack.nsp = nsp;
              ack.id = id;
              ack.data = replyArgs;
              s.sendPacket(ack);
            });
          };
        }
        auto call = handler->second;  // the handler may change the table
        call(args, std::move(reply));
        return;
      }
      case SocketIoPacketType::ack: {
        auto it = acks.find(*p->id);
        if (it == acks.end()) return;
        auto callback = std::move(it->second);
        acks.erase(it);
        if (callback) callback(false, p->data);
        return;
      }
      case SocketIoPacketType::binaryEvent:
      case SocketIoPacketType::binaryAck: return error("binary attachments are not supported");
    }
  }

  void emit(const std::string& nsp, const std::string& event, Json args, AckCallback ack,
            std::chrono::milliseconds timeout) {
    if (!args.is_array()) args = Json::array({std::move(args)});
    if (holdsBinary(args)) return error("binary attachments are not supported: \"" + event + "\" not sent");
    auto ns = namespaces.find(nsp);
    if (ns == namespaces.end()) return error("namespace " + nsp + " not joined: \"" + event + "\" not sent");
    SocketIoPacket p;
    p.type = SocketIoPacketType::event;
    p.nsp = nsp;
    p.data = Json::array({event});
    for (auto& a : args) p.data.push_back(std::move(a));
    if (ack) {
      const std::uint64_t id = nextAck++;
      p.id = id;
      acks.emplace(id, std::move(ack));
      if (timeout.count() > 0) {
        queue.asyncAfter(timeout, [weak = weak_from_this(), id] {
          auto self = weak.lock();
          if (!self) return;
          auto it = self->acks.find(id);
          if (it == self->acks.end()) return;
          auto callback = std::move(it->second);
          self->acks.erase(it);
          callback(true, Json());
        });
      }
    }
    if (ns->second.connected && engineOpen) return sendPacket(p);
    if (ns->second.waiting.size() >= kMaxWaitingEmits) return error("too many emits waiting: \"" + event + "\" not sent");
    ns->second.waiting.push_back("4" + p.encode());
  }

  // With `later`, the DISCONNECT packet is put there instead of sent.
  void leave(const std::string& nsp, bool notify, std::vector<std::string>* later = nullptr) {
    auto ns = namespaces.find(nsp);
    if (ns == namespaces.end()) return;
    const bool connected = ns->second.connected && engineOpen;
    namespaces.erase(ns);
    if (!connected) return;
    SocketIoPacket p;
    p.type = SocketIoPacketType::disconnect;
    p.nsp = nsp;
    if (later)
      later->push_back("4" + p.encode());
    else
      sendPacket(p);
    if (notify && handlers.onDisconnect) handlers.onDisconnect(nsp, "io client disconnect");
  }
};

SocketIoClient::SocketIoClient(platform::DispatchQueue& queue, std::string url, Handlers handlers,
                               SocketIoOptions options)
    : state_(std::make_shared<State>(queue, std::string(), std::move(handlers), std::move(options))) {
  state_->url = engineUrl(url, state_->options);
}

SocketIoClient::~SocketIoClient() = default;

bool SocketIoClient::isUsableUrl(const std::string& url) { return !engineUrl(url, SocketIoOptions{}).empty(); }

void SocketIoClient::connect() {
  state_->run([](State& s) {
    if (s.wanted) return;
    s.wanted = true;
    s.attempt = 0;
    if (!s.ws) s.openEngine();
  });
}

void SocketIoClient::disconnect() {
  state_->run([](State& s) {
    s.wanted = false;
    std::vector<std::string> names;
    for (auto& [nsp, ns] : s.namespaces) names.push_back(nsp);
    std::vector<std::string> frames;
    for (auto& nsp : names) s.leave(nsp, true, &frames);
    if (s.ws) {
      ++s.generation;
      s.engineOpen = false;
      s.closeLater(std::shared_ptr<WebSocket>(std::move(s.ws)), std::move(s.wsEnd), std::move(frames));
      if (s.handlers.onEngineClosed) s.handlers.onEngineClosed("io client disconnect");
    }
  });
}

void SocketIoClient::joinNamespace(const std::string& nsp, nlohmann::json auth) {
  state_->run([nsp, auth = std::move(auth)](State& s) mutable {
    auto [it, added] = s.namespaces.try_emplace(nsp);
    if (!added) return;
    it->second.auth = std::move(auth);
    if (s.engineOpen) s.sendConnect(nsp, it->second);
  });
}

void SocketIoClient::leaveNamespace(const std::string& nsp) {
  state_->run([nsp](State& s) { s.leave(nsp, true); });
}

void SocketIoClient::on(const std::string& nsp, const std::string& event, EventHandler handler) {
  state_->run([nsp, event, handler = std::move(handler)](State& s) mutable {
    s.events[{nsp, event}] = std::move(handler);
  });
}

void SocketIoClient::emit(const std::string& nsp, const std::string& event, nlohmann::json args, AckCallback ack,
                          std::chrono::milliseconds ackTimeout) {
  state_->run([nsp, event, args = std::move(args), ack = std::move(ack), ackTimeout](State& s) mutable {
    s.emit(nsp, event, std::move(args), std::move(ack), ackTimeout);
  });
}

}  // namespace quorvane::net
