// The process's HTTP engine: one library-owned thread drives libcurl's multi interface for every
// request (connections kept alive and reused per host, HTTP/2 where the server offers it).
//
//   auto h = HttpClient::shared().send(request, DispatchQueue::serial("myQueue"),
//                                      [](HttpResult r) { ... });
//   HttpClient::shared().cancel(h);   // any thread, any time
//
// - Every request answers exactly once, on the queue the caller names (use a serial queue: the
//   progress reports and then the answer arrive in order there). A request cancelled before it
//   ends answers HttpFailure::cancelled; one that already ended keeps its answer.
// - TLS as tls_trust.h says: always verified, system store plus the webCAFile setting (read when
//   the request is sent); plain http:// only to loopback hosts; redirects only to https://.
// - In-memory bodies are capped (setDefaultMaxBodyBytes, or the request's own maxBodyBytes);
//   downloads with a destination go to disk whatever their size.
// - Debug lines ("#http") show method, host, path and status only: never header values, query
//   strings or bodies.
// - The client's thread blocks SIGPIPE for itself and libcurl never raises signals.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/http_request.h"
#include "net/http_response.h"
#include "net/http_transfer.h"

namespace quorvane::platform {
class DispatchQueue;
}

namespace quorvane::net {

class HttpClient {
 public:
  static constexpr std::size_t kDefaultMaxBodyBytes = 32 * 1024 * 1024;

  // The process-wide client. Its thread lives until the process exits: an exit handler, run
  // before OpenSSL frees its state, stops it and what is still running answers cancelled.
  static HttpClient& shared();

  HttpClient();
  // Cancels what is still running (each answers cancelled) and stops the thread.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpHandle send(HttpRequest request, platform::DispatchQueue& queue, HttpCompletion completion);
  // Safe from any thread; a handle that already answered (or was never given) is ignored.
  void cancel(HttpHandle handle);

  void setDefaultMaxBodyBytes(std::size_t bytes) { defaultMaxBody_.store(bytes); }
  std::size_t defaultMaxBodyBytes() const { return defaultMaxBody_.load(); }

 private:
  // Cancels what is still running (each answers cancelled) and ends the thread; later requests
  // answer cancelled at once. Any thread; waits for the thread unless called on it.
  void stop();
  void run();
  void takeCommands();
  void collectFinished();

  CURLM* multi_ = nullptr;
  std::atomic<std::uint64_t> nextHandle_{1};
  std::atomic<std::size_t> defaultMaxBody_{kDefaultMaxBodyBytes};

  std::mutex mutex_;  // guards the three members below
  std::vector<std::unique_ptr<HttpTransfer>> toAdd_;
  std::vector<HttpHandle> toCancel_;
  bool stopping_ = false;

  // The client thread's own: transfers handed to libcurl.
  std::unordered_map<HttpHandle, std::unique_ptr<HttpTransfer>> active_;
  std::mutex stopMutex_;  // one joiner at a time
  std::thread thread_;
};

}  // namespace quorvane::net
