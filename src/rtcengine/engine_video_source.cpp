/*
 * Captured frames go through a GStreamer pipeline that converts, shrinks and thins them, and its
 * output is pushed to the feed. The output size depends on both the last input size and the
 * requested box, so a change of either recomputes the caps under mutex_. Frames enter the pipeline
 * outside that lock.
 */
#include "rtcengine/engine_video_source.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>

namespace quorvane::rtcengine {

std::shared_ptr<EngineVideoSource> EngineVideoSource::make(std::string& error) {
  auto source = std::make_shared<EngineVideoSource>();
  EngineVideoSource* raw = source.get();
  source->pipeline_ = SamplePipeline::make(
      "appsrc name=in ! videoconvert ! videoscale ! videorate name=rate drop-only=true ! "
      "capsfilter name=size caps=video/x-raw,format=I420 ! appsink name=out",
      [raw](GstSample* sample) { raw->feed_.push(sample); }, error);
  if (!source->pipeline_) return nullptr;
  if (!source->pipeline_->start()) {
    error = "the video source does not start";
    return nullptr;
  }
  return source;
}

std::pair<int, int> EngineVideoSource::adaptedSize(int inWidth, int inHeight, int boxWidth, int boxHeight) {
  if (inWidth <= 0 || inHeight <= 0) return {0, 0};
  // A box without a positive width and height sets no limit.
  if (boxWidth <= 0 || boxHeight <= 0) return {inWidth, inHeight};
  if ((inWidth > inHeight) != (boxWidth > boxHeight) && boxWidth != boxHeight) std::swap(boxWidth, boxHeight);
  const double scale = std::min({1.0, double(boxWidth) / inWidth, double(boxHeight) / inHeight});
  // Rounds to the nearest even number, at least 2: 1280×720 in a 500×500 box scales by 0.390625 to
  // 500×281.25, giving 500×282.
  auto even = [](double v) { return std::max(2, int(std::lround(v / 2)) * 2); };
  if (scale >= 1.0) return {inWidth, inHeight};
  return {even(inWidth * scale), even(inHeight * scale)};
}

void EngineVideoSource::adaptOutputFormat(int width, int height, int fps) {
  std::lock_guard lock(mutex_);
  boxWidth_ = width;
  boxHeight_ = height;
  fps_ = fps;
  applyLocked();
}

void EngineVideoSource::applyLocked() {
  // Before the first frame the request is only stored; pushCaptured applies it once the input size
  // is known.
  if (inWidth_ <= 0) return;
  const auto [w, h] = adaptedSize(inWidth_, inHeight_, boxWidth_, boxHeight_);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, w, "height",
                                      G_TYPE_INT, h, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  if (GstElement* size = pipeline_->element("size")) {
    g_object_set(size, "caps", caps, nullptr);
    gst_object_unref(size);
  }
  gst_caps_unref(caps);
  if (GstElement* rate = pipeline_->element("rate")) {
    g_object_set(rate, "max-rate", fps_ > 0 ? fps_ : G_MAXINT, nullptr);
    gst_object_unref(rate);
  }
}

void EngineVideoSource::pushCaptured(GstSample* sample) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps || !gst_video_info_from_caps(&info, caps)) return;
  {
    std::lock_guard lock(mutex_);
    // The first frame always differs from the initial 0×0. The caps are set before the push, so a
    // frame of a new size meets its own limits.
    if (GST_VIDEO_INFO_WIDTH(&info) != inWidth_ || GST_VIDEO_INFO_HEIGHT(&info) != inHeight_) {
      inWidth_ = GST_VIDEO_INFO_WIDTH(&info);
      inHeight_ = GST_VIDEO_INFO_HEIGHT(&info);
      applyLocked();
    }
  }
  pipeline_->push(sample);
}

}  // namespace quorvane::rtcengine
