// The process's HTTP engine: libcurl's multi interface for every request (connections kept alive
// and reused per host, HTTP/2 where the server offers it), driven through its socket interface.
// A request is started on the sending thread itself when the engine is free at that moment (it is
// written to a kept-alive connection before send() returns), otherwise it is handed to the
// client's thread. The sockets are waited on (epoll) by the thread of the queue the answers go to
// while that queue has nothing else to run (platform/idle_watch.h), else by the client's thread:
// an answer wakes the thread that runs its completion, with no hand-off between threads, and a
// queue busy with a long block never holds the transfers up.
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
// - The client's thread blocks SIGPIPE for itself, a sending thread or an answer queue's thread
//   blocks it while it is in libcurl, and libcurl never raises signals.
// - libcurl is opened when the shared client is made, at the first request (net/curl_library.h).
//   When it cannot be used, every request answers HttpFailure::noNetwork with the reason.
// - One serial queue with a thread of its own at a time waits on the sockets: the queue of the
//   latest request sent, once the previous one has no answer still to come. A queue that refuses
//   (a host-pumped main queue, one watched by another client) is not asked again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/curl_library.h"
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
  using TimePoint = std::chrono::steady_clock::time_point;

  // Cancels what is still running (each answers cancelled) and ends the thread; later requests
  // answer cancelled at once. Any thread; waits for the thread unless called on it.
  void stop();
  void run();
  class QueueWatch;
  // The watch that counts the request sent for `queue` (moved there when the current one has no
  // answer to come), or none.
  std::shared_ptr<QueueWatch> watchFor(platform::DispatchQueue& queue);
  // A queue's thread takes over waiting on the sockets (true) or gives it back (false).
  void lend(QueueWatch& watch, bool lent);
  // On an idle answer queue's thread, the sockets readable: what the client's thread does then.
  void serviceOnQueue();
  // The members below run with engineMutex_ held.
  void start(std::unique_ptr<HttpTransfer> transfer);
  void takeCommands();
  void runDueTimers();
  void collectFinished();
  // Hands libcurl the sockets that are ready now.
  void serviceSockets();
  // Wakes the client's thread when libcurl now wants to be called before the thread would wake.
  void wakeIfDueEarlier();
  void wake();

  static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
  static int onTimer(CURLM* multi, long timeoutMs, void* self);

  // libcurl, opened when the client is made; null when it cannot be used, and then every request
  // answers noNetwork with the reason, the client has no thread and multi_ stays null.
  const CurlLibrary* const curl_;
  CURLM* multi_ = nullptr;
  int epoll_ = -1;        // libcurl's sockets
  int threadEpoll_ = -1;  // what the client's thread waits on: wakeFd_, and epoll_ unless lent
  int wakeFd_ = -1;       // an eventfd that wakes the client's thread
  std::atomic<std::uint64_t> nextHandle_{1};
  std::atomic<std::size_t> defaultMaxBody_{kDefaultMaxBodyBytes};

  // Held by whoever calls into libcurl (the client's thread, or a sending thread); taken before
  // mutex_ when both are needed. Guards multi_'s state, the members below and the transfers in
  // libcurl's hands.
  std::mutex engineMutex_;
  std::unordered_map<HttpHandle, std::unique_ptr<HttpTransfer>> active_;
  std::optional<TimePoint> due_;  // when libcurl wants its timers run (none: no timer)
  // When the client's thread wakes up by itself; TimePoint::min() while it is awake (it looks at
  // due_ again before it waits).
  TimePoint threadWakes_ = TimePoint::min();

  std::mutex mutex_;  // guards the two members below, and stopping_ (written under both locks)
  std::vector<std::unique_ptr<HttpTransfer>> toAdd_;  // sent, not yet given to libcurl
  std::vector<HttpHandle> toCancel_;
  bool stopping_ = false;

  // Taken before lendMutex_ and never inside a call of a watch: one change of watch at a time.
  std::mutex switchMutex_;
  std::mutex lendMutex_;  // guards the members below and each watch's lent flag
  std::shared_ptr<QueueWatch> watch_;
  std::vector<const platform::DispatchQueue*> refused_;
  int lentCount_ = 0;  // watches whose queue waits on the sockets (epoll_ out of threadEpoll_)
  bool watchStopped_ = false;

  std::mutex stopMutex_;  // one joiner at a time
  std::thread thread_;
};

}  // namespace quorvane::net
