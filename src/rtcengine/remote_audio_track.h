// A remote audio track: its peer connection decodes it to the speaker; the level of what arrives
// is measured here. Disabled, it is muted on the speaker. The level is that of the last decoded
// buffer while buffers keep coming; once none came for a level window (100 ms: the path froze, the
// peer died) it is silence, -127, so that a stopped stream never reads as heard.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
  double audioLevelDb() const override;

  // The decoder's volume element (the track keeps a reference) and each decoded buffer.
  void attachVolume(GstElement* volume);
  void measure(GstBuffer* buffer);

 private:
  const std::string trackId_;
  std::atomic<bool> enabled_{true};
  static constexpr std::chrono::milliseconds kLevelWindow{100};
  std::atomic<double> level_{-127};
  std::atomic<std::int64_t> measuredNs_{0};  // steady clock of the last decoded buffer; 0: none yet
  std::mutex mutex_;
  GstElement* volume_ = nullptr;
};

}  // namespace quorvane::rtcengine
