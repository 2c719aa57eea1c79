// The running request of each message, as the uploader and the downloader record it: message id →
// (the HTTP request, the attempt it belongs to). Every operation takes mediaStateMutex(); none
// calls out. `Attempt` has an atomic<bool> `cancelled`.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "media/media_session.h"

namespace quorvane::media {

template <class Attempt>
class RequestRecords {
 public:
  // Sends (send() gives the request) and records it in one step, so the answer always finds the
  // record: when the id has none; an attempt that holds the record already replaces its own
  // earlier request (after a token renewal); another attempt's record stays. True when the id
  // had no record.
  template <class Send>
  bool sendAndRecord(const std::string& id, const std::shared_ptr<Attempt>& attempt, Send send,
                     net::HttpHandle& handle) {
    std::lock_guard lock(mediaStateMutex());
    handle = send();
    auto it = records_.find(id);
    if (it == records_.end()) {
      records_[id] = {handle, attempt};
      return true;
    }
    if (it->second.second == attempt) it->second.first = handle;
    return false;
  }
  // Forgets the record when it is this attempt's. True when it was.
  bool removeOwned(const std::string& id, const std::shared_ptr<Attempt>& attempt) {
    std::lock_guard lock(mediaStateMutex());
    auto it = records_.find(id);
    if (it == records_.end() || it->second.second != attempt) return false;
    records_.erase(it);
    return true;
  }
  // For a cancel: marks the recorded attempt cancelled, forgets it and gives its request.
  std::optional<net::HttpHandle> takeForCancel(const std::string& id) {
    std::lock_guard lock(mediaStateMutex());
    auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    it->second.second->cancelled = true;
    const net::HttpHandle handle = it->second.first;
    records_.erase(it);
    return handle;
  }
  bool remove(const std::string& id) {
    std::lock_guard lock(mediaStateMutex());
    return records_.erase(id) > 0;
  }
  bool contains(const std::string& id) {
    std::lock_guard lock(mediaStateMutex());
    return records_.count(id) > 0;
  }

 private:
  std::unordered_map<std::string, std::pair<net::HttpHandle, std::shared_ptr<Attempt>>> records_;
};

}  // namespace quorvane::media
