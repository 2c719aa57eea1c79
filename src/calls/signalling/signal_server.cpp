/*
 * Turns one Socket.IO client into notifications for server events and delegate calls for
 * connection changes. The constructor builds the client and its connection handlers, connect()
 * adds the event handlers and opens the connection, and emits go out only while the namespace is
 * connected. The shared state's client pointer doubles as the end marker: once it is null,
 * operations and late callbacks return without effect.
 */
#include "calls/signalling/signal_server.h"

#include <cassert>
#include <optional>
#include <utility>

#include "net/socketio.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "calls/state/call_manager_state.h"
#include "quorvane/call_utils.h"

namespace quorvane {
namespace {

using Json = nlohmann::json;
constexpr char kNamespace[] = "/";
constexpr char kLinkSuffix[] = "-LINK";
// Socket.IO's reason texts for a deliberate end. onDisconnect compares against them to tell a
// final end from a loss that the client recovers from by itself.
constexpr char kServerDisconnect[] = "io server disconnect";
constexpr char kClientDisconnect[] = "io client disconnect";

struct ServerEvent {
  const char* event;
  const char* notification;
};
// Each row pairs a wire event with the base name it is posted under, and connect() registers one
// handler per row. The handlers keep the bare notification pointer, so these texts must live as
// long as the process.
constexpr ServerEvent kServerEvents[] = {
    {"id", kSocketIdCreatedNotification},        {"message", kSocketMessageCreatedNotification},
    {"created", kRoomCreatedNotification},       {"join", kRoomJoinNotification},
    {"joined", kRoomJoinedNotification},         {"subscribed", kRoomSubscribedNotification},
    {"failure", kSubscriptionFailureNotification},
};

void log(const std::string& what) { qorPrint("#signalling " + what); }

// The state has no lock, so correctness rests on this rule; with NDEBUG defined the assertion
// compiles to nothing.
void checkQueue() { assert(platform::DispatchQueue::isMainThread() && "signalling runs on the main queue"); }

// The first source that holds a value wins without a look at its text, so an unusable URL from the
// call state is not replaced by the configured one. The constructor judges the result.
std::string serverUrl() {
  if (auto url = CallManagerState::shared().signalServerUrl()) return *url;
  if (auto utils = QorCallUtils::sharedInstance()) {
    if (auto url = utils->getConfigUserDefault("SignalServerUrl")) return *url;
  }
  return {};
}

// Stops and releases the client in a block of its own on the main queue: never inside one of the
// client's handlers, whose caller is still walking the client's tables.
void stopLater(std::shared_ptr<net::SocketIoClient> client) {
  if (!client) return;
  // The block owns the client, which therefore lives until disconnect() has returned even if this
  // was the last reference.
  platform::DispatchQueue::main().async([client = std::move(client)] { client->disconnect(); });
}

}  // namespace

// Confined to the main queue.
struct SignalServer::State {
  explicit State(bool link) : forLink(link) {}

  const bool forLink;
  // Callers copy this pointer before a call, so a delegate that is replaced during its own
  // callback lives until the callback returns.
  std::shared_ptr<SocketConnectionDelegate> connectionDelegate;
  std::shared_ptr<net::SocketIoClient> client;  // the socket; null without URL and after the end
  bool connected = false;                       // the namespace is connected
  bool listening = false;                       // the server-event handlers pass events on

  // The connection ended for good: the client is dropped, then the delegate told (once).
  void ended() {
    // Makes the end a one-time event: disconnect() reaches this function twice when the namespace
    // was connected. The fields are cleared before the delegate hears of it, so hasSocket() and
    // isConnected() already answer false inside onDisConnected().
    if (!client) return;
    connected = false;
    listening = false;
    stopLater(std::move(client));
    client.reset();
    log(std::string("disconnected") + (forLink ? " (link)" : ""));
    if (auto d = connectionDelegate) d->onDisConnected();
  }

  // Unlike ended(), this keeps the client and the listening flag, so a reconnection resumes with
  // the same handlers. Nothing records that the error was told, so repeated failures give repeated
  // onError() calls.
  void failed(const char* why) {
    connected = false;
    log(std::string("error: ") + why + (forLink ? " (link)" : ""));
    if (auto d = connectionDelegate) d->onError();
  }

  // For a link connection, "joined" with [{"room":"r1"}] posts that object under
  // "ROOMJOINEDMESSAGE-LINK"; [] posts nothing, and ["a","b"] is dropped with the count 2 in the
  // log.
  void serverEvent(const char* notification, const Json& args) {
    if (!client || !listening) return;
    if (!args.is_array() || args.empty()) return;
    if (args.size() > 1) return log(std::string("event with ") + std::to_string(args.size()) + " items dropped");
    const Json& item = args[0];
    const std::string name = notificationName(notification, forLink);
    if (item.is_string()) {
      // Unwrapped to std::string because the manager's socket id observer asks the notification
      // for that type, not for Json.
      platform::NotificationCenter::defaultCenter().post(name, item.get<std::string>());
    } else if (item.is_object()) {
      platform::NotificationCenter::defaultCenter().post(name, item);
    } else {
      // Names only the kind: for [5] the line says "number" and leaves the value out.
      log(std::string("event of kind ") + item.type_name() + " dropped");
    }
  }

