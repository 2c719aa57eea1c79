#include "rtcengine/ice_agent_linger.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvane::rtcengine {
namespace {

struct Held {
  std::mutex mutex;
  // In the order they were given, which is the order they are due (one linger for all).
  std::deque<std::pair<std::chrono::steady_clock::time_point, GObject*>> agents;
  bool releasing = false;  // a releasing thread runs
};

// Never freed: a releasing thread may still run while the process ends.
Held& held() {
  static Held* h = new Held();
  return *h;
}

// Drops every held element once it is due; ends when none is left.
void release(Held& h) {
  std::unique_lock lock(h.mutex);
  while (!h.agents.empty()) {
    const auto [due, webrtc] = h.agents.front();
    if (std::chrono::steady_clock::now() < due) {
      lock.unlock();
      std::this_thread::sleep_until(due);
      lock.lock();
      continue;
    }
    h.agents.pop_front();
    lock.unlock();
    g_object_unref(webrtc);  // the last reference: ends the agent's own thread
    lock.lock();
  }
  h.releasing = false;
  lock.unlock();
  // A connection's threads each allocated from an arena of their own; what they freed stays with
  // the C allocator, in pages between live blocks, unless it is asked to give whole free pages back.
  // Once the last held element is gone the call's media is over or settled: a moment to return them
  // (a few milliseconds on this thread, nothing on the media's).
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void IceAgentLinger::hold(GObject* webrtc) {
  if (!webrtc) return;
  Held& h = held();
  std::lock_guard lock(h.mutex);
  h.agents.emplace_back(std::chrono::steady_clock::now() + kLinger, webrtc);
  if (h.releasing) return;
  h.releasing = true;
  std::thread([&h] { release(h); }).detach();
}

}  // namespace quorvane::rtcengine
