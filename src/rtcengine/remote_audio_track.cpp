/*
 * Keeps the attached volume element's mute in step with the enabled flag, and reports the last
 * measured level until it grows too old. mutex_ keeps setEnabled() and attachVolume() apart, so a
 * flag changed during attachment still reaches the element. The level and its time are atomics, so
 * reading them takes no lock.
 */
#include "rtcengine/remote_audio_track.h"

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {
namespace {

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RemoteAudioTrack::~RemoteAudioTrack() {
  if (volume_) gst_object_unref(volume_);
}

void RemoteAudioTrack::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  if (volume_) g_object_set(volume_, "mute", enabled ? FALSE : TRUE, nullptr);
}

void RemoteAudioTrack::attachVolume(GstElement* volume) {
  std::lock_guard lock(mutex_);
  if (volume_) gst_object_unref(volume_);
  volume_ = GST_ELEMENT(gst_object_ref(volume));
  g_object_set(volume_, "mute", enabled_ ? FALSE : TRUE, nullptr);
}

void RemoteAudioTrack::measure(GstBuffer* buffer) {
  // The level is stored before its time, so a reader that sees the new time finds this level or a
  // later one.
  level_ = levelDbS16(buffer);
  measuredNs_ = steadyNs();
}

double RemoteAudioTrack::audioLevelDb() const {
  const std::int64_t at = measuredNs_;
  // A level measured at 5.00 s still counts at 5.10 s and reads as -127 just after.
  if (at == 0 || std::chrono::nanoseconds(steadyNs() - at) > kLevelWindow) return -127;
  return level_;
}

}  // namespace quorvane::rtcengine
