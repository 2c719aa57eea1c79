// A remote audio track: its peer connection decodes it to the speaker; the level of what arrives
// is measured here. Disabled, it is muted on the speaker.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <string>

#include "rtc/rtc_engine.h"

namespace quorvane::rtcengine {

class RemoteAudioTrack final : public RtcAudioTrack {
 public:
  explicit RemoteAudioTrack(std::string trackId) : trackId_(std::move(trackId)) {}
  ~RemoteAudioTrack() override;

  std::string trackId() const override { return trackId_; }
  bool isEnabled() const override { return enabled_; }
  void setEnabled(bool enabled) override;
  double audioLevelDb() const override { return level_; }

  // The decoder's volume element (the track keeps a reference) and each decoded buffer.
  void attachVolume(GstElement* volume);
  void measure(GstBuffer* buffer);

 private:
  const std::string trackId_;
  std::atomic<bool> enabled_{true};
  std::atomic<double> level_{-127};
  std::mutex mutex_;
  GstElement* volume_ = nullptr;
};

}  // namespace quorvane::rtcengine
