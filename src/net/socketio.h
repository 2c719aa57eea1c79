// Our own Socket.IO client: Engine.IO protocol 4 and Socket.IO protocol 5 over the WebSocket
// transport only (no HTTP long-polling, no upgrade), on net::WebSocket.
//
//   SocketIoClient io(queue, "https://signal.example", handlers, options);
//   io.on("/", "message", [](const json& args, SocketIoClient::Reply reply) { ... });
//   io.joinNamespace("/calls", {{"token", t}});
//   io.connect();
//   io.emit("/calls", "offer", json::array({sdp}), [](bool timedOut, const json& args) { ... },
//           std::chrono::seconds(10));
//
// - Engine: the open packet gives sid, pingInterval and pingTimeout; every ping is answered on
//   the socket's own thread as it is read, however busy the owner's queue is; a server silent for
//   longer than pingInterval + pingTimeout counts as gone.
// - Namespaces: CONNECT with an auth payload (sent again after each reconnection), CONNECT_ERROR,
//   DISCONNECT either way. Query parameters travel in the connection URL.
// - Events and acks: an event handler gets the arguments and, when the server asked for an ack,
//   a reply function. An emit may ask for an ack; with a timeout its callback fires exactly once,
//   with the ack's arguments or timedOut = true. Emits made before the namespace is connected
//   wait for it.
// - Reconnection: after an engine ends without disconnect(), the client reconnects with
//   exponential backoff (bounded delay, jitter); options.reconnect = false turns it off.
// - Binary attachments (Socket.IO binary events and acks, WebSocket binary frames) are not used
//   by any user of this client: they are refused, reported through onError, and JSON binary
//   values cannot be emitted.
// - disconnect() reports the end at once; on the wire the DISCONNECT packets and the close follow
//   what was emitted before them 250 ms later (a Socket.IO server drops an event read together
//   with the socket's end), and the socket finishes its close handshake (at most 5 s) even when
//   the client is destroyed right after: the last message before the end still goes out.
// - Everything (handlers, acks) runs on the owner's queue, in arrival order; the public methods
//   may be called from any thread. Destroy the client on the owner's queue; no handler runs after.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::platform {
class DispatchQueue;
}

namespace quorvane::net {

struct SocketIoOptions {
  std::string path = "/socket.io/";
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  bool reconnect = true;
  int reconnectAttempts = 0;  // 0 = no limit
  std::chrono::milliseconds reconnectDelay{1000};
  std::chrono::milliseconds reconnectDelayMax{5000};
  double randomizationFactor = 0.5;  // each delay is scaled by a factor in [1 - f, 1 + f]
  bool randomizeFirstDelay = true;   // false: the first attempt waits exactly reconnectDelay
  std::size_t maxMessageBytes = 16 * 1024 * 1024;
  std::chrono::milliseconds connectTimeout{20'000};
};

class SocketIoClient {
 public:
  using Reply = std::function<void(nlohmann::json args)>;  // empty when no ack was asked
  using EventHandler = std::function<void(const nlohmann::json& args, Reply reply)>;
  using AckCallback = std::function<void(bool timedOut, const nlohmann::json& args)>;

  struct Handlers {
    std::function<void(const std::string& nsp, const nlohmann::json& data)> onConnect;
    std::function<void(const std::string& nsp, const nlohmann::json& data)> onConnectError;
    std::function<void(const std::string& nsp, const std::string& reason)> onDisconnect;
    // The engine connection ended ("ping timeout", "transport close", "transport error", ...).
    std::function<void(const std::string& reason)> onEngineClosed;
    std::function<void(int attempt, std::chrono::milliseconds delay)> onReconnecting;
    // Refused or unreadable packets; the connection goes on.
    std::function<void(const std::string& message)> onError;
  };

  // `url`: http(s):// or ws(s):// of the server (its path is replaced by options.path).
  SocketIoClient(platform::DispatchQueue& queue, std::string url, Handlers handlers, SocketIoOptions options = {});
  ~SocketIoClient();
  // Whether `url` is one the constructor can use (an http(s):// or ws(s):// URL with a host).
  static bool isUsableUrl(const std::string& url);
  SocketIoClient(const SocketIoClient&) = delete;
  SocketIoClient& operator=(const SocketIoClient&) = delete;

  void connect();
  // Leaves every namespace, closes the engine and stops reconnecting.
  void disconnect();
  void joinNamespace(const std::string& nsp, nlohmann::json auth = nullptr);
  void leaveNamespace(const std::string& nsp);
  void on(const std::string& nsp, const std::string& event, EventHandler handler);
  // args: a JSON array of the event's arguments. ackTimeout 0 = wait for the ack as long as it
  // takes (the callback then fires only if the ack comes).
  void emit(const std::string& nsp, const std::string& event, nlohmann::json args = nlohmann::json::array(),
            AckCallback ack = {}, std::chrono::milliseconds ackTimeout = std::chrono::milliseconds(0));

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::net
