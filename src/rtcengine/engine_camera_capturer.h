// Camera capture into a video source: the camera's launch description asked for the chosen size,
// thinned out to the chosen frame rate.
#pragma once

#include <memory>
#include <mutex>

#include "rtc/rtc_engine.h"
#include "rtcengine/engine_video_source.h"
#include "rtcengine/sample_pipeline.h"

namespace quorvane::rtcengine {

class EngineCameraCapturer final : public RtcCameraCapturer {
 public:
  explicit EngineCameraCapturer(std::shared_ptr<EngineVideoSource> source) : source_(std::move(source)) {}
  ~EngineCameraCapturer() override;

  void startCapture(const CallCamera& camera, const CallCameraFormat& format, int fps,
                    std::function<void(bool started, std::string error)> completion) override;
  void stopCapture(std::function<void()> completion) override;

 private:
  std::shared_ptr<EngineVideoSource> source_;
  std::mutex mutex_;
  std::unique_ptr<SamplePipeline> pipeline_;
};

}  // namespace quorvane::rtcengine
