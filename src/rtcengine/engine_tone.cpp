#include "rtcengine/engine_tone.h"

#include <filesystem>

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

namespace {

// playbin's flag for audio only (GstPlayFlags is not in GStreamer's public headers).
constexpr guint kPlayAudioOnly = 0x00000002;
// How long the file may take to preroll.
constexpr GstClockTime kPrerollLimit = 5 * GST_SECOND;

// Queues the same file again as the next pass (on a streaming thread, before the current pass
// ends). `uri` is owned by the signal connection and freed with the pipeline.
void queueNextPass(GstElement* playbin, gpointer uri) { g_object_set(playbin, "uri", uri, nullptr); }

void endPipeline(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace

std::shared_ptr<EngineTone> EngineTone::make(const std::string& file, const std::string& playbackLaunch,
                                             std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = "no such file";
    return nullptr;
  }
  GError* uriError = nullptr;
  gchar* uri = gst_filename_to_uri(file.c_str(), &uriError);
  if (!uri) {
    error = uriError ? uriError->message : "the file has no URI";
    if (uriError) g_error_free(uriError);
    return nullptr;
  }
  GstElement* sink = binFromLaunch(playbackLaunch, error);
  GstElement* playbin = sink ? makeElement("playbin", "tone") : nullptr;
  if (!playbin) {
    if (sink) {
      gst_object_unref(sink);
      error = "the GStreamer element playbin is missing";
    }
    g_free(uri);
    return nullptr;
  }
  g_object_set(playbin, "uri", uri, "audio-sink", sink, "flags", kPlayAudioOnly, nullptr);
  g_signal_connect_data(playbin, "about-to-finish", G_CALLBACK(queueNextPass), uri,
                        [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
  GstBus* bus = gst_element_get_bus(playbin);
  gst_bus_set_sync_handler(bus, printPipelineErrors, nullptr, nullptr);
  gst_object_unref(bus);

  gst_element_set_state(playbin, GST_STATE_PAUSED);
  const GstStateChangeReturn prerolled = gst_element_get_state(playbin, nullptr, nullptr, kPrerollLimit);
  // Prerolled with audio: the sink took the decoded format (a file without audio frames reaches
  // the end at once and prerolls on nothing).
  bool hasAudio = false;
  if (prerolled == GST_STATE_CHANGE_SUCCESS) {
    if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
      if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        hasAudio = true;
        gst_caps_unref(caps);
      }
      gst_object_unref(pad);
    }
  }
  if (!hasAudio) {
    error = prerolled == GST_STATE_CHANGE_SUCCESS ? "the file holds no audio"
            : prerolled == GST_STATE_CHANGE_ASYNC ? "the file does not preroll in time"
                                                  : "the file does not decode";
    endPipeline(playbin);
    return nullptr;
  }
  return std::shared_ptr<EngineTone>(new EngineTone(playbin));
}

EngineTone::~EngineTone() { stop(); }

void EngineTone::play() {
  std::lock_guard lock(mutex_);
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

void EngineTone::stop() {
  std::lock_guard lock(mutex_);
  if (!pipeline_) return;
  endPipeline(pipeline_);
  pipeline_ = nullptr;
}

}  // namespace quorvane::rtcengine
