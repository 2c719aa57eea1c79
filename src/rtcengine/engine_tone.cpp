#include "rtcengine/engine_tone.h"

#include <condition_variable>
#include <filesystem>

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

// The end of the file, seen on the bus, waits here for the looping thread; `stopping` ends it.
struct EngineTone::Loop {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool stopping = false;
};

namespace {

// playbin's flag for audio only (GstPlayFlags is not in GStreamer's public headers).
constexpr guint kPlayAudioOnly = 0x00000002;
// How long the file may take to preroll.
constexpr GstClockTime kPrerollLimit = 5 * GST_SECOND;

// The bus's handler, on the thread that posts: the end of the file's segment wakes the looping
// thread (a seek from a streaming thread, or the next pass queued from one, can deadlock with
// stop()'s state change); errors are printed; every message is dropped.
GstBusSyncReply onToneMessage(GstBus* bus, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_SEGMENT_DONE) {
    auto& loop = **static_cast<std::shared_ptr<EngineTone::Loop>*>(data);
    std::lock_guard lock(loop.mutex);
    loop.ended = true;
    loop.changed.notify_all();
  }
  return printPipelineErrors(bus, message, nullptr);
}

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
  g_free(uri);
  auto loop = std::make_shared<Loop>();
  GstBus* bus = gst_element_get_bus(playbin);
  gst_bus_set_sync_handler(bus, onToneMessage, new std::shared_ptr<Loop>(loop),
                           [](gpointer data) { delete static_cast<std::shared_ptr<Loop>*>(data); });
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
  // Played as a segment: at its end the pipeline reports it (instead of ending the stream) and
  // the next segment seek continues the same stream without a flush, so the loop has no gap.
  gst_element_seek_simple(playbin, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT), 0);
  return std::shared_ptr<EngineTone>(new EngineTone(playbin, std::move(loop)));
}

EngineTone::EngineTone(GstElement* pipeline, std::shared_ptr<Loop> loop)
    : pipeline_(pipeline), loop_(std::move(loop)) {
  // At each end of the file: its start again, from this thread (not a streaming one).
  looper_ = std::thread([loop = loop_, pipeline] {
    std::unique_lock lock(loop->mutex);
    for (;;) {
      loop->changed.wait(lock, [&] { return loop->ended || loop->stopping; });
      if (loop->stopping) return;
      loop->ended = false;
      lock.unlock();
      gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, 0);
      lock.lock();
    }
  });
}

EngineTone::~EngineTone() { stop(); }

void EngineTone::play() {
  std::lock_guard lock(mutex_);
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

void EngineTone::stop() {
  std::lock_guard lock(mutex_);
  if (!pipeline_) return;
  {
    std::lock_guard loopLock(loop_->mutex);
    loop_->stopping = true;
    loop_->changed.notify_all();
  }
  // No seek runs once the thread has returned; then the pipeline stops.
  if (looper_.joinable()) looper_.join();
  endPipeline(pipeline_);
  pipeline_ = nullptr;
}

}  // namespace quorvane::rtcengine
