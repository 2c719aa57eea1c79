/*
 * Runs a pipeline parsed from a launch description that must contain an appsink named "out" and
 * may contain an appsrc named "in". Samples pushed in go through a SampleInput; those that come
 * out reach onSample_ on the sink's streaming thread. make() connects everything while the
 * pipeline is stopped, so no sample can arrive before start(). Without an "in", push() does
 * nothing.
 */
#include "rtcengine/sample_pipeline.h"

#include <gst/app/gstappsink.h>

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

std::unique_ptr<SamplePipeline> SamplePipeline::make(const std::string& description, OnSample onSample,
                                                     std::string& error) {
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
  if (!pipeline || parseError) {
    error = parseError ? parseError->message : "the launch description does not parse";
    if (parseError) g_error_free(parseError);
    if (pipeline) gst_object_unref(pipeline);
    return nullptr;
  }
  std::unique_ptr<SamplePipeline> made(new SamplePipeline());
  // From here the object owns the pipeline, so a later early return frees it through the
  // destructor.
  made->pipeline_ = pipeline;
  made->onSample_ = std::move(onSample);
  GstElement* out = made->element("out");
  if (!out) {
    error = "no appsink named out";
    return nullptr;
  }
  // The sink emits no signals unless told to, and with sync off it passes samples on as they
  // arrive instead of waiting for their clock time.
  g_object_set(out, "emit-signals", TRUE, "sync", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
  // The raw pointer stays valid when the unique_ptr is moved to the caller; the destructor
  // disconnects it.
  g_signal_connect(out, "new-sample", G_CALLBACK(&SamplePipeline::newSample), made.get());
  gst_object_unref(out);
  if (GstElement* in = made->element("in")) {
    made->in_ = std::make_unique<SampleInput>(in);
    gst_object_unref(in);
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, &printPipelineErrors, nullptr, nullptr);
  gst_object_unref(bus);
  return made;
}

SamplePipeline::~SamplePipeline() {
  if (pipeline_) {
    // Stopping comes first because it waits for the streaming threads to end, after which
    // newSample() can no longer be using this object. For the same reason the object must not be
    // destroyed from inside its own callback.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstElement* out = element("out");
    if (out) {
      g_signal_handlers_disconnect_by_data(out, this);
      gst_object_unref(out);
    }
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
  }
}

bool SamplePipeline::start() {
  // A change still in progress counts as started; an error that comes later shows up only in the
  // bus handler's print.
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void SamplePipeline::push(GstSample* sample) {
  if (in_) in_->push(sample);
}

GstElement* SamplePipeline::element(const char* name) const {
  return gst_bin_get_by_name(GST_BIN(pipeline_), name);
}

GstFlowReturn SamplePipeline::newSample(GstElement* sink, gpointer self) {
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  // Null means the stream ended or the sink stopped, which is no flow error.
  if (!sample) return GST_FLOW_OK;
  takenFromPipeline(sample);
  // The sample is lent for the call only; a callback that keeps it must take its own reference.
  static_cast<SamplePipeline*>(self)->onSample_(sample);
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace quorvane::rtcengine
