// The notification-extension entries' unit-test world: the chat facade's (a temporary device root,
// the host-pumped main queue, a signed-in user), delivered notifications the test lists and whose
// removals it records, and a handler that records what each push's content became.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvane/delivered_notifications.h"
#include "quorvane/host.h"
#include "quorvane/notification_extension.h"
#include "unit/chat/chat_fixture.h"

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

class PushEntryTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    signIn();
    quorvane::QorHost::setDeliveredNotifications(delivered);
  }
  void TearDown() override {
    settle();
    quorvane::QorHost::setDeliveredNotifications(nullptr);
    ChatTest::TearDown();
  }

  // Pumps the main queue until the handler was called, then a little longer so that a second call
  // or a late result would show.
  static bool waitForHandler(const std::shared_ptr<HandlerCalls>& calls,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const bool called = waitUntil(
        [&] {
          quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(10));
          return calls->count() > 0;
        },
        timeout);
    quorvane::platform::MainLoop::runFor(std::chrono::milliseconds(50));
    return called;
  }

  std::shared_ptr<ListedDelivered> delivered = std::make_shared<ListedDelivered>();
};

}  // namespace qortest
