// A WebSocket client connection (Boost.Beast over OpenSSL) with an I/O thread of its own.
//
//   auto ws = std::make_unique<WebSocket>(queue, handlers);
//   ws->connect("wss://host/path");          // handlers.onOpen, then messages
//   ws->sendText("hello");
//   ws->close();                              // close handshake, then onClosed once
//
// - wss:// is verified as tls_trust.h says (system store plus the webCAFile setting, host name
//   checked); ws:// is accepted only for loopback hosts.
// - Text and binary messages; pings from the server are answered, ping() sends one; close()
//   runs the close handshake.
// - Every handler runs on the owner's queue, in the order things happened. onClosed comes exactly
//   once per connect(): after a close handshake (either side), a drop, a refused certificate or
//   a failed connect; nothing comes after it. The one exception is answerOnIoThread, which runs
//   on the connection's own I/O thread as each text message is read: what it answers is sent at
//   once, however busy the owner's queue is (a heartbeat the peer times).
// - A message larger than maxMessageBytes (or a broken frame) ends the connection (close code
//   1009 / 1002) and is reported through onClosed: a hostile server cannot make it allocate
//   without bound.
// - options.subprotocols are offered in Sec-WebSocket-Protocol; the server's choice is known from
//   onOpen on (subprotocol()). A server that selects one not offered fails the open (protocol
//   end); one that selects none is accepted.
// - Destroy it on the owner's queue: handlers not yet started then never run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::platform {
class DispatchQueue;
}

namespace quorvane::net {

enum class WebSocketEnd {
  closed,         // close handshake done (started by either side)
  dropped,        // the connection broke (reset, EOF without close, timeout)
  connectFailed,  // resolve or TCP connect failed, or the upgrade was refused
  tls,            // TLS handshake failed: certificate refused
  tooLarge,       // a message over the limit
  protocol,       // the peer broke the WebSocket protocol
  invalidUrl,     // malformed URL or ws:// to a host not on loopback
};
const char* endName(WebSocketEnd end);

struct WebSocketClosed {
  WebSocketEnd end = WebSocketEnd::closed;
  std::uint16_t code = 0;  // the close code when the peer sent one (1000 normal, ...)
  std::string reason;      // the close reason, or a short description of the failure
};

struct WebSocketHandlers {
  // Optional. Runs on the connection's I/O thread (never on the owner's queue) for each text
  // message as it is read, before the message is queued for onText (which still gets it). A text
  // it returns is sent back from that thread, behind what is already waiting to go out and never
  // after close(). It must be quick, must not block, and may touch only what it owns or what is
  // guarded: the owner's queue may be running at the same time.
  std::function<std::optional<std::string>(std::string_view text)> answerOnIoThread;
  std::function<void()> onOpen;
  std::function<void(std::string text)> onText;
  std::function<void(std::string bytes)> onBinary;
  std::function<void(std::string payload)> onPong;
  std::function<void(const WebSocketClosed&)> onClosed;
};

struct WebSocketOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // sent with the upgrade request
  std::vector<std::string> subprotocols;                     // offered, in order of preference
  std::size_t maxMessageBytes = 16 * 1024 * 1024;
  std::chrono::milliseconds connectTimeout{30'000};
};

class WebSocket {
 public:
  WebSocket(platform::DispatchQueue& queue, WebSocketHandlers handlers, WebSocketOptions options = {});
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Starts connecting; call once. The operations below are safe from any thread; after connect()
  // they wait for the connection to open, and they are dropped after it ended (or after close()).
  void connect(const std::string& url);
  void sendText(std::string text);
  void sendBinary(std::string bytes);
  void ping(std::string payload = {});
  void close(std::uint16_t code = 1000, std::string reason = {});
  // The subprotocol the server selected ("" for none, or before the open). Any thread.
  std::string subprotocol() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane::net
