// SignalServer: the library's client of the signalling server, one Socket.IO connection (its own
// net::SocketIoClient on the main queue, never shared with another client) used for one
// connection attempt. It emits the four requests of the library ("createAndJoinRoom",
// "subscribeRoom", "exit", "message", each with one JSON object, no acknowledgement) and posts
// each of the server's seven events ("id", "message", "created", "join", "joined", "subscribed",
// "failure") synchronously on platform::NotificationCenter::defaultCenter() under the names
// below ("-LINK" appended for the connection that serves joining by link), with the event's one
// data item as the notification's object: std::string for a text, nlohmann::json for an object.
//
// - Transport: Socket.IO over WebSocket (our client has no HTTP long-polling, which the
//   signalling server's protocol would also allow); wss:// with verified TLS, ws:// or http://
//   only to loopback hosts (net/tls_trust.h). The client's own logging stays off: no log line
//   carries an emitted or received object or a socket id.
// - Reconnection: 1 s before the first attempt, then the network layer's bounded backoff with
//   jitter (at most 5 s), without an attempt limit; call control closes the connection when the
//   network goes or the application leaves the foreground.
// - Connection events to the delegate: the namespace connecting → onConnected(); the connection
//   dropping (transport lost, heartbeat missed, a failed attempt) or the server refusing the
//   namespace → onError() (the client reconnects by itself, except after a refused namespace:
//   the owner makes a new client); the owner's disconnect() or a DISCONNECT from the server →
//   onDisConnected(), after which the client has no socket and stays silent for good.
// - No usable URL (CallManagerState::shared().signalServerUrl(), else the application-group
//   "SignalServerUrl"): no socket; connect() and every emit do nothing and nothing is posted.
// - Emits are sent only while the connection is open; an emit before the namespace connects,
//   during a reconnection, after the end, or with an empty object is dropped (never held back).
// - A server event without data posts nothing; one whose first item is neither a text nor an
//   object, or that carries more than one item, is dropped with a log line. JSON nested deeper
//   than the network layer reads is refused there.
// - Threads: every operation runs on the main queue (asserted in debug builds); the handlers run
//   there too.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "calls/signalling/socket_connection_delegate.h"

namespace quorvane {

// The notification names, without the "-LINK" suffix of the link connection.
inline constexpr char kSocketIdCreatedNotification[] = "SOCKETIDCREATED";
inline constexpr char kSocketMessageCreatedNotification[] = "SOCKETMESSAGECREATED";
inline constexpr char kRoomCreatedNotification[] = "ROOMCREATEDESSAGE";  // spelled so
inline constexpr char kRoomJoinNotification[] = "ROOMJOINMESSAGE";
inline constexpr char kRoomJoinedNotification[] = "ROOMJOINEDMESSAGE";
inline constexpr char kRoomSubscribedNotification[] = "ROOMSUBSCRIBED";
inline constexpr char kSubscriptionFailureNotification[] = "SUBSCRIPTIONFAILURE";

class SignalServer {
 public:
  // Builds the connection objects (the client and its connection handlers); does not connect.
  explicit SignalServer(bool forLink);
  ~SignalServer();
  SignalServer(const SignalServer&) = delete;
  SignalServer& operator=(const SignalServer&) = delete;

  // `base` as posted by a client with this forLink: "-LINK" appended when forLink.
  static std::string notificationName(std::string_view base, bool forLink);

  // Registers the seven server-event handlers and connects. Nothing without a socket.
  void connect();
  // Stops the server-event handlers and ends the connection (onDisConnected() follows at once).
  void disconnect();

  void emitMessage(const nlohmann::json& message);            // "message"
  void emitSubscribe(const nlohmann::json& request);          // "subscribeRoom"
  void emitMessageForRoomEvent(const nlohmann::json& request);  // "createAndJoinRoom"
  void emitExitMessage(const nlohmann::json& request);        // "exit"

  bool forLink() const;
  // A socket exists: a usable URL was found and the connection has not ended.
  bool hasSocket() const;
  // The socket exists and its namespace is connected.
  bool isConnected() const;

  // Held strongly; set by the owner after construction.
  std::shared_ptr<SocketConnectionDelegate> connectionDelegate() const;
  void setConnectionDelegate(std::shared_ptr<SocketConnectionDelegate> delegate);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane
