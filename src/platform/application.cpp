#include "platform/application.h"

#include <mutex>

#include "platform/dispatch.h"
#include "platform/notification_center.h"

namespace quorvane::platform {
namespace {

struct AppState {
  std::mutex mutex;
  ApplicationState state = ApplicationState::active;  // guarded by mutex
};

AppState& appState() {
  static auto* s = new AppState();  // lives for the process
  return *s;
}

bool foreground(ApplicationState s) { return s != ApplicationState::background; }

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
  std::vector<std::string_view> names;
  auto post = [](const std::vector<std::string_view>& list) {
    for (auto name : list) NotificationCenter::defaultCenter().post(name);
  };
  auto& s = appState();
  {
    std::lock_guard lock(s.mutex);
    names = transitionNotifications(s.state, state);
    s.state = state;
    if (names.empty()) return;
    // Queued while the state is held, so that changes from several threads post in the order
    // they were made.
    if (!DispatchQueue::isMainThread()) {
      DispatchQueue::main().async([post, names] { post(names); });
      return;
    }
  }
  post(names);
}

}  // namespace quorvane::platform
