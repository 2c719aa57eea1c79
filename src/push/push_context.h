// PushContext: one push handed to a notification-extension entry: the content as it arrived, the
// host's handler and the guard that calls that handler exactly once. Every later step of the
// push's flow holds the context, so overlapping pushes never see each other's content or handler;
// the entries' shared instances keep nothing.
//
// The time limit runs on a timer of the global queue: when it passes before the flow finished, the
// handler gets the content as it arrived and the flow's later result is dropped. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/json_fields.h"
#include "quorvane/notification_extension.h"

namespace quorvane::platform {
class Timer;
}

namespace quorvane::push {

class PushContext : public std::enable_shared_from_this<PushContext> {
 public:
  // The "message_id" of the alerts the entries build themselves; the next push removes the
  // delivered ones that carry it.
  static constexpr const char* kPlaceholderMessageId = "xx000xx";
  // The wait before the handler when a delivered notification was removed first.
  static constexpr std::chrono::milliseconds kAfterRemoval{1000};

  // Starts the time limit.
  static std::shared_ptr<PushContext> start(std::optional<QorLocalNotification> content,
                                            NotificationContentHandler handler, std::chrono::milliseconds timeLimit);

  PushContext(std::optional<QorLocalNotification> content, NotificationContentHandler handler);
  PushContext(const PushContext&) = delete;
  PushContext& operator=(const PushContext&) = delete;

  // The content as it arrived (never changed).
  const std::optional<QorLocalNotification>& content() const { return content_; }
  // The push's dictionary: the content's userInfoJson, else its userInfo texts; an empty object
  // without content or for a text that is not a JSON object.
  const model::Json& userInfo() const { return userInfo_; }
  // The dictionary as JSON text for the core controller; none without content.
  std::optional<std::string> userInfoText() const;

  // The content as an alert of the entries: title, body, no sound, and a userInfo of exactly
  // "message_id" and "type". None without content.
  std::optional<QorLocalNotification> alert(const std::string& title, const std::string& body,
                                            const std::string& messageId, const std::string& type) const;
  // The "Invalid Message" alert of a push without a signed-in user: at once, or kAfterRemoval
  // later when a placeholder alert was removed first.
  void finishNotLoggedIn(bool removedPlaceholder);

  // Calls the handler with `prepared` unless it was called already. True when this call did.
  bool finish(std::optional<QorLocalNotification> prepared);
  // The content as it arrived.
  bool finishUnchanged() { return finish(content_); }
  // finish(prepared) after `delay` on the main queue.
  void finishAfter(std::chrono::milliseconds delay, std::optional<QorLocalNotification> prepared);

 private:
  const std::optional<QorLocalNotification> content_;
  const model::Json userInfo_;
  std::mutex mutex_;                         // guards the two below
  NotificationContentHandler handler_;       // emptied once called
  std::shared_ptr<platform::Timer> timer_;   // the time limit, dropped once called
};

}  // namespace quorvane::push
