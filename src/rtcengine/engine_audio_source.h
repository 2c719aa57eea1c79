// The microphone (or the host's capture description) through the local audio processing, as
// 48 kHz mono 16-bit samples handed to the tracks made on it. Capture runs from creation until
// the source goes away.
#pragma once

#include <memory>
#include <string>

#include "rtc/rtc_engine.h"
#include "rtcengine/media_feed.h"
#include "rtcengine/sample_pipeline.h"

namespace quorvane::rtcengine {

// The audio processing the constraints ask for.
struct AudioProcessing {
  bool noiseSuppression = true;
  bool echoCancellation = true;
  bool autoGainControl = false;
  bool highpassFilter = false;
};

class EngineAudioSource final : public RtcAudioSource {
 public:
  // Null (and `error`) when the capture does not start.
  static std::shared_ptr<EngineAudioSource> make(const std::string& captureLaunch, const AudioProcessing& processing,
                                                 std::string& error);
  MediaFeed& feed() { return feed_; }

 private:
  MediaFeed feed_;
  std::unique_ptr<SamplePipeline> pipeline_;  // last: stopped before the feed goes
};

}  // namespace quorvane::rtcengine
