// The notifications of this application that the host's notification service shows now (the
// delivered list), which the library asks for and removes by identifier: the call side removes the
// placeholder alerts ("message_id" "xx000xx…") that the host's notification extension left for a
// call once the call itself arrives.
//
//   quorvane::QorHost::setDeliveredNotifications(std::make_shared<MyDelivered>());
//
// Called on any thread of the library, never with a lock of the library held. Without one set, the
// delivered list is empty and a removal does nothing (logged once).
// Interface only; the library's use of it: src/calls/system/notification_common_handler.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// One shown notification: its identifier and its userInfo as the text of a JSON object (the
// library matches its "message_id").
struct QorDeliveredNotification {
  std::string identifier;
  std::string userInfo;
};

class QorDeliveredNotifications {
 public:
  virtual ~QorDeliveredNotifications() = default;
  // The list, through `completion` (once, on any thread).
  virtual void getDeliveredNotifications(std::function<void(std::vector<QorDeliveredNotification>)> completion) = 0;
  virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
};

}  // namespace quorvane
