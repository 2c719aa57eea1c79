// The host's implementations of the call screen, the delivered notifications and the
// permissions (QorHost::setCallScreen, setDeliveredNotifications, setPermissionProvider), for the
// call side, which supplies the defaults when none is set. Any thread: the slots are guarded by a
// lock and copied out on read.
#pragma once

#include <memory>

namespace quorvane {
class QorCallScreen;
class QorDeliveredNotifications;
class QorPermissionProvider;
}  // namespace quorvane

namespace quorvane::platform {

class HostInterfaces {
 public:
  static void setCallScreen(std::shared_ptr<QorCallScreen> screen);
  static std::shared_ptr<QorCallScreen> callScreen();  // nullptr: none set
  static void setDeliveredNotifications(std::shared_ptr<QorDeliveredNotifications> notifications);
  static std::shared_ptr<QorDeliveredNotifications> deliveredNotifications();
  static void setPermissionProvider(std::shared_ptr<QorPermissionProvider> provider);
  static std::shared_ptr<QorPermissionProvider> permissionProvider();
};

}  // namespace quorvane::platform
