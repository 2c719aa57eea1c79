#include "net/http_client.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "net/tls_trust.h"
#include "platform/blocked_signal.h"
#include "platform/exit_hook.h"

namespace quorvane::net {
namespace {

// The longest the client's thread sleeps without a reason to wake. A sender wakes it only for a
// libcurl timer due before then, so the timers a request sets on a kept-alive connection (its
// connect and low-speed limits, seconds away) start it without waking the thread.
constexpr auto kIdleWait = std::chrono::seconds(1);
constexpr int kMaxEvents = 64;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensureCurlGlobal() {
  static CurlGlobal once;
  (void)once;
}

}  // namespace

HttpClient& HttpClient::shared() {
  static HttpClient* client = nullptr;  // lives for the process; its thread stops at exit
  static std::once_flag once;
  std::call_once(once, [] {
    client = new HttpClient();
    // A transfer still running on the client's thread after OpenSSL's clean-up would use freed
    // state: the thread stops first (what is still running answers cancelled).
    platform::runAtExitBeforeOpenSsl([] { client->stop(); });
  });
  return *client;
}

HttpClient::HttpClient() {
  ensureCurlGlobal();
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wakeFd_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &HttpClient::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &HttpClient::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  thread_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
  stop();
  curl_multi_cleanup(multi_);
  ::close(wakeFd_);
  ::close(epoll_);
}

void HttpClient::stop() {
  {
    std::lock_guard engine(engineMutex_);
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  std::lock_guard lock(stopMutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

HttpHandle HttpClient::send(HttpRequest request, platform::DispatchQueue& queue, HttpCompletion completion) {
  const HttpHandle handle = nextHandle_.fetch_add(1);
  auto transfer = std::make_unique<HttpTransfer>(handle, std::move(request), queue, std::move(completion),
                                                 defaultMaxBody_.load());
  if (!transfer->prepare(TlsTrust::caFile())) return handle;  // answered already
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      transfer->fail(HttpFailure::cancelled, "client stopped");
      return handle;
    }
    toAdd_.push_back(std::move(transfer));
  }
  // Start it here when no other thread is in libcurl (what was handed over before goes first);
  // otherwise the client's thread takes it.
  std::unique_lock engine(engineMutex_, std::try_to_lock);
  if (!engine.owns_lock()) {
    wake();
    return handle;
  }
  if (stopping_) return handle;  // the client's thread answers it as it stops
  platform::BlockedSignal noPipeSignal(SIGPIPE);
  takeCommands();
  runDueTimers();
  collectFinished();
  wakeIfDueEarlier();
  return handle;
}

void HttpClient::cancel(HttpHandle handle) {
  {
    std::lock_guard lock(mutex_);
    toCancel_.push_back(handle);
  }
  wake();
}

int HttpClient::onSocket(CURL*, curl_socket_t socket, int what, void* selfPtr, void*) {
  auto* self = static_cast<HttpClient*>(selfPtr);
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(self->epoll_, EPOLL_CTL_DEL, socket, nullptr);  // fails harmlessly when already closed
    return 0;
  }
  epoll_event ev{};
  ev.data.fd = socket;
  if (what & CURL_POLL_IN) ev.events |= EPOLLIN;
  if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
  if (::epoll_ctl(self->epoll_, EPOLL_CTL_MOD, socket, &ev) != 0 && errno == ENOENT)
    ::epoll_ctl(self->epoll_, EPOLL_CTL_ADD, socket, &ev);
  return 0;
}

int HttpClient::onTimer(CURLM*, long timeoutMs, void* selfPtr) {
  auto* self = static_cast<HttpClient*>(selfPtr);
  if (timeoutMs < 0) self->due_.reset();
  else self->due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return 0;
}

void HttpClient::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);  // a full counter is awake anyway
}

void HttpClient::wakeIfDueEarlier() {
  if (due_ && *due_ < threadWakes_) wake();
}

void HttpClient::start(std::unique_ptr<HttpTransfer> transfer) {
  if (curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) {
    transfer->fail(HttpFailure::invalidRequest, "transfer cannot start");
    return;
  }
  active_.emplace(transfer->handle(), std::move(transfer));
}

void HttpClient::takeCommands() {
  std::vector<std::unique_ptr<HttpTransfer>> adds;
  std::vector<HttpHandle> cancels;
  {
    std::lock_guard lock(mutex_);
    adds.swap(toAdd_);
    cancels.swap(toCancel_);
  }
  for (auto& t : adds) start(std::move(t));
  for (HttpHandle h : cancels) {
    auto it = active_.find(h);
    if (it == active_.end()) continue;  // answered already
    curl_multi_remove_handle(multi_, it->second->easy());
    it->second->fail(HttpFailure::cancelled, "cancelled");
    active_.erase(it);
  }
}

void HttpClient::runDueTimers() {
  // libcurl's timer is one-shot: it sets it again from inside the call when it still wants one.
  // The bound keeps a timer that is always due at once from holding the thread.
  for (int i = 0; i < 8 && due_ && *due_ <= std::chrono::steady_clock::now(); ++i) {
    due_.reset();
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  }
}

void HttpClient::collectFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    HttpTransfer* transfer = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &transfer);
    const CURLcode code = msg->data.result;
    curl_multi_remove_handle(multi_, msg->easy_handle);
    if (!transfer) continue;
    transfer->finish(code);
    active_.erase(transfer->handle());
  }
}

void HttpClient::run() {
  // A peer closing a connection must never end the host with SIGPIPE: block it on this thread
  // (libcurl also writes with MSG_NOSIGNAL); the host's own handling stays untouched.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  epoll_event events[kMaxEvents];
  std::unique_lock engine(engineMutex_);
  while (!stopping_) {
    takeCommands();
    runDueTimers();
    collectFinished();

    const auto now = std::chrono::steady_clock::now();
    auto wakeAt = now + kIdleWait;
    if (due_ && *due_ < wakeAt) wakeAt = *due_;
    threadWakes_ = wakeAt;
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(std::max(wakeAt - now, std::chrono::nanoseconds(0)));
    engine.unlock();
    const int n = ::epoll_wait(epoll_, events, kMaxEvents, static_cast<int>(waitMs.count()));
    engine.lock();
    threadWakes_ = TimePoint::min();

    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
        continue;
      }
      int flags = 0;
      if (events[i].events & (EPOLLIN | EPOLLHUP)) flags |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
      if (events[i].events & EPOLLERR) flags |= CURL_CSELECT_ERR;
      int running = 0;
      curl_multi_socket_action(multi_, fd, flags, &running);
    }
  }
  // Stopping: everything still queued or running answers cancelled.
  {
    std::lock_guard lock(mutex_);
    for (auto& t : toAdd_) t->fail(HttpFailure::cancelled, "client stopped");
    toAdd_.clear();
  }
  for (auto& [h, t] : active_) {
    curl_multi_remove_handle(multi_, t->easy());
    t->fail(HttpFailure::cancelled, "client stopped");
  }
  active_.clear();
}

}  // namespace quorvane::net
