// Hands each sample of a source or track to its consumers (tracks, frame sinks, the input of
// every peer connection that sends it). push() runs on the producing streaming thread.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace quorvane::rtcengine {

class MediaFeed {
 public:
  using Consumer = std::function<void(GstSample*)>;

  std::uint64_t add(Consumer consumer);
  // After it returns the consumer is never called again: a delivery in progress on another
  // thread is waited for; a consumer may remove itself (or another) while it is called.
  void remove(std::uint64_t id);
  void push(GstSample* sample);
  bool empty() const;

 private:
  mutable std::mutex listMutex_;
  std::recursive_mutex deliveryMutex_;
  std::map<std::uint64_t, Consumer> consumers_;
  std::uint64_t nextId_ = 1;
};

}  // namespace quorvane::rtcengine
