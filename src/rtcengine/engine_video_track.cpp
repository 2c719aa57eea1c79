/*
 * Relays samples into the track's own feed, either from its source's feed or from direct calls to
 * take(); frame sinks are simply further consumers of that feed. The constructor subscribes and
 * the destructor unsubscribes, so the source never calls into a destroyed track. All of it runs on
 * the thread that pushes the sample, so a slow sink holds up the producer.
 */
#include "rtcengine/engine_video_track.h"

#include <gst/video/video.h>

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

EngineVideoTrack::EngineVideoTrack(std::shared_ptr<EngineVideoSource> source, std::string trackId)
    : trackId_(std::move(trackId)), source_(std::move(source)) {
  if (source_) consumer_ = source_->feed().add([this](GstSample* sample) { take(sample); });
}

EngineVideoTrack::~EngineVideoTrack() {
  if (source_) source_->feed().remove(consumer_);
}

void EngineVideoTrack::take(GstSample* sample) {
  if (enabled_) {
    feed_.push(sample);
    return;
  }
  // The blank sample is a reference owned here, dropped once the feed has handed it round; if none
  // can be made, consumers get nothing for this sample.
  if (GstSample* black = blankSampleLike(sample)) {
    feed_.push(black);
    gst_sample_unref(black);
  }
}

std::uint64_t EngineVideoTrack::addFrameSink(FrameSink sink) {
  return feed_.add([sink = std::move(sink)](GstSample* sample) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
      return;
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) return;
    VideoTrackFrame frame;
    frame.width = GST_VIDEO_FRAME_WIDTH(&mapped);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped);
    // Nanoseconds to whole microseconds: a stamp of 33,333,333 becomes 33,333.
    frame.timestampUs = GST_BUFFER_PTS_IS_VALID(buffer) ? std::int64_t(GST_BUFFER_PTS(buffer) / 1000) : 0;
    // The plane pointers are valid only until the unmap below, so a sink that keeps the picture
    // must copy it during its call.
    frame.y = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
    frame.u = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 1));
    frame.v = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 2));
    frame.strideY = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
    frame.strideU = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 1);
    frame.strideV = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 2);
    sink(frame);
    gst_video_frame_unmap(&mapped);
  });
}

void EngineVideoTrack::removeFrameSink(std::uint64_t sinkId) { feed_.remove(sinkId); }

}  // namespace quorvane::rtcengine
