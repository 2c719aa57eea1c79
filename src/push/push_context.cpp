/*
 * Carries one push from arrival to the single call of the host's handler. start() sets a timer
 * racing the flow, and both end in finish(), where the first to take the handler under the mutex
 * wins and the other does nothing. The arrived content and its dictionary are constant and read
 * without the lock; alert() works on a copy.
 */
#include "push/push_context.h"

#include "model/json_object_text.h"
#include "platform/dispatch.h"
#include "quorvane/qor_log.h"

namespace quorvane::push {

namespace {

model::Json userInfoOf(const std::optional<QorLocalNotification>& content) {
  model::Json object = model::Json::object();
  if (!content) return object;
  // A JSON text that does not parse to an object gives an empty dictionary; the userInfo map is
  // not tried instead.
  if (!content->userInfoJson.empty()) return model::parseJsonObject(content->userInfoJson).value_or(object);
  for (const auto& [key, value] : content->userInfo) object[key] = value;
  return object;
}

}  // namespace

std::shared_ptr<PushContext> PushContext::start(std::optional<QorLocalNotification> content,
                                                NotificationContentHandler handler,
                                                std::chrono::milliseconds timeLimit) {
  auto context = std::make_shared<PushContext>(std::move(content), std::move(handler));
  // The timer holds the context until it fires; finish() drops the context's hold on the timer.
  auto timer = platform::Timer::schedule(platform::DispatchQueue::global(), timeLimit, false,
                                         [context](platform::Timer&) { context->finishUnchanged(); });
  std::lock_guard lock(context->mutex_);
  // With a very short limit the timer may have fired already. The handler is then gone, and
  // storing the timer would only keep it in a finished context.
  if (context->handler_) context->timer_ = std::move(timer);
  return context;
}

// The dictionary is built from the member, not the parameter, which has been moved from by then;
// this relies on content_ being declared before userInfo_.
PushContext::PushContext(std::optional<QorLocalNotification> content, NotificationContentHandler handler)
    : content_(std::move(content)), userInfo_(userInfoOf(content_)), handler_(std::move(handler)) {}

std::optional<std::string> PushContext::userInfoText() const {
  if (!content_) return std::nullopt;
  return model::dumpJson(userInfo_);
}

bool PushContext::finish(std::optional<QorLocalNotification> prepared) {
  NotificationContentHandler handler;
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    if (!handler_) return false;
    handler = std::exchange(handler_, nullptr);
    timer = std::move(timer_);
  }
  // The handler runs after the lock is released, so it may call finish() again without a deadlock
  // and simply gets false.
  if (timer) timer->invalidate();
  handler(std::move(prepared));
  return true;
}

std::optional<QorLocalNotification> PushContext::alert(const std::string& title, const std::string& body,
                                                      const std::string& messageId, const std::string& type) const {
  auto prepared = content_;
  if (!prepared) return prepared;
  prepared->title = title;
  prepared->body = body;
  prepared->userInfo = {{"message_id", messageId}, {"type", type}};
  prepared->userInfoJson = model::dumpJson(model::Json{{"message_id", messageId}, {"type", type}});
  prepared->sound.reset();
  return prepared;
}

void PushContext::finishNotLoggedIn(bool removedPlaceholder) {
  QorLog::DLog("#notification", "Push Status APNS User is not logged IN");
  auto prepared = alert("Invalid Message", "User is not logged in", kPlaceholderMessageId, kPlaceholderMessageId);
  if (removedPlaceholder)
    finishAfter(kAfterRemoval, std::move(prepared));
  else
    finish(std::move(prepared));
}

void PushContext::finishAfter(std::chrono::milliseconds delay, std::optional<QorLocalNotification> prepared) {
  // The queued task holds the context. A limit that passes during the delay wins, and the prepared
  // content is dropped.
  platform::DispatchQueue::main().asyncAfter(
      delay, [self = shared_from_this(), prepared = std::move(prepared)]() mutable { self->finish(std::move(prepared)); });
}

}  // namespace quorvane::push
