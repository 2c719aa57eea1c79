/*
 * One detached thread wakes about four times a second and calls checkLiveness() on the connections
 * still alive. The first watch() starts it; later ones only add to the list, under the mutex the
 * thread also takes. The list holds weak pointers, so being watched does not prolong a
 * connection's life.
 */
#include "rtcengine/ice_liveness_monitor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "rtcengine/engine_peer_connection.h"

namespace quorvane::rtcengine {
namespace {

struct Watched {
  std::mutex mutex;
  std::vector<std::weak_ptr<EnginePeerConnection>> connections;
};

// Never freed: the thread below runs as long as the process (the object is never closed).
Watched& watched() {
  static Watched* w = [] {
    auto* made = new Watched();
    std::thread([made] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::vector<std::shared_ptr<EnginePeerConnection>> alive;
        {
          std::lock_guard lock(made->mutex);
          std::erase_if(made->connections, [](const auto& weak) { return weak.expired(); });
          for (const auto& weak : made->connections)
            if (auto strong = weak.lock()) alive.push_back(std::move(strong));
        }
        // Called without the lock, so a slow check does not block watch(). The strong references
        // keep each connection alive during its check; if its other owners let go meanwhile, its
        // destructor runs on this thread.
        for (const auto& connection : alive) connection->checkLiveness();
      }
    }).detach();
    return made;
  }();
  return *w;
}

}  // namespace

void IceLivenessMonitor::watch(std::weak_ptr<EnginePeerConnection> connection) {
  Watched& w = watched();
  std::lock_guard lock(w.mutex);
  w.connections.push_back(std::move(connection));
}

}  // namespace quorvane::rtcengine
