/*
 * Delivers samples under two locks. deliveryMutex_ admits one thread's push() or remove() at a
 * time, and is recursive so that a consumer can call remove() while being called. listMutex_
 * guards the map alone and is not held during a consumer's call, so add() need not wait for a
 * delivery.
 */
#include "rtcengine/media_feed.h"

#include <vector>

namespace quorvane::rtcengine {

std::uint64_t MediaFeed::add(Consumer consumer) {
  std::lock_guard lock(listMutex_);
  const std::uint64_t id = nextId_++;
  consumers_.emplace(id, std::move(consumer));
  return id;
}

void MediaFeed::remove(std::uint64_t id) {
  // Taken before listMutex_, the same order as in push(); the reverse could deadlock.
  std::lock_guard delivery(deliveryMutex_);
  std::lock_guard lock(listMutex_);
  consumers_.erase(id);
}

void MediaFeed::push(GstSample* sample) {
  std::lock_guard delivery(deliveryMutex_);
  std::vector<std::pair<std::uint64_t, Consumer>> now;
  {
    std::lock_guard lock(listMutex_);
    // Iterating over a copy lets consumers change the map meanwhile; one added now gets its first
    // sample at the next push.
    now.assign(consumers_.begin(), consumers_.end());
  }
  for (auto& [id, consumer] : now) {
    {
      // An earlier consumer in this round may have removed this one, which the copy still lists.
      std::lock_guard lock(listMutex_);
      if (!consumers_.count(id)) continue;
    }
    consumer(sample);
  }
}

bool MediaFeed::empty() const {
  std::lock_guard lock(listMutex_);
  return consumers_.empty();
}

}  // namespace quorvane::rtcengine
