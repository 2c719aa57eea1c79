#include "quorvane/socket_connection.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "account/web_login_queue.h"
#include "model/json_any.h"
#include "net/socketio.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"

namespace quorvane {

namespace {

using Json = nlohmann::json;
constexpr char kNamespace[] = "/";

platform::DispatchQueue& webLoginQueue() { return platform::DispatchQueue::serial(kWebLoginQueue); }

void flowLog(const std::string& what) { qorPrint(std::string("#flow ") + SocketConnection::TAG + " " + what); }

// An http(s):// or ws(s):// URL with a host.
bool usableUrl(const std::string& url) {
  for (const char* scheme : {"https://", "http://", "wss://", "ws://"}) {
    const std::string s = scheme;
    if (url.rfind(s, 0) == 0) {
      const auto host = url.substr(s.size());
      return !host.empty() && host.front() != '/' && host.find_first_of(" \t\r\n") == std::string::npos;
    }
  }
  return false;
}

// Stops the client in a block of its own: never inside one of the client's handlers, whose caller
// may still be walking the client's tables.
void stopLater(std::shared_ptr<net::SocketIoClient> client) {
  if (!client) return;
  webLoginQueue().async([client = std::move(client)] { client->disconnect(); });
}

AnyList valuesOf(const Json& args) {
  AnyList values;
  if (!args.is_array()) return values;
  values.reserve(args.size());
  for (const auto& v : args) values.push_back(model::jsonToAny(v));
  return values;
}

}  // namespace

// Guarded by `mutex`: the delegates, the client pointer and the two flags. The client itself is
// safe from any thread; it is destroyed on the web-login queue, never inside one of its handlers.
struct SocketConnection::State {
  mutable std::mutex mutex;
  std::shared_ptr<SocketDelegate> connectionDelegate;
  std::shared_ptr<WebLoginDelegate> webLoginDelegate;
  std::shared_ptr<net::SocketIoClient> client;
  bool opened = false;    // the namespace connected at least once
  bool stopping = false;  // disConnectFor() was called: only the disconnect is still reported
  bool closed = false;

  // Whether an event other than the disconnect may still reach a delegate.
  bool live() const {
    std::lock_guard lock(mutex);
    return !stopping && !closed;
  }

  std::shared_ptr<net::SocketIoClient> currentClient() const {
    std::lock_guard lock(mutex);
    return client;
  }
  std::shared_ptr<SocketDelegate> connection() const {
    std::lock_guard lock(mutex);
    return connectionDelegate;
  }
  std::shared_ptr<WebLoginDelegate> webLogin() const {
    std::lock_guard lock(mutex);
    return webLoginDelegate;
  }

  // The disconnect event: told once, then the client is stopped and released.
  void disconnected() {
    std::shared_ptr<net::SocketIoClient> old;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
    }
    flowLog("disconnect");
    if (auto d = connection()) d->didDisconnect();
    {
      std::lock_guard lock(mutex);
      old = std::move(client);
    }
    stopLater(std::move(old));
  }
};

SocketConnection::SocketConnection() : state_(std::make_shared<State>()) {
  const std::string url = QorDefaults::signalServerUrl();
  if (!usableUrl(url)) {
    flowLog("init: no usable signalling URL");
    return;
  }
  std::weak_ptr<State> weak = state_;
  net::SocketIoClient::Handlers h;
  h.onConnect = [weak](const std::string& nsp, const Json&) {
    auto s = weak.lock();
    if (!s || nsp != kNamespace || !s->live()) return;
    {
      std::lock_guard lock(s->mutex);
      s->opened = true;
    }
    flowLog("connect");
    if (auto d = s->connection()) d->didConnect();
  };
  auto error = [weak] {
    auto s = weak.lock();
    if (!s || !s->live()) return;
    flowLog("error");
    if (auto d = s->connection()) d->onError();
  };
  h.onConnectError = [error](const std::string&, const Json&) { error(); };
  h.onError = [error](const std::string&) { error(); };
  h.onReconnecting = [weak](int, std::chrono::milliseconds) {
    auto s = weak.lock();
    if (!s || !s->live()) return;
    flowLog("reconnect");
    if (auto d = s->connection()) d->onReconnecting();
  };
  h.onDisconnect = [weak](const std::string& nsp, const std::string&) {
    if (auto s = weak.lock(); s && nsp == kNamespace) s->disconnected();
  };
  // An engine that ends after the connection was open is its disconnect; before that, a failed
  // attempt (the client retries it).
  h.onEngineClosed = [weak, error](const std::string&) {
    auto s = weak.lock();
    if (!s) return;
    bool wasOpen = false, stopping = false;
    {
      std::lock_guard lock(s->mutex);
      wasOpen = s->opened;
      stopping = s->stopping;
    }
    if (wasOpen || stopping) {
      s->disconnected();
    } else {
      error();
    }
  };
  net::SocketIoOptions options;
  options.reconnectDelay = reconnectWait();
  // Destroyed on the web-login queue, after whatever handler is running there has returned.
  state_->client = std::shared_ptr<net::SocketIoClient>(
      new net::SocketIoClient(webLoginQueue(), url, std::move(h), options),
      [](net::SocketIoClient* c) { webLoginQueue().async([c] { delete c; }); });
  state_->client->joinNamespace(kNamespace);
  flowLog("init");
}

