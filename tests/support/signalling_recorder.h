// The signalling tests' helpers: running a block on the host-pumped main queue (where the room
// control lives) and an events delegate that writes every call it gets as one line
// ("connected", "id S", "created {...}", "subscribed true {...}").
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "calls/signalling/socket_events_delegate.h"
#include "platform/dispatch.h"

namespace qortest {

// Runs `f` on the main queue (pumping it on this thread) and answers its result.
template <class F>
auto onMain(F f) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    bool done = false;
    quorvane::platform::DispatchQueue::main().async([&] {
      f();
      done = true;
    });
    while (!done) quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(10));
  } else {
    R result{};
    bool done = false;
    quorvane::platform::DispatchQueue::main().async([&] {
      result = f();
      done = true;
    });
    while (!done) quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(10));
    return result;
  }
}

class RecordingEventsDelegate : public quorvane::SocketEventsDelegate {
 public:
  void socketConnected() override { add("connected"); }
  void socketError() override { add("error"); }
  void socketDisconnected() override { add("disconnected"); }
  void socketIdCreated(const std::string& id) override { add("id " + id); }
  void socketMessageReceived(const nlohmann::json& m) override { add("message " + m.dump()); }
  void socketRoomCreated(const nlohmann::json& r) override { add("created " + r.dump()); }
  void socketRoomJoin(const nlohmann::json& r) override { add("join " + r.dump()); }
  void socketRoomJoined(const nlohmann::json& r) override { add("joined " + r.dump()); }
  void subscribedToRoom(bool ok, const nlohmann::json& d) override {
    add(std::string("subscribed ") + (ok ? "true " : "false ") + d.dump());
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Lines starting with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  bool allOnMainQueue() {
    std::lock_guard lock(mutex_);
    return onMain_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    if (!quorvane::platform::DispatchQueue::isMainThread()) onMain_ = false;
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool onMain_ = true;
};

}  // namespace qortest
