// An appsrc fed with samples of another pipeline: live, time-stamped anew on arrival (the two
// pipelines' clocks differ), caps following the samples, the oldest dropped when it falls behind.
#pragma once

#include <gst/gst.h>

#include <mutex>

namespace quorvane::rtcengine {

class SampleInput {
 public:
  // Takes a reference to `appsrc` and sets it up.
  explicit SampleInput(GstElement* appsrc);
  ~SampleInput();
  SampleInput(const SampleInput&) = delete;
  SampleInput& operator=(const SampleInput&) = delete;

  void push(GstSample* sample);

 private:
  GstElement* appsrc_;
  std::mutex mutex_;
  GstCaps* caps_ = nullptr;
};

}  // namespace quorvane::rtcengine
