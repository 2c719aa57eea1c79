#include "net/http_client.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/tls_trust.h"
#include "platform/blocked_signal.h"
#include "platform/dispatch.h"
#include "platform/exit_hook.h"
#include "platform/idle_watch.h"
#include "platform/thread_name.h"

namespace quorvane::net {
namespace {

// The longest the client's thread sleeps without a reason to wake. A sender wakes it only for a
// libcurl timer due before then, so the timers a request sets on a kept-alive connection (its
// connect and low-speed limits, seconds away) start it without waking the thread.
constexpr auto kIdleWait = std::chrono::seconds(1);
constexpr int kMaxEvents = 64;

}  // namespace

// The client's sockets lent to an answer queue's thread while the queue is idle.
class HttpClient::QueueWatch final : public platform::IdleWatch {
 public:
  QueueWatch(HttpClient& client, platform::DispatchQueue& queue) : client_(client), queue_(queue) {}
  int fd() const override { return client_.epoll_; }
  void ready() override { client_.serviceOnQueue(); }
  void watching(bool watching) override { client_.lend(*this, watching); }
  platform::DispatchQueue& queue() const { return queue_; }

  std::atomic<int> unanswered{0};  // requests sent for queue_ whose completion has not ended
  bool lent = false;               // guarded by the client's lendMutex_

