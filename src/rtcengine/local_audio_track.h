// A local audio track: the samples of its source, or silence of the same length while disabled,
// for every peer connection that sends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rtc/rtc_engine.h"
#include "rtcengine/engine_audio_source.h"

namespace quorvane::rtcengine {

class LocalAudioTrack final : public RtcAudioTrack {
 public:
  LocalAudioTrack(std::shared_ptr<EngineAudioSource> source, std::string trackId);
  ~LocalAudioTrack() override;

  std::string trackId() const override { return trackId_; }
  bool isEnabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  double audioLevelDb() const override { return level_; }
  MediaFeed& feed() { return feed_; }

 private:
  void take(GstSample* sample);

  const std::string trackId_;
  std::atomic<bool> enabled_{true};
  std::atomic<double> level_{-127};
  MediaFeed feed_;
  std::shared_ptr<EngineAudioSource> source_;
  std::uint64_t consumer_ = 0;
};

}  // namespace quorvane::rtcengine
