#include "rtcengine/remote_audio_track.h"

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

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

void RemoteAudioTrack::measure(GstBuffer* buffer) { level_ = levelDbS16(buffer); }

}  // namespace quorvane::rtcengine