 private:
  HttpClient& client_;
  platform::DispatchQueue& queue_;
};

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

HttpClient::HttpClient() : curl_(CurlLibrary::shared()) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  threadEpoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (int fd : {wakeFd_, epoll_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(threadEpoll_, EPOLL_CTL_ADD, fd, &ev);
  }
  if (!curl_) return;  // send() answers every request with the reason
  multi_ = curl_->multiInit();
  curl_->multiSetopt<CURLMOPT_PIPELINING>(multi_, CURLPIPE_MULTIPLEX);
  curl_->multiSetopt<CURLMOPT_SOCKETFUNCTION>(multi_, &HttpClient::onSocket);
  curl_->multiSetopt<CURLMOPT_SOCKETDATA>(multi_, this);
  curl_->multiSetopt<CURLMOPT_TIMERFUNCTION>(multi_, &HttpClient::onTimer);
  curl_->multiSetopt<CURLMOPT_TIMERDATA>(multi_, this);
  thread_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
  stop();
  if (multi_) curl_->multiCleanup(multi_);
  ::close(wakeFd_);
  ::close(threadEpoll_);
  ::close(epoll_);
}

void HttpClient::stop() {
  // The answer queue gives the sockets back first: its thread takes the engine lock when it
  // services them.
  {
    std::lock_guard change(switchMutex_);
    std::shared_ptr<QueueWatch> watch;
    {
      std::lock_guard lock(lendMutex_);
      watchStopped_ = true;
      watch = std::move(watch_);
    }
    if (watch) {
      platform::IdleWatch::stopWatching(watch->queue(), watch.get());
      lend(*watch, false);
    }
  }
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
  if (!curl_) {
    HttpTransfer(handle, std::move(request), queue, std::move(completion), 0)
        .fail(HttpFailure::noNetwork, CurlLibrary::failureReason());
    return handle;
  }
  if (auto watch = watchFor(queue)) {
    // Counted until the completion has run (or is dropped unrun), so the watch moves to another
    // queue only when no answer is still to come here.
    struct Unanswered {
      std::shared_ptr<QueueWatch> watch;
      ~Unanswered() {
        if (watch) watch->unanswered.fetch_sub(1);
      }
    };
    auto counted = std::make_shared<Unanswered>();
    watch->unanswered.fetch_add(1);
    counted->watch = std::move(watch);
    completion = [counted = std::move(counted), inner = std::move(completion)](HttpResult result) {
      inner(std::move(result));
    };
  }
  auto transfer = std::make_unique<HttpTransfer>(handle, std::move(request), queue, std::move(completion),
                                                 defaultMaxBody_.load());
  if (!transfer->prepare(*curl_, TlsTrust::caFile())) return handle;  // answered already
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

std::shared_ptr<HttpClient::QueueWatch> HttpClient::watchFor(platform::DispatchQueue& queue) {
  {
    std::lock_guard lock(lendMutex_);
    if (watch_ && &watch_->queue() == &queue) return watch_;
    if (watchStopped_ || (watch_ && watch_->unanswered.load() > 0) ||
        std::find(refused_.begin(), refused_.end(), &queue) != refused_.end())
      return nullptr;
  }
  std::lock_guard change(switchMutex_);
  std::shared_ptr<QueueWatch> old;
  {
    std::lock_guard lock(lendMutex_);
    if (watch_ && &watch_->queue() == &queue) return watch_;  // another sender moved it meanwhile
    if (watchStopped_ || (watch_ && watch_->unanswered.load() > 0)) return nullptr;
    old = watch_;
  }
  auto watch = std::make_shared<QueueWatch>(*this, queue);
  if (!platform::IdleWatch::watchWhileIdle(queue, watch)) {
    std::lock_guard lock(lendMutex_);
    refused_.push_back(&queue);
    return nullptr;
  }
  if (old) {
    platform::IdleWatch::stopWatching(old->queue(), old.get());
    lend(*old, false);
  }
  std::lock_guard lock(lendMutex_);
  watch_ = watch;
  return watch;
}

void HttpClient::lend(QueueWatch& watch, bool lent) {
  std::lock_guard lock(lendMutex_);
  if (watch.lent == lent) return;
  watch.lent = lent;
  if (lent && lentCount_++ == 0) {
    ::epoll_ctl(threadEpoll_, EPOLL_CTL_DEL, epoll_, nullptr);
  } else if (!lent && --lentCount_ == 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = epoll_;
    ::epoll_ctl(threadEpoll_, EPOLL_CTL_ADD, epoll_, &ev);  // readable already: the thread wakes
  }
}

void HttpClient::serviceOnQueue() {
  std::lock_guard engine(engineMutex_);
  if (stopping_) return;
  platform::BlockedSignal noPipeSignal(SIGPIPE);
  takeCommands();
  serviceSockets();
  runDueTimers();
  collectFinished();
  wakeIfDueEarlier();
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
  if (curl_->multiAddHandle(multi_, transfer->easy()) != CURLM_OK) {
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
    curl_->multiRemoveHandle(multi_, it->second->easy());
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
    curl_->multiSocketAction(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  }
}

void HttpClient::collectFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_->multiInfoRead(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    HttpTransfer* transfer = nullptr;
    curl_->easyGetinfo<CURLINFO_PRIVATE>(msg->easy_handle, &transfer);
    const CURLcode code = msg->data.result;
    curl_->multiRemoveHandle(multi_, msg->easy_handle);
    if (!transfer) continue;
    transfer->finish(code);
    active_.erase(transfer->handle());
  }
}

void HttpClient::serviceSockets() {
  epoll_event events[kMaxEvents];
  const int n = ::epoll_wait(epoll_, events, kMaxEvents, 0);
  for (int i = 0; i < n; ++i) {
    int flags = 0;
    if (events[i].events & (EPOLLIN | EPOLLHUP)) flags |= CURL_CSELECT_IN;
    if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
    if (events[i].events & EPOLLERR) flags |= CURL_CSELECT_ERR;
    int running = 0;
    curl_->multiSocketAction(multi_, events[i].data.fd, flags, &running);
  }
}

void HttpClient::run() {
  // A peer closing a connection must never end the host with SIGPIPE: block it on this thread
  // (libcurl also writes with MSG_NOSIGNAL); the host's own handling stays untouched.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  platform::nameThisThread("qor-http");

  epoll_event events[2];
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
    const int n = ::epoll_wait(threadEpoll_, events, 2, static_cast<int>(waitMs.count()));
    engine.lock();
    threadWakes_ = TimePoint::min();

    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == wakeFd_) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
      } else {
        serviceSockets();  // nothing left when an answer queue's thread came first
      }
    }
  }
  // Stopping: everything still queued or running answers cancelled.
  {
    std::lock_guard lock(mutex_);
    for (auto& t : toAdd_) t->fail(HttpFailure::cancelled, "client stopped");
    toAdd_.clear();
  }
  for (auto& [h, t] : active_) {
    curl_->multiRemoveHandle(multi_, t->easy());
    t->fail(HttpFailure::cancelled, "client stopped");
  }
  active_.clear();
}

}  // namespace quorvane::net
