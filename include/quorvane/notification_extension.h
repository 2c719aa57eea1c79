// The library inside the host's notification extension: a second process of the host, started by
// its push channel for each remote push, that prepares the notification the user sees.
//
//   // once per process, before the first push:
//   quorvane::QorHost::setDeviceRoot(sameRootAsTheApp);
//   quorvane::ChatSDK::Builder().setDomainBaseUrl(baseUrl)   // no application-group id: the one
//       .setEncryptionIVs(messageIV, profileIV)               // the app stored is taken
//       .setSettingsIV(settingsIV)
//       .setLoginKeyMaterial(loginKey)
//       .buildAndInitialize();
//   quorvane::ChatManager::sharedWithNoConnection();          // never opens a stream
//   quorvane::QorHost::setDeliveredNotifications(myDelivered);
//   // for each push (its dictionary as userInfoJson of the content):
//   NotificationExtensionSupport::shared().didReceiveNotificationRequest(content, "MyApp", handler);
//   NotificationMessageSupport::shared().didReceiveNotificationRequest(content, handler);
//
// The process shares with the app the device root, the application group's settings (the
// signed-in user, the REST token, the badge) and both databases (chat and call log, in WAL mode,
// so both processes write at once). It must not connect, log in or out, or change the account's
// settings; docs/push.md says more.
//
// Only payloads of the host's authenticated push channel may be handed in: the library trusts them
// to come from its servers. Payloads, alert texts, names and tokens are never logged.
//
// The handler of each entry is called exactly once, on any thread of the library: with the
// prepared content, or with the content as it was handed in when the push gives nothing to show
// (also when no content was handed in: then with none) or when the time limit passes first (a
// result that comes later is dropped). Each push keeps its own content and handler, so pushes may
// overlap. Code: src/push/.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "quorvane/local_notification.h"

namespace quorvane {

using NotificationContentHandler = std::function<void(std::optional<QorLocalNotification>)>;
inline constexpr std::chrono::milliseconds kNotificationTimeLimit{25000};

// Call pushes ("type" "call" or "media_call"): the call is checked with the server
// ("users/calls/validateCall") and becomes an incoming-call alert, a missed call (with its row in
// the call-log database) or a failure alert; a "call" push first checks the microphone and, for a
// video call, the camera permission (QorHost::setPermissionProvider). Any other push comes back
// unchanged. Delivered alerts with the placeholder id "xx000xx" are removed first; without a
// signed-in user every push becomes the "Invalid Message" alert.
class NotificationExtensionSupport {
 public:
  static NotificationExtensionSupport& shared();
  NotificationExtensionSupport() = default;

  // `appName` is shown in place of the caller when notification content is hidden.
  void didReceiveNotificationRequest(std::optional<QorLocalNotification> content, const std::string& appName,
                                     NotificationContentHandler onCompletion,
                                     std::chrono::milliseconds timeLimit = kNotificationTimeLimit);
};

// Chat pushes: a message (the pushed messages are fetched from the server and stored; the content
// shows the last one), a recall ("This message was deleted"), a group event (the group's name and
// the event), and the admin-block push through its own entry. A push with neither "type" nor
// "group_id" comes back unchanged. Delivered alerts with the placeholder id are removed first;
// without a signed-in user ("myJid" set and logged in) every push becomes "Invalid Message".
class NotificationMessageSupport {
 public:
  static NotificationMessageSupport& shared();
  NotificationMessageSupport() = default;

  void didReceiveNotificationRequest(std::optional<QorLocalNotification> content,
                                     NotificationContentHandler onCompletion,
                                     std::chrono::milliseconds timeLimit = kNotificationTimeLimit);
  // An admin block or unblock ("user_jid", "block_status"): "Block Status" with the outcome's
  // text. The handler is called before this returns.
  void handleAdminBlockNotification(std::optional<QorLocalNotification> content,
                                    NotificationContentHandler onCompletion);
};

}  // namespace quorvane
