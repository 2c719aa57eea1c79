// The engine's one thread that watches connected peer connections for a frozen path: neither
// webrtcbin nor libnice says anything when the relay stops answering, so each connection derives
// "disconnected" and "failed" from the time since its last received packet (its
// checkLiveness). Started with the first connection, it runs for the rest of the process.
#pragma once

#include <memory>

namespace quorvane::rtcengine {

class EnginePeerConnection;

class IceLivenessMonitor {
 public:
  // Watches `connection` until it goes away.
  static void watch(std::weak_ptr<EnginePeerConnection> connection);
};

}  // namespace quorvane::rtcengine