SocketConnection::~SocketConnection() {
  std::shared_ptr<net::SocketIoClient> old;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    old = std::move(state_->client);
    state_->connectionDelegate.reset();
    state_->webLoginDelegate.reset();
  }
  stopLater(std::move(old));
}

std::shared_ptr<SocketDelegate> SocketConnection::connectionDelegate() const { return state_->connection(); }

void SocketConnection::setConnectionDelegate(std::shared_ptr<SocketDelegate> delegate) {
  std::lock_guard lock(state_->mutex);
  state_->connectionDelegate = std::move(delegate);
}

std::shared_ptr<WebLoginDelegate> SocketConnection::webLoginDelegate() const { return state_->webLogin(); }

void SocketConnection::setWebLoginDelegate(std::shared_ptr<WebLoginDelegate> delegate) {
  std::lock_guard lock(state_->mutex);
  state_->webLoginDelegate = std::move(delegate);
}

void SocketConnection::connect() {
  flowLog("connect()");
  auto client = state_->currentClient();
  if (!client) return;
  std::weak_ptr<State> weak = state_;
  client->on(kNamespace, "id", [weak](const Json& args, net::SocketIoClient::Reply) {
    auto s = weak.lock();
    if (!s || !s->live()) return;
    flowLog("event id, values: " + std::to_string(args.size()));
    if (auto d = s->webLogin()) d->didGetSocketId(valuesOf(args));
  });
  client->on(kNamespace, "loginStatus", [weak](const Json& args, net::SocketIoClient::Reply) {
    auto s = weak.lock();
    if (!s || !s->live()) return;
    flowLog("event loginStatus, values: " + std::to_string(args.size()));
    if (auto d = s->webLogin()) d->didLogin(valuesOf(args));
  });
  client->connect();
}

void SocketConnection::emit(const std::string& eventName, const std::string& data) {
  flowLog("emit " + eventName);  // never the data: it carries credentials
  if (eventName.empty()) {
    flowLog(" eventName.isEmpty");
    return;
  }
  if (data.empty()) {
    flowLog(" data.isEmpty");
    return;
  }
  auto client = state_->currentClient();
  if (!client || !state_->live()) return;
  client->emit(kNamespace, eventName, Json::array({data}));
}

void SocketConnection::disConnectFor(const std::string& eventName) {
  flowLog("disConnectFor " + eventName);
  std::shared_ptr<net::SocketIoClient> client;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->client) return;
    state_->stopping = true;
    client = state_->client;
  }
  client->on(kNamespace, eventName, [](const Json&, net::SocketIoClient::Reply) {});
  // The client reports its disconnect while it stops (on this queue); a client that never opened
  // reports none, so the object closes here then.
  webLoginQueue().async([client = std::move(client), weak = std::weak_ptr<State>(state_)] {
    client->disconnect();
    if (auto s = weak.lock()) s->disconnected();
  });
}

bool SocketConnection::hasSocket() const { return state_->currentClient() != nullptr && state_->live(); }

std::map<std::string, bool> SocketConnection::configuration() {
  return {{"log", false}, {"forceNew", true}, {"forcePolling", true}};
}

std::chrono::milliseconds SocketConnection::reconnectWait() { return std::chrono::seconds(1); }

}  // namespace quorvane
