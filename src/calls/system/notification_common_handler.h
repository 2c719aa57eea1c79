// NotificationCommonHandler: the permission steps of a call (microphone, then the camera of a
// video call) and the removal of delivered notifications by the "message_id" of their userInfo,
// shared by call control, VoIP push handling and the notification-extension support. Class
// operations only. The permissions come from the host's QorPermissionProvider (default: granted
// and authorised), the delivered notifications from its QorDeliveredNotifications (default: none,
// removal does nothing, logged once). Runs on the calling queue; only a granted camera answer
// moves to the main queue. Nothing is stored between calls. Code: notification_common_handler.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/delivered_notifications.h"
#include "quorvane/permissions.h"

namespace quorvane {

class NotificationCommonHandler {
 public:
  using PermissionCompletion = std::function<void(bool micGranted, bool cameraGranted)>;
  using Notifications = std::vector<QorDeliveredNotification>;

  // Refused microphone: (false, false); audio-only: (true, false); otherwise by the video
  // authorisation: authorised (true, true), denied or restricted (true, false), not determined
  // asks for access and answers through checkMicrophonePermission, any other value (true, false).
  // At once on the calling queue except after a request.
  static void checkCameraPermission(bool micGranted, bool audioOnly, PermissionCompletion completion);
  // The answer step of a camera access request: refused (true, false) at once; granted (true,
  // true) on the main queue.
  static void checkMicrophonePermission(bool videoGranted, PermissionCompletion completion);

  // The notifications whose userInfo "message_id" is a text among `messageIds`; none without ids.
  static void filterNotifications(const Notifications& notifications,
                                  const std::optional<std::vector<std::string>>& messageIds,
                                  const std::function<void(std::optional<Notifications>)>& completion);
  // Removes them from `center` by identifier; true when the list held at least one.
  static void removeNotifications(const std::optional<Notifications>& notifications, QorDeliveredNotifications& center,
                                  const std::function<void(bool)>& completion);
  // Lists the delivered notifications, filters them by the ids, removes the matches; the
  // completion on the queue of the list's answer.
  static void removeDeliveredNotifications(const std::vector<std::string>& messageIds,
                                           std::function<void(bool)> completion);

  // The host's implementations, or the defaults.
  static std::shared_ptr<QorPermissionProvider> permissionProvider();
  static std::shared_ptr<QorDeliveredNotifications> deliveredNotifications();
};

}  // namespace quorvane
