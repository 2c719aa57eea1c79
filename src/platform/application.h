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
#pragma once

#include <string_view>
#include <vector>

#include "quorvane/host.h"

namespace quorvane::platform {

using ApplicationState = QorApplicationState;

class Application {
 public:
  static constexpr std::string_view kWillEnterForeground = "QorApplicationWillEnterForeground";
  static constexpr std::string_view kDidBecomeActive = "QorApplicationDidBecomeActive";
  static constexpr std::string_view kWillResignActive = "QorApplicationWillResignActive";
  static constexpr std::string_view kDidEnterBackground = "QorApplicationDidEnterBackground";

  static ApplicationState state();
  static void setState(ApplicationState state);

  // The notifications a change from `from` to `to` posts, in order (none when they are equal).
  static std::vector<std::string_view> transitionNotifications(ApplicationState from, ApplicationState to);
};

}  // namespace quorvane::platform
