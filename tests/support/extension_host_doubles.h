// What a test of the notification-extension entries plays of the host: delivered notifications the
// test lists and whose removals it records, a handler that records what each push's content
// became, the content a push arrives with, and a one-line description of a content.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/delivered_notifications.h"
#include "quorvane/notification_extension.h"

namespace qortest {

// Delivered notifications: "<identifier>" → userInfo JSON; records the identifiers removed.
class ListedDelivered : public quorvane::QorDeliveredNotifications {
 public:
  void getDeliveredNotifications(
      std::function<void(std::vector<quorvane::QorDeliveredNotification>)> completion) override {
    std::vector<quorvane::QorDeliveredNotification> list;
    {
      std::lock_guard lock(mutex);
      list = delivered;
    }
    completion(list);
  }
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override {
    std::lock_guard lock(mutex);
    removed.insert(removed.end(), identifiers.begin(), identifiers.end());
  }
  void list(std::vector<quorvane::QorDeliveredNotification> entries) {
    std::lock_guard lock(mutex);
    delivered = std::move(entries);
    removed.clear();
  }
  std::vector<std::string> takeRemoved() {
    std::lock_guard lock(mutex);
    return std::exchange(removed, {});
  }

 private:
  std::mutex mutex;
  std::vector<quorvane::QorDeliveredNotification> delivered;  // guarded by mutex
  std::vector<std::string> removed;                           // guarded by mutex
};

// What the handler got for one push, and when.
struct HandlerCalls {
  std::mutex mutex;
  int calls = 0;                                     // guarded by mutex
  std::optional<quorvane::QorLocalNotification> got;  // guarded by mutex
  std::chrono::steady_clock::time_point at;          // guarded by mutex

  quorvane::NotificationContentHandler handler(std::shared_ptr<HandlerCalls> self) {
    return [self](std::optional<quorvane::QorLocalNotification> content) {
      std::lock_guard lock(self->mutex);
      ++self->calls;
      self->got = std::move(content);
      self->at = std::chrono::steady_clock::now();
    };
  }
  int count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// The content a push arrives with: the alert the server wrote, the default sound, the dictionary.
inline quorvane::QorLocalNotification pushContent(const nlohmann::json& userInfo) {
  quorvane::QorLocalNotification content;
  content.title = "pushed title";
  content.body = "pushed body";
  content.sound = "default";
  content.badge = 7;
  content.userInfoJson = userInfo.dump();
  return content;
}

// "title|body|thread|sound|badge|userInfo" ("-" for no sound, "<none>" without content).
inline std::string describe(const std::optional<quorvane::QorLocalNotification>& c) {
  if (!c) return "<none>";
  return c->title + "|" + c->body + "|" + c->threadIdentifier + "|" + c->sound.value_or("-") + "|" +
         std::to_string(c->badge) + "|" + c->userInfoJson;
}

}  // namespace qortest
