/*
 * Stores one host callback and runs it for each notification presented.
 */
#include "platform/local_notification_presenter.h"

#include <mutex>

namespace quorvane::platform {

namespace {
std::mutex presenterMutex;
LocalNotificationPresenter::Presenter installed;  // guarded by presenterMutex
}  // namespace

void LocalNotificationPresenter::install(Presenter presenter) {
  std::lock_guard lock(presenterMutex);
  installed = std::move(presenter);
}

bool LocalNotificationPresenter::present(const QorLocalNotification& notification) {
  Presenter presenter;
  {
    std::lock_guard lock(presenterMutex);
    // Copied so that the callback may itself call install, and so that replacing it meanwhile does
    // not destroy the one running.
    presenter = installed;
  }
  if (!presenter) return false;
  presenter(notification);
  return true;
}

}  // namespace quorvane::platform
