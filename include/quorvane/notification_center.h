// The library's in-process notifications, for the host to observe: "contactSyncState" (device
// contact sync progress, user info {"contactSyncState": "inprogress" | "success" | "failed"}, or
// {"isContactSyncSuccess": "failed", "contactSyncState": "failed"} when the address book could
// not be read), "LocalDBCleared", "networkNotificationObserver" and the others the headers name.
// User-info values are std::string, bool or std::int64_t, as each notification says.
//
// An observer runs on the thread that posts (a background queue or the main queue), in the order
// observers were added; once removeObserver returns, its block is not running and never runs
// again (do not remove it while holding a lock the block takes). Any thread.
// Code: src/platform/qor_notification_center.cpp.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace quorvane {

struct QorNotification {
  std::string name;
  std::map<std::string, std::any> userInfo;
};

class QorNotificationCenter {
 public:
  QorNotificationCenter() = delete;

  using Token = std::uint64_t;
  // Observes the notifications named `name`; the token (never 0) removes the observer.
  static Token addObserver(const std::string& name, std::function<void(const QorNotification&)> block);
  static void removeObserver(Token token);
};

}  // namespace quorvane
