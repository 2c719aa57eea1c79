/*
 * Hands media requests to the shared HTTP client and keeps each returned handle in running_ until
 * its answer arrives. The wrapper around the caller's completion does the removal, so cancelling
 * leaves running_ alone and the entry goes when the cancelled answer comes in.
 */
#include "media/media_session.h"

#include <vector>

#include "account/request_manager.h"
#include "platform/debug_print.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"

namespace quorvane::media {

std::mutex& mediaStateMutex() {
  static std::mutex* mutex = new std::mutex;  // lives for the process
  return *mutex;
}

void mediaLog(const std::string& line) { qorPrint(line); }

MediaSession& MediaSession::shared() {
  static MediaSession* session = new MediaSession;  // lives for the process
  return *session;
}

net::HttpHandle MediaSession::send(net::HttpRequest request, net::HttpCompletion completion) {
  // The lock is held across send so the handle is registered before its answer can remove it
  // (the client never answers inline).
  std::lock_guard lock(mutex_);
  // The callback has to be built before the client returns the handle, so both share this slot. It
  // is filled while mutex_ is held, before the callback can read it.
  auto handle = std::make_shared<net::HttpHandle>(0);
  const net::HttpHandle h = net::HttpClient::shared().send(
      std::move(request), platform::DispatchQueue::main(),
      [this, handle, completion = std::move(completion)](net::HttpResult result) {
        {
          std::lock_guard inner(mutex_);
          running_.erase(*handle);
        }
        // Runs after the inner lock is released, so a completion may call send or runningCount
        // without deadlocking on mutex_.
        if (completion) completion(std::move(result));
      });
  *handle = h;
  running_.insert(h);
  return h;
}

void MediaSession::cancel(net::HttpHandle handle) { net::HttpClient::shared().cancel(handle); }

void MediaSession::cancelAll() {
  std::vector<net::HttpHandle> handles;
  {
    std::lock_guard lock(mutex_);
    // A snapshot: requests sent after this copy are not cancelled.
    handles.assign(running_.begin(), running_.end());
  }
  for (auto h : handles) net::HttpClient::shared().cancel(h);
}

std::size_t MediaSession::runningCount() {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void MediaSession::renewToken(const std::string& usedToken, std::function<void(bool, std::optional<QorError>)> done) {
  const std::string stored = QorDefaults::authtoken();
  // A stored token that differs from the refused one counts as already renewed, which spares a
  // second refresh.
  if (!stored.empty() && stored != usedToken) {
    platform::DispatchQueue::main().async([done = std::move(done)] { done(true, std::nullopt); });
    return;
  }
  account::RequestManager::shared().refreshToken(
      [done = std::move(done)](bool ok, std::optional<QorError> error, ResultDict) { done(ok, std::move(error)); });
}

}  // namespace quorvane::media
