/*
 * Feeds an appsrc with unstamped copies of samples from elsewhere, setting its caps again only
 * when they differ from the last ones seen.
 */
#include "rtcengine/sample_input.h"

#include <gst/app/gstappsrc.h>

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

SampleInput::SampleInput(GstElement* appsrc) : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {
  // The 8 MiB limit holds about six I420 frames of 1280x720, at 1,382,400 bytes each.
  g_object_set(appsrc_, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "max-bytes",
               guint64(8 * 1024 * 1024), nullptr);
  setIfPresent(G_OBJECT(appsrc_), "leaky-type", 2);  // downstream: the oldest goes first
}

SampleInput::~SampleInput() {
  if (caps_) gst_caps_unref(caps_);
  gst_object_unref(appsrc_);
}

void SampleInput::push(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  {
    std::lock_guard lock(mutex_);
    if (caps && (!caps_ || !gst_caps_is_equal(caps, caps_))) {
      if (caps_) gst_caps_unref(caps_);
      caps_ = gst_caps_ref(caps);
      // Set before the buffer is pushed, so the buffer is read with the caps that describe it.
      gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    }
  }
  if (GstBuffer* buffer = unstampedBuffer(sample)) {
    handOverToPipeline(buffer);
    // The push takes over the buffer's reference, so it is not dropped here, and the hand-over has
    // to be announced beforehand.
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  }
}

}  // namespace quorvane::rtcengine
