/*
 * Settles a call's microphone and camera permission, and removes delivered notifications that
 * belong to given messages. Both halves work through an interface the host may supply, with a
 * built-in default otherwise. Removal is a chain: the delivered list is fetched, filtered by
 * message id, and the matches are removed by identifier, each step handing its result to the next
 * through a completion.
 */
#include "calls/system/notification_common_handler.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

#include "platform/dispatch.h"
#include "platform/host_interfaces.h"
#include "quorvane/qor_log.h"

namespace quorvane {

namespace {

constexpr char kTag[] = "#notification";

// Without a host provider: a Linux desktop asks no per-application permission.
class GrantedPermissions : public QorPermissionProvider {
 public:
  QorRecordPermission recordPermission() override { return QorRecordPermission::granted; }
  // Answers before returning, so a caller's callback can run inside its own request.
  void requestRecordPermission(std::function<void(bool)> answer) override { answer(true); }
  QorAuthorizationStatus videoAuthorizationStatus() override { return QorAuthorizationStatus::authorized; }
  void requestVideoAccess(std::function<void(bool)> answer) override { answer(true); }
};

// Without a host list: nothing is shown, so nothing is removed.
class NoDeliveredNotifications : public QorDeliveredNotifications {
 public:
  void getDeliveredNotifications(std::function<void(std::vector<QorDeliveredNotification>)> completion) override {
    completion({});
  }
  void removeDeliveredNotifications(const std::vector<std::string>&) override {
    static std::atomic<bool> logged{false};
    // exchange() returns the former value, so only the first caller sees false and logs, even when
    // several threads arrive together.
    if (!logged.exchange(true))
      QorLog::DLog(kTag, "no delivered-notification list set by the host; removals do nothing");
  }
};

std::optional<std::string> messageId(const QorDeliveredNotification& n) {
  // With exceptions turned off, text that does not parse gives a discarded value, which is not an
  // object and so ends at the next check.
  const auto info = nlohmann::json::parse(n.userInfo, nullptr, false);
  if (!info.is_object()) return std::nullopt;
  const auto found = info.find("message_id");
  // Ids are not converted: {"message_id": "42"} gives an id, {"message_id": 42} gives none.
  if (found == info.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::shared_ptr<QorPermissionProvider> NotificationCommonHandler::permissionProvider() {
  // Asked on each call, so a provider the host sets later takes over from the default.
  if (auto p = platform::HostInterfaces::permissionProvider()) return p;
  static auto* fallback = new std::shared_ptr<QorPermissionProvider>(std::make_shared<GrantedPermissions>());  // lives for the process
  return *fallback;
}

std::shared_ptr<QorDeliveredNotifications> NotificationCommonHandler::deliveredNotifications() {
  if (auto d = platform::HostInterfaces::deliveredNotifications()) return d;
  static auto* fallback =  // lives for the process
      new std::shared_ptr<QorDeliveredNotifications>(std::make_shared<NoDeliveredNotifications>());
  return *fallback;
}

void NotificationCommonHandler::checkCameraPermission(bool micGranted, bool audioOnly, PermissionCompletion completion) {
  // A refused microphone decides the matter, and the camera is not looked at even for a video
  // call.
  if (!micGranted) return completion(false, false);
  if (audioOnly) return completion(true, false);
  auto provider = permissionProvider();
  switch (provider->videoAuthorizationStatus()) {
    case QorAuthorizationStatus::authorized:
      return completion(true, true);
    case QorAuthorizationStatus::notDetermined:
      // Only this branch asks for access. The microphone is known to be granted here, so a refused
      // camera still ends as (true, false).
      provider->requestVideoAccess(
          [completion = std::move(completion)](bool granted) { checkMicrophonePermission(granted, completion); });
      return;
    case QorAuthorizationStatus::denied:
    case QorAuthorizationStatus::restricted:
      break;
  }
  // Denied, restricted, or a status this library does not know: refused.
  completion(true, false);
}

// Takes the microphone as already granted, hence the fixed first value; what it tests is the
// camera's answer.
void NotificationCommonHandler::checkMicrophonePermission(bool videoGranted, PermissionCompletion completion) {
  if (!videoGranted) return completion(true, false);
  platform::DispatchQueue::main().async([completion = std::move(completion)] { completion(true, true); });
}

void NotificationCommonHandler::filterNotifications(const Notifications& notifications,
                                                    const std::optional<std::vector<std::string>>& messageIds,
                                                    const std::function<void(std::optional<Notifications>)>& completion) {
  // No id list gives no result, while an empty id list gives an empty one; removeNotifications()
  // treats both as nothing to remove.
  if (!messageIds) return completion(std::nullopt);
  Notifications matching;
  for (const auto& n : notifications) {
    const auto id = messageId(n);
    // For ids "a" and "c" and three notifications carrying "a", "b" and no id, only the first is
    // kept and the log reads 1 of 3.
    if (id && std::find(messageIds->begin(), messageIds->end(), *id) != messageIds->end()) matching.push_back(n);
  }
  QorLog::DLog(kTag, "#call matching " + std::to_string(matching.size()) + " of " +
                         std::to_string(notifications.size()));
  completion(std::move(matching));
}

void NotificationCommonHandler::removeNotifications(const std::optional<Notifications>& notifications,
                                                    QorDeliveredNotifications& center,
                                                    const std::function<void(bool)>& completion) {
  if (!notifications || notifications->empty()) {
    completion(false);
    QorLog::DLog("Push Status Invalid no message available");
    return;
  }
  std::vector<std::string> identifiers;
  identifiers.reserve(notifications->size());
  for (const auto& n : *notifications) identifiers.push_back(n.identifier);
  center.removeDeliveredNotifications(identifiers);
  QorLog::DLog("Push Status Invalid message removed");
  // True says that removal was requested; the call above returns nothing that could confirm it.
  completion(true);
}

void NotificationCommonHandler::removeDeliveredNotifications(const std::vector<std::string>& messageIds,
                                                             std::function<void(bool)> completion) {
  auto center = deliveredNotifications();
  // The callback owns the center and a copy of the ids, because the host may answer after this
  // function has returned.
  center->getDeliveredNotifications(
      [center, messageIds, completion = std::move(completion)](std::vector<QorDeliveredNotification> delivered) {
        // The lambdas here capture by reference, which holds only because filterNotifications()
        // and removeNotifications() call their completions before returning. Making either one
        // asynchronous would leave these references dangling.
        filterNotifications(delivered, messageIds, [&](std::optional<Notifications> matching) {
          removeNotifications(matching, *center, [&](bool removed) {
            if (completion) completion(removed);
          });
        });
      });
}

}  // namespace quorvane