  void emit(const char* event, const Json& object) {
    checkQueue();
    if (!client) return;
    if (!object.is_object() || object.empty()) return log(std::string(event) + ": empty object not sent");
    if (!connected) return log(std::string(event) + ": not connected, not sent");
    // Json::array() makes the outer list explicit, so the object travels as the event's single
    // argument, the same shape serverEvent() expects on the way in.
    client->emit(kNamespace, event, Json::array({object}));
  }
};

SignalServer::SignalServer(bool forLink) : state_(std::make_shared<State>(forLink)) {
  checkQueue();
  const std::string url = serverUrl();
  if (!net::SocketIoClient::isUsableUrl(url)) {
    log("no usable signalling URL");
    return;
  }
  // The state owns the client and the client owns these handlers; a strong reference here would
  // close a cycle and keep both alive.
  std::weak_ptr<State> weak = state_;
  net::SocketIoClient::Handlers h;
  h.onConnect = [weak](const std::string& nsp, const Json&) {
    auto s = weak.lock();
    // The client check silences callbacks that arrive after ended() but before the queued stop has
    // run.
    if (!s || !s->client || nsp != kNamespace) return;
    s->connected = true;
    log(std::string("connected") + (s->forLink ? " (link)" : ""));
    if (auto d = s->connectionDelegate) d->onConnected();
  };
  h.onConnectError = [weak](const std::string& nsp, const Json&) {
    auto s = weak.lock();
    if (s && s->client && nsp == kNamespace) s->failed("namespace refused");
  };
  h.onDisconnect = [weak](const std::string& nsp, const std::string& reason) {
    auto s = weak.lock();
    if (!s || !s->client || nsp != kNamespace) return;
    // Only these two reasons are final. For "transport close", just the flag changes here and
    // onEngineClosed makes the onError() call; reporting in both places would tell the delegate
    // twice.
    if (reason == kServerDisconnect || reason == kClientDisconnect) return s->ended();
    s->connected = false;  // the engine's end follows and reports the error
  };
  h.onEngineClosed = [weak](const std::string& reason) {
    auto s = weak.lock();
    // The owner's own disconnect() is no error; ended() reports it instead.
    if (!s || !s->client || reason == kClientDisconnect) return;
    s->failed("connection lost");
  };
  h.onReconnecting = [weak](int attempt, std::chrono::milliseconds) {
    if (auto s = weak.lock()) log("reconnecting, attempt " + std::to_string(attempt));
  };
  h.onError = [](const std::string&) { log("packet refused"); };
  net::SocketIoOptions options;
  options.reconnectDelay = std::chrono::seconds(1);
  // Keeps the first wait at exactly 1 s; jitter applies to the later ones.
  options.randomizeFirstDelay = false;
  options.reconnectDelayMax = std::chrono::seconds(5);
  // Zero means no limit, so retries last until the client is stopped.
  options.reconnectAttempts = 0;
  state_->client = std::make_shared<net::SocketIoClient>(platform::DispatchQueue::main(), url, std::move(h), options);
  state_->client->joinNamespace(kNamespace);
}

// ended() is not run here, so the delegate hears nothing. An owner that needs onDisConnected()
// calls disconnect() before letting go.
SignalServer::~SignalServer() {
  // Whatever handler of the client is running returns first; none runs after (they hold a weak
  // reference to the state).
  stopLater(std::move(state_->client));
}

std::string SignalServer::notificationName(std::string_view base, bool forLink) {
  std::string name(base);
  if (forLink) name += kLinkSuffix;
  return name;
}

void SignalServer::connect() {
  checkQueue();
  auto& s = *state_;
  if (!s.client) return;
  std::weak_ptr<State> weak = state_;
  for (const auto& e : kServerEvents) {
    // Captures the pointer by value, since the loop variable is gone when an event arrives.
    s.client->on(kNamespace, e.event, [weak, notification = e.notification](const Json& args, net::SocketIoClient::Reply) {
      if (auto state = weak.lock()) state->serverEvent(notification, args);
    });
  }
  // Handlers and flag are in place before the connection opens, so the earliest event, usually
  // "id", is not missed.
  s.listening = true;
  s.client->connect();
}

void SignalServer::disconnect() {
  checkQueue();
  auto& s = *state_;
  if (!s.client) return;
  s.listening = false;
  // ended() moves the client out of the state while its disconnect() is still on the stack, so
  // this copy keeps it alive. The client's disconnect() runs a second time in the block queued by
  // stopLater().
  auto client = s.client;
  client->disconnect();  // reports the namespace's end when it was connected
  s.ended();             // and otherwise ends here
}

void SignalServer::emitMessage(const nlohmann::json& message) { state_->emit("message", message); }
void SignalServer::emitSubscribe(const nlohmann::json& request) { state_->emit("subscribeRoom", request); }
void SignalServer::emitMessageForRoomEvent(const nlohmann::json& request) { state_->emit("createAndJoinRoom", request); }
void SignalServer::emitExitMessage(const nlohmann::json& request) { state_->emit("exit", request); }

bool SignalServer::forLink() const { return state_->forLink; }
bool SignalServer::hasSocket() const {
  checkQueue();
  return state_->client != nullptr;
}
// False during a reconnection, while hasSocket() stays true.
bool SignalServer::isConnected() const {
  checkQueue();
  return state_->client != nullptr && state_->connected;
}

std::shared_ptr<SocketConnectionDelegate> SignalServer::connectionDelegate() const {
  checkQueue();
  return state_->connectionDelegate;
}
void SignalServer::setConnectionDelegate(std::shared_ptr<SocketConnectionDelegate> delegate) {
  checkQueue();
  state_->connectionDelegate = std::move(delegate);
}

}  // namespace quorvane
