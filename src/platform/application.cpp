#include "platform/application.h"

#include <deque>
#include <mutex>

#include "platform/dispatch.h"
#include "platform/notification_center.h"

namespace quorvane::platform {
namespace {

struct AppState {
  std::mutex mutex;
  ApplicationState state = ApplicationState::active;  // guarded by mutex
  // Notifications of changes not posted yet, one batch per change, oldest first; guarded by mutex.
  std::deque<std::vector<std::string_view>> pending;
};

AppState& appState() {
  static auto* s = new AppState();  // lives for the process
  return *s;
}

bool foreground(ApplicationState s) { return s != ApplicationState::background; }

// Posts every batch not posted yet, oldest first. Only the main queue runs this, so batches go
// out in the order the changes were made, whichever thread made them.
void postPending() {
  for (;;) {
    std::vector<std::string_view> names;
    {
      auto& s = appState();
      std::lock_guard lock(s.mutex);
      if (s.pending.empty()) return;
      names = std::move(s.pending.front());
      s.pending.pop_front();
    }
    for (auto name : names) NotificationCenter::defaultCenter().post(name);
  }
}

}  // namespace

ApplicationState Application::state() {
  auto& s = appState();
  std::lock_guard lock(s.mutex);
  return s.state;
}

std::vector<std::string_view> Application::transitionNotifications(ApplicationState from, ApplicationState to) {
  std::vector<std::string_view> names;
  if (from == to) return names;
  if (from == ApplicationState::active) names.push_back(kWillResignActive);
  if (!foreground(from) && foreground(to)) names.push_back(kWillEnterForeground);
  if (foreground(from) && !foreground(to)) names.push_back(kDidEnterBackground);
  if (to == ApplicationState::active) names.push_back(kDidBecomeActive);
  return names;
}

void Application::setState(ApplicationState state) {
  {
    auto& s = appState();
    std::lock_guard lock(s.mutex);
    auto names = transitionNotifications(s.state, state);
    s.state = state;
    if (names.empty()) return;
    s.pending.push_back(std::move(names));
  }
  // No lock held from here: queuing may call the host's wake-up, which may pump the main queue.
  if (DispatchQueue::isMainThread()) {
    postPending();
  } else {
    DispatchQueue::main().async(postPending);
  }
}

}  // namespace quorvane::platform
