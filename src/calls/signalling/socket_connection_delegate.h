// What a signalling client (SignalServer) tells its owner about its connection. Called on the
// main queue, the client's queue. Implemented by SignalServerManager.
#pragma once

namespace quorvane {

class SocketConnectionDelegate {
 public:
  virtual ~SocketConnectionDelegate() = default;
  // The default namespace is connected.
  virtual void onConnected() = 0;
  // The connection dropped or an attempt failed; the client reconnects by itself.
  virtual void onError() = 0;
  // The connection ended for good (the owner's disconnect(), or the server's); the client stays
  // silent from then on.
  virtual void onDisConnected() = 0;
};

}  // namespace quorvane
