// A pipeline of the engine made from a launch description that ends in "appsink name=out" (its
// samples go to a callback on the streaming thread) and may start with "appsrc name=in" (fed with
// samples of another pipeline, time-stamped anew on arrival). Errors are printed and end nothing.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>

#include "rtcengine/sample_input.h"

namespace quorvane::rtcengine {

class SamplePipeline {
 public:
  using OnSample = std::function<void(GstSample*)>;
  static std::unique_ptr<SamplePipeline> make(const std::string& description, OnSample onSample, std::string& error);
  ~SamplePipeline();
  SamplePipeline(const SamplePipeline&) = delete;
  SamplePipeline& operator=(const SamplePipeline&) = delete;

  bool start();
  // Feeds "in" (caps follow the sample's); dropped when the pipeline does not keep up.
  void push(GstSample* sample);
  // The named element (a new reference), null when there is none.
  GstElement* element(const char* name) const;

 private:
  SamplePipeline() = default;
  static GstFlowReturn newSample(GstElement* sink, gpointer self);

  GstElement* pipeline_ = nullptr;
  std::unique_ptr<SampleInput> in_;
  OnSample onSample_;
};

}  // namespace quorvane::rtcengine
