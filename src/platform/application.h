// The application's state (active, inactive, background), reported by the host through
// QorHost::setApplicationState, and the notifications that announce its changes on the default
// notification centre (no object, no user info):
//
//   kWillEnterForeground  "QorApplicationWillEnterForeground"  background → inactive or active
//   kDidBecomeActive      "QorApplicationDidBecomeActive"      → active
//   kWillResignActive     "QorApplicationWillResignActive"     active → inactive or background
//   kDidEnterBackground   "QorApplicationDidEnterBackground"   → background
//
// One change may post two of them, in the order a mobile system would (background → active:
// WillEnterForeground, then DidBecomeActive; active → background: WillResignActive, then
// DidEnterBackground). Observers run on the main queue: a change set on the main thread posts at
// once; a change set elsewhere posts from a block queued on the main queue. state() reflects a
// change as soon as setState returns.
//
// The badge number of the application's icon is the plain integer entry "applicationBadgeNumber"
// of the settings suite shared with the host's second process (its notification extension), so
// both processes read and write the same number. Which suite that is, the settings layer decides
// (setSharedSuiteProvider; without a provider: the own suite "QuorvaneSDK").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "quorvane/host.h"

namespace quorvane::platform {

using ApplicationState = QorApplicationState;
class SettingsSuite;

class Application {
 public:
  static constexpr std::string_view kWillEnterForeground = "QorApplicationWillEnterForeground";
  static constexpr std::string_view kDidBecomeActive = "QorApplicationDidBecomeActive";
  static constexpr std::string_view kWillResignActive = "QorApplicationWillResignActive";
  static constexpr std::string_view kDidEnterBackground = "QorApplicationDidEnterBackground";

  static ApplicationState state();
  static void setState(ApplicationState state);

  static constexpr std::string_view kBadgeNumberKey = "applicationBadgeNumber";

  // Any thread. 0 when the entry is absent, not a number or the suite cannot be opened.
  static std::int64_t badgeNumber();
  // Any thread. Negative numbers are stored as 0. The observer is told afterwards, on the main
  // queue, when the stored number changed.
  static void setBadgeNumber(std::int64_t number);
  // Any thread. Adds `by` to the stored number (never below 0), reading and writing it in one
  // write of the suite, so raises from two threads or two processes (the notification extension)
  // all count. Told as setBadgeNumber tells.
  static void raiseBadgeNumber(std::int64_t by = 1);
  static void setBadgeNumberObserver(std::function<void(std::int64_t)> observer);
  static void setSharedSuiteProvider(std::function<std::shared_ptr<SettingsSuite>()> provider);

  // The notifications a change from `from` to `to` posts, in order (none when they are equal).
  static std::vector<std::string_view> transitionNotifications(ApplicationState from, ApplicationState to);
};

}  // namespace quorvane::platform
