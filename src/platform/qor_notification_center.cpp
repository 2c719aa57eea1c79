/*
 * Forwards registrations to the default platform centre and hands back its tokens unchanged;
 * blocks receive the name and user info, but not the attached object.
 */
#include "quorvane/notification_center.h"

#include "platform/notification_center.h"

namespace quorvane {

QorNotificationCenter::Token QorNotificationCenter::addObserver(const std::string& name,
                                                                std::function<void(const QorNotification&)> block) {
  return platform::NotificationCenter::defaultCenter().addObserver(
      name, [block = std::move(block)](const platform::Notification& n) {
        // Calling an empty std::function would throw, so it is skipped.
        if (block) block(QorNotification{n.name, n.userInfo});
      });
}

void QorNotificationCenter::removeObserver(Token token) {
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace quorvane
