// A video track: a local one on its source, or a remote one fed by its peer connection's decoder.
// Its frames (black ones of the same size while disabled) go to the host's frame sinks and to
// every peer connection that sends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rtc/rtc_engine.h"
#include "rtcengine/engine_video_source.h"

namespace quorvane::rtcengine {

class EngineVideoTrack final : public RtcVideoTrack {
 public:
  // `source` null for a remote track.
  EngineVideoTrack(std::shared_ptr<EngineVideoSource> source, std::string trackId);
  ~EngineVideoTrack() override;

  std::string trackId() const override { return trackId_; }
  bool isEnabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  std::uint64_t addFrameSink(FrameSink sink) override;
  void removeFrameSink(std::uint64_t sinkId) override;

  // A decoded I420 frame (a remote track's decoder, a local track's source).
  void take(GstSample* sample);
  MediaFeed& feed() { return feed_; }

 private:
  const std::string trackId_;
  std::atomic<bool> enabled_{true};
  MediaFeed feed_;
  std::shared_ptr<EngineVideoSource> source_;
  std::uint64_t consumer_ = 0;
};

}  // namespace quorvane::rtcengine
