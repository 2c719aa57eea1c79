// The call audio session the host installed (QorHost::setAudioSession, quorvane/audio_session.h)
// and the two events it reports. Guarded: install, read and post from any thread; the session is
// called with no lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quorvane/audio_session.h"

namespace quorvane::platform {

class HostAudioSession {
 public:
  HostAudioSession() = delete;

  // nullptr goes back to the default session (the base class: accepts everything, lists nothing).
  static void install(std::shared_ptr<QorAudioSession> session);
  // The installed session, else the default one; never null.
  static std::shared_ptr<QorAudioSession> current();

  // Post QorAudioSessionNotification::routeChange / ::interruption on the default centre, on the
  // calling thread, with each given value under its key (a std::uint64_t).
  static void postRouteChange(std::optional<std::uint64_t> reason);
  static void postInterruption(std::optional<std::uint64_t> type, std::optional<std::uint64_t> options);
};

}  // namespace quorvane::platform
