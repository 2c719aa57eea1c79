// The host's presenter of local notifications (QorHost::setLocalNotificationPresenter), for the
// library's callers. Guarded: install and present from any thread; the presenter itself is called
// with no lock held.
#pragma once

#include <functional>

#include "quorvane/local_notification.h"

namespace quorvane::platform {

class LocalNotificationPresenter {
 public:
  using Presenter = std::function<void(const QorLocalNotification&)>;
  static void install(Presenter presenter);
  // Hands the notification to the installed presenter; false (nothing done) without one.
  static bool present(const QorLocalNotification& notification);
};

}  // namespace quorvane::platform
