// A local video source: the camera capturer's frames, scaled down and thinned out to the output
// format asked by adaptOutputFormat (never scaled up), handed to the tracks made on it as I420.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "rtc/rtc_engine.h"
#include "rtcengine/media_feed.h"
#include "rtcengine/sample_pipeline.h"

namespace quorvane::rtcengine {

class EngineVideoSource final : public RtcVideoSource {
 public:
  // Null (and `error`) when the elements it needs are missing.
  static std::shared_ptr<EngineVideoSource> make(std::string& error);

  void adaptOutputFormat(int width, int height, int fps) override;
  // A captured frame (any raw format).
  void pushCaptured(GstSample* sample);
  MediaFeed& feed() { return feed_; }

  // The output size for an input of inWidth × inHeight within a box of boxWidth × boxHeight in
  // either orientation (the box turned to the input's), aspect kept, never larger, even sides.
  static std::pair<int, int> adaptedSize(int inWidth, int inHeight, int boxWidth, int boxHeight);

 private:
  void applyLocked();

  MediaFeed feed_;
  std::mutex mutex_;
  int inWidth_ = 0, inHeight_ = 0;
  int boxWidth_ = 0, boxHeight_ = 0, fps_ = 0;
  std::unique_ptr<SamplePipeline> pipeline_;  // last: stopped before the feed goes
};

}  // namespace quorvane::rtcengine
