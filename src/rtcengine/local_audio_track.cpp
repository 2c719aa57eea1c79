/*
 * Subscribes to the source's feed for the track's whole life, so the source must not be null. Each
 * sample is measured and passed on, or replaced by a silent one, so senders keep a steady stream
 * while the track is disabled.
 */
#include "rtcengine/local_audio_track.h"

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

LocalAudioTrack::LocalAudioTrack(std::shared_ptr<EngineAudioSource> source, std::string trackId)
    : trackId_(std::move(trackId)), source_(std::move(source)) {
  consumer_ = source_->feed().add([this](GstSample* sample) { take(sample); });
}

LocalAudioTrack::~LocalAudioTrack() { source_->feed().remove(consumer_); }

void LocalAudioTrack::take(GstSample* sample) {
  if (enabled_) {
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) level_ = levelDbS16(buffer);
    feed_.push(sample);
    return;
  }
  // Set before the blank is made, so the level reads silence even if that fails.
  level_ = -127;
  if (GstSample* silence = blankSampleLike(sample)) {
    feed_.push(silence);
    gst_sample_unref(silence);
  }
}

}  // namespace quorvane::rtcengine
