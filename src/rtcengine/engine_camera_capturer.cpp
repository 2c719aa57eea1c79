/*
 * Runs one camera pipeline at a time and feeds its samples to the video source; the mutex covers
 * every replacement of the pipeline.
 */
#include "rtcengine/engine_camera_capturer.h"

namespace quorvane::rtcengine {

EngineCameraCapturer::~EngineCameraCapturer() {
  std::lock_guard lock(mutex_);
  pipeline_.reset();
}

void EngineCameraCapturer::startCapture(const CallCamera& camera, const CallCameraFormat& format, int fps,
                                        std::function<void(bool started, std::string error)> completion) {
  std::string size = "video/x-raw";
  // The size is only requested when both sides are positive. For 640x480 at 15 fps the description
  // asks for width=640,height=480 and max-rate=15; with fps 0 no rate limit is added.
  if (format.width > 0 && format.height > 0)
    size += ",width=" + std::to_string(format.width) + ",height=" + std::to_string(format.height);
  const std::string rate = fps > 0 ? " max-rate=" + std::to_string(fps) : "";
  const std::string description = camera.launchDescription + " ! " + size + " ! videoconvert ! videorate drop-only=true" +
                                  rate + " ! video/x-raw,format=I420 ! appsink name=out";
  std::string error;
  bool started = false;
  {
    std::lock_guard lock(mutex_);
    // The old pipeline goes first, so a restart on the same camera does not compete with it for
    // the device.
    pipeline_.reset();
    EngineVideoSource* source = source_.get();
    pipeline_ = SamplePipeline::make(description, [source](GstSample* sample) { source->pushCaptured(sample); }, error);
    if (pipeline_) {
      started = pipeline_->start();
      if (!started) {
        error = "the camera " + camera.name + " does not start";
        pipeline_.reset();
      }
    }
  }
  // Called after the lock is released, since a completion that starts or stops capture again would
  // otherwise deadlock on the mutex.
  if (completion) completion(started, error);
}

void EngineCameraCapturer::stopCapture(std::function<void()> completion) {
  {
    std::lock_guard lock(mutex_);
    pipeline_.reset();
  }
  if (completion) completion();
}

}  // namespace quorvane::rtcengine
