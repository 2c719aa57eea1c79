// SocketConnection: the Socket.IO connection of QR web login. It opens one connection to the
// server at QorDefaults::signalServerUrl(), reports the life of that connection to a
// SocketDelegate, hands the server's "id" and "loginStatus" events to a WebLoginDelegate, emits
// events carrying one text, and gives the connection up for good once it is closed.
// WebLoginsManager makes one per web-login attempt; a host may use the class directly.
// Code: src/account/socket_connection.cpp, on the library's own Socket.IO client.
//
// States: inert (no usable URL: every operation only logs), ready (made), open (connect()
// called), closed (a disconnect came: the client is released and the object never reconnects;
// make a new one for a new attempt).
//
// Client configuration (configuration(), reconnectWait()): "log" false (the client writes no log
// of its own and no line of this class holds event data), "forceNew" true (each object has its
// own connection), "forcePolling" true but not honoured: the library's Socket.IO client speaks
// the WebSocket transport only, with no long-polling. Reconnect wait 1 second (the first
// connection is retried with capped backoff until it opens; a connection that was open and
// closes is not reopened). Only wss:// with verified TLS, or ws:// to a loopback host.
//
// Threads: events, and the delegate calls they make, run on the library's "webLoginQueue", one
// after the other. The public operations may be called from any thread. Both delegates are held
// strongly; clear them before dropping the object if they hold it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "quorvane/any_value.h"

namespace quorvane {

class SocketDelegate {
 public:
  virtual ~SocketDelegate() = default;
  virtual void didConnect() = 0;      // the connection is open
  virtual void onError() = 0;         // the connection failed or the client refused what came
  virtual void didDisconnect() = 0;   // the connection was closed, by either side
  virtual void onReconnecting() = 0;  // the client tries to open the connection again
};

class WebLoginDelegate {
 public:
  virtual ~WebLoginDelegate() = default;
  // The event's values, unchanged and in order (objects as AnyDict, arrays as AnyList, texts,
  // std::int64_t, double, bool, nullptr); an event without values gives the empty list.
  virtual void didGetSocketId(const AnyList& data) = 0;  // "id"
  virtual void didLogin(const AnyList& data) = 0;        // "loginStatus"
};

class SocketConnection {
 public:
  static constexpr const char* TAG = "SocketConnection";

  // Reads the signalling URL; without a usable one the object is inert.
  SocketConnection();
  ~SocketConnection();
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  std::shared_ptr<SocketDelegate> connectionDelegate() const;
  void setConnectionDelegate(std::shared_ptr<SocketDelegate> delegate);
  std::shared_ptr<WebLoginDelegate> webLoginDelegate() const;
  void setWebLoginDelegate(std::shared_ptr<WebLoginDelegate> delegate);

  // Listens for "id" and "loginStatus" and opens the connection.
  void connect();
  // Sends the event with the one text `data`. Nothing is sent for an empty name (checked first),
  // empty data, or without a client (inert or closed).
  void emit(const std::string& eventName, const std::string& data);
  // Stops listening for the event and closes the whole connection.
  void disConnectFor(const std::string& eventName);

  // True while the object has a client (ready or open).
  bool hasSocket() const;

  static std::map<std::string, bool> configuration();
  static std::chrono::milliseconds reconnectWait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane
