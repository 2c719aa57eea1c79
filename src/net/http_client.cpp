#include "net/http_client.h"

#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>

#include "net/tls_trust.h"

namespace quorvane::net {
namespace {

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
    // OpenSSL frees its state in an exit handler of its own; a transfer still running on the
    // client's thread would then use freed state. Ours is registered after OpenSSL's, so it runs
    // first and stops the thread (what is still running answers cancelled).
    OPENSSL_init_ssl(0, nullptr);
    std::atexit([] { client->stop(); });
  });
  return *client;
}

HttpClient::HttpClient() {
  ensureCurlGlobal();
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  thread_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
  stop();
  curl_multi_cleanup(multi_);
}

void HttpClient::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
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
  curl_multi_wakeup(multi_);
  return handle;
}

void HttpClient::cancel(HttpHandle handle) {
  {
    std::lock_guard lock(mutex_);
    toCancel_.push_back(handle);
  }
  curl_multi_wakeup(multi_);
}

void HttpClient::takeCommands() {
  std::vector<std::unique_ptr<HttpTransfer>> adds;
  std::vector<HttpHandle> cancels;
  {
    std::lock_guard lock(mutex_);
    adds.swap(toAdd_);
    cancels.swap(toCancel_);
  }
  for (auto& t : adds) {
    if (curl_multi_add_handle(multi_, t->easy()) != CURLM_OK) {
      t->fail(HttpFailure::invalidRequest, "transfer cannot start");
      continue;
    }
    active_.emplace(t->handle(), std::move(t));
  }
  for (HttpHandle h : cancels) {
    auto it = active_.find(h);
    if (it == active_.end()) continue;  // answered already
    curl_multi_remove_handle(multi_, it->second->easy());
    it->second->fail(HttpFailure::cancelled, "cancelled");
    active_.erase(it);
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

  for (;;) {
    bool stop;
    {
      std::lock_guard lock(mutex_);
      stop = stopping_;
    }
    if (stop) break;
    takeCommands();
    int running = 0;
    curl_multi_perform(multi_, &running);
    collectFinished();
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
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
