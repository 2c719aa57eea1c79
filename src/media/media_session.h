// The media session: the HTTP requests of media transfer (uploads and downloads of message media),
// sent on the process's HTTP client without adapter or retrier and answered on the main queue.
// It keeps its own registry of the requests still running, so cancelAll() ends exactly the media
// transfers and nothing of the REST client.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "net/http_client.h"
#include "quorvane/error.h"

namespace quorvane::media {

// Guards the state of media transfer: MediaManager's queue, request records and delegate,
// QorUploader's and QorDownloader's request records. Never held while calling out (HTTP client,
// delegates, listeners, blocks).
std::mutex& mediaStateMutex();

// Media debug lines (the tags "#queue", "#QorUploader#", "#QorDownloader#", "#encDec", "#media"
// are the caller's). Never pass a token, a header value or a body.
void mediaLog(const std::string& line);

class MediaSession {
 public:
  static MediaSession& shared();

  // Sends the request; the answer (and the progress reports) arrive on the main queue.
  net::HttpHandle send(net::HttpRequest request, net::HttpCompletion completion);
  void cancel(net::HttpHandle handle);
  // Cancels every media request still running; each still answers once (cancelled).
  void cancelAll();
  std::size_t runningCount();

  // After the media server refused `usedToken`: done(true) at once (main queue) when a different
  // token is stored already; else the REST client's refresh, done with its outcome and error.
  static void renewToken(const std::string& usedToken, std::function<void(bool, std::optional<QorError>)> done);

 private:
  std::mutex mutex_;  // guards running_
  std::unordered_set<net::HttpHandle> running_;
};

}  // namespace quorvane::media
