#include "platform/application.h"

#include <deque>
#include <mutex>

#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/settings_suite.h"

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

struct Badge {
  std::mutex mutex;
  std::function<void(std::int64_t)> observer;                  // guarded by mutex
  std::function<std::shared_ptr<SettingsSuite>()> suiteSource;  // guarded by mutex
};

Badge& badge() {
  static auto* b = new Badge();  // lives for the process
  return *b;
}

std::shared_ptr<SettingsSuite> badgeSuite() {
  std::function<std::shared_ptr<SettingsSuite>()> source;
  {
    std::lock_guard lock(badge().mutex);
    source = badge().suiteSource;
  }
  return source ? source() : SettingsSuite::named("QuorvaneSDK");
}

std::int64_t readBadge(SettingsSuite& suite) {
  const auto value = suite.object(Application::kBadgeNumberKey);
  if (!value) return 0;
  if (const auto* n = std::get_if<std::int64_t>(&*value)) return *n;
  if (const auto* d = std::get_if<double>(&*value)) return static_cast<std::int64_t>(*d);
  return 0;
}

}  // namespace

std::int64_t Application::badgeNumber() {
  const auto suite = badgeSuite();
  return suite ? readBadge(*suite) : 0;
}

namespace {

// Tells the badge's observer of its new number, on the main queue.
void tellBadge(std::int64_t number) {
  DispatchQueue::main().async([number] {
    std::function<void(std::int64_t)> observer;
    {
      std::lock_guard lock(badge().mutex);
      observer = badge().observer;
    }
    if (observer) observer(number);
  });
}

}  // namespace

void Application::setBadgeNumber(std::int64_t number) {
  const auto suite = badgeSuite();
  if (!suite) return;
  const std::int64_t before = readBadge(*suite);
  if (number < 0) number = 0;
  suite->set(kBadgeNumberKey, number);
  if (before != number) tellBadge(number);
}

void Application::raiseBadgeNumber(std::int64_t by) {
  // Raised on every received text, also by the notification extension's process: the count is
  // read and raised in one write of the suite, so neither raise is lost.
  const auto suite = badgeSuite();
  if (!suite) return;
  const auto counts = suite->addToCount(kBadgeNumberKey, by);
  if (counts && counts->first != counts->second) tellBadge(counts->second);
}

void Application::setBadgeNumberObserver(std::function<void(std::int64_t)> observer) {
  std::lock_guard lock(badge().mutex);
  badge().observer = std::move(observer);
}

void Application::setSharedSuiteProvider(std::function<std::shared_ptr<SettingsSuite>()> provider) {
  std::lock_guard lock(badge().mutex);
  badge().suiteSource = std::move(provider);
}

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
