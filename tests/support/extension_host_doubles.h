// What a test of the notification-extension entries plays of the host: delivered notifications the
// test lists and whose removals it records, a handler that records what each push's content
// became, the content a push arrives with, a call push as the back end queues it, and one-line
// descriptions of a content and of a stored call-log row.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/system/realm_call_log.h"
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

// A "media_call" push as the back end queues it for a device's push token ("mutable-content" 1):
// the caller, shown as `callerName`, rings `users` (the callees' JIDs joined with ",").
struct MediaCallPush {
  std::string callerName = "Alice";
  std::string callerJid;
  std::string users;
  std::string roomId = "ROOM1";
  std::string status = "CALLING";
  std::string type = "video";
};

inline nlohmann::json mediaCallPush(const MediaCallPush& p) {
  return {{"type", "media_call"},
          {"aps", {{"alert", p.callerName + ": Incoming " + p.type + " call"}, {"mutable-content", 1}}},
          {"room_id", p.roomId},
          {"call_status", p.status},
          {"call_type", p.type},
          {"call_time", 1700000000000000},
          {"call_mode", "onetoone"},
          {"group_id", ""},
          {"users", p.users},
          {"caller_id", p.callerJid}};
}

// "<state>|<from>|<to>|<users>|<type>|<mode>|<device>" of the room's stored call-log row, or "-".
inline std::string describeCallLogRow(const std::string& roomId) {
  const auto r = quorvane::RealmCallLog::fetch(roomId);
  if (!r) return "-";
  return r->callState.value_or("") + "|" + r->fromUser.value_or("") + "|" + r->toUser.value_or("") + "|" +
         r->userList.value_or("") + "|" + r->callType.value_or("") + "|" + r->callMode.value_or("") + "|" +
         r->callerDevice.value_or("") + (r->callTime > 0 ? "" : "|no time");
}

// "title|body|thread|sound|badge|userInfo" ("-" for no sound, "<none>" without content).
inline std::string describe(const std::optional<quorvane::QorLocalNotification>& c) {
  if (!c) return "<none>";
  return c->title + "|" + c->body + "|" + c->threadIdentifier + "|" + c->sound.value_or("-") + "|" +
         std::to_string(c->badge) + "|" + c->userInfoJson;
}

}  // namespace qortest
