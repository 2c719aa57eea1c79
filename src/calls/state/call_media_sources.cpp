/*
 * Holds the host's choice of audio capture, audio playback and cameras as three independent
 * optional settings in one shared, mutex-guarded object. Setters replace a whole setting, and
 * passing nullopt clears it; getters return copies.
 */
#include "quorvane/call_media_sources.h"

#include <mutex>

namespace quorvane {
namespace {

struct Sources {
  std::mutex mutex;
  std::optional<std::string> capture;
  std::optional<std::string> playback;
  std::optional<std::vector<CallCamera>> cameras;
};

Sources& sources() {
  // Never deleted, so threads still running while the process exits can go on using the mutex.
  static auto* s = new Sources();
  return *s;
}

}  // namespace

void CallMediaSources::setAudioCaptureLaunch(std::optional<std::string> launchDescription) {
  std::lock_guard lock(sources().mutex);
  sources().capture = std::move(launchDescription);
}

std::optional<std::string> CallMediaSources::audioCaptureLaunch() {
  std::lock_guard lock(sources().mutex);
  // The copy is made before the lock is released, so a concurrent setter cannot change the string
  // halfway through.
  return sources().capture;
}

void CallMediaSources::setAudioPlaybackLaunch(std::optional<std::string> launchDescription) {
  std::lock_guard lock(sources().mutex);
  sources().playback = std::move(launchDescription);
}

std::optional<std::string> CallMediaSources::audioPlaybackLaunch() {
  std::lock_guard lock(sources().mutex);
  return sources().playback;
}

void CallMediaSources::setCameras(std::optional<std::vector<CallCamera>> cameras) {
  std::lock_guard lock(sources().mutex);
  sources().cameras = std::move(cameras);
}

std::optional<std::vector<CallCamera>> CallMediaSources::cameras() {
  std::lock_guard lock(sources().mutex);
  return sources().cameras;
}

}  // namespace quorvane
