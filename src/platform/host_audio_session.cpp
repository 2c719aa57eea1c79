/*
 * Keeps the installed call audio session behind a mutex and turns route changes and interruptions
 * into notifications. Readers get their own shared_ptr, so a session replaced meanwhile stays
 * alive until they let go of it. Posting does not touch the session; it only reaches the observers
 * registered on the default centre.
 */
#include "platform/host_audio_session.h"

#include <mutex>

#include "platform/notification_center.h"

namespace quorvane::platform {

namespace {

std::mutex sessionMutex;                     // guards installed
std::shared_ptr<QorAudioSession> installed;  // null: the default

std::shared_ptr<QorAudioSession> defaultSession() {
  // Lives for the process.
  static auto* session = new std::shared_ptr<QorAudioSession>(std::make_shared<QorAudioSession>());
  return *session;
}

}  // namespace

void HostAudioSession::install(std::shared_ptr<QorAudioSession> session) {
  std::lock_guard lock(sessionMutex);
  installed = std::move(session);
}

std::shared_ptr<QorAudioSession> HostAudioSession::current() {
  {
    std::lock_guard lock(sessionMutex);
    if (installed) return installed;
  }
  return defaultSession();
}

void HostAudioSession::postRouteChange(std::optional<std::uint64_t> reason) {
  UserInfo info;
  // An absent reason leaves its key out, so observers can tell it from a reported 0.
  if (reason) info[QorAudioSessionNotification::reasonKey] = *reason;
  NotificationCenter::defaultCenter().post(QorAudioSessionNotification::routeChange, {}, std::move(info));
}

void HostAudioSession::postInterruption(std::optional<std::uint64_t> type, std::optional<std::uint64_t> options) {
  UserInfo info;
  if (type) info[QorAudioSessionNotification::typeKey] = *type;
  if (options) info[QorAudioSessionNotification::optionKey] = *options;
  NotificationCenter::defaultCenter().post(QorAudioSessionNotification::interruption, {}, std::move(info));
}

}  // namespace quorvane::platform
