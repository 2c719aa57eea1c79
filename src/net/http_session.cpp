/*
 * Runs each request as a Call that can span several sends of the client. send() enters the call in
 * the map and start() sends an adapted copy; the answer reaches answered(), which finishes the
 * call or lets the retrier decide, and a yes leads back to start(). finish() takes the call out of
 * the map and runs the completion. State's mutex guards the map and each Call's own guards its
 * attempt; neither is taken here while the other is held.
 */
#include "net/http_session.h"

#include <mutex>
#include <unordered_map>

#include "platform/dispatch.h"

namespace quorvane::net {

// One request of the session across its attempts.
struct Call {
  HttpRequest original;
  platform::DispatchQueue* queue;
  HttpCompletion completion;
  std::mutex mutex;  // guards the three below
  HttpHandle current = 0;
  bool cancelled = false;
  int attempt = 0;
};

struct HttpSession::State : std::enable_shared_from_this<HttpSession::State> {
  Options options;
  HttpClient* client;
  std::mutex mutex;  // guards calls and nextHandle
  std::unordered_map<HttpHandle, std::shared_ptr<Call>> calls;
  HttpHandle nextHandle = 1;

  void start(HttpHandle id, const std::shared_ptr<Call>& call);
  void answered(HttpHandle id, const std::shared_ptr<Call>& call, HttpRequest sent, HttpResult result);
  void finish(HttpHandle id, const std::shared_ptr<Call>& call, HttpResult result);
};

namespace {

// Hands the answer on when the retrier's decide is dropped without being called.
struct Decision {
  std::function<void(bool)> apply;
  std::once_flag once;
  // apply holds no pointer back to the Decision, or the last copy of decide could never free it.
  ~Decision() { std::call_once(once, [this] { apply(false); }); }
};

}  // namespace

void HttpSession::State::start(HttpHandle id, const std::shared_ptr<Call>& call) {
  HttpRequest request = call->original;
  if (options.adapter) options.adapter(request);
  // Held until current is stored: cancel() takes the same lock, so it either sets cancelled before
  // the check below or finds the new handle to cancel. Without it a cancel in between would be
  // lost.
  std::unique_lock lock(call->mutex);
  if (call->cancelled) {
    lock.unlock();
    HttpResult r;
    r.failure = HttpFailure::cancelled;
    r.detail = "cancelled";
    call->queue->async([self = shared_from_this(), id, call, r]() mutable { self->finish(id, call, std::move(r)); });
    return;
  }
  // The client answers on the caller's queue; the sent request is kept for the retrier.
  auto sent = std::make_shared<HttpRequest>(request);
  sent->progress = nullptr;
  call->current = client->send(std::move(request), *call->queue,
                               [self = shared_from_this(), id, call, sent](HttpResult r) {
                                 self->answered(id, call, std::move(*sent), std::move(r));
                               });
}

void HttpSession::State::answered(HttpHandle id, const std::shared_ptr<Call>& call, HttpRequest sent,
                                  HttpResult result) {
  int attempt;
  bool cancelled;
  {
    std::lock_guard lock(call->mutex);
    attempt = call->attempt;
    cancelled = call->cancelled;
  }
  // With maxRetries 2, attempts 0 and 1 can be retried and the answer to attempt 2 is handed on,
  // so a call is sent three times at most.
  if (!options.retrier || cancelled || result.failure == HttpFailure::cancelled || attempt >= options.maxRetries) {
    finish(id, call, std::move(result));
    return;
  }
  auto decision = std::make_shared<Decision>();
  auto kept = std::make_shared<HttpResult>(result);
  // Can run much later and on another thread, so cancelled is read again, and the answer goes back
  // through the queue instead of being finished here.
  decision->apply = [self = shared_from_this(), id, call, kept](bool retry) {
    bool go = false;
    {
      std::lock_guard lock(call->mutex);
      if (call->cancelled) {
        kept->failure = HttpFailure::cancelled;
        kept->detail = "cancelled";
      } else if (retry && call->attempt < self->options.maxRetries) {
        ++call->attempt;
        go = true;
      }
    }
    if (go) self->start(id, call);
    else call->queue->async([self, id, call, kept] { self->finish(id, call, std::move(*kept)); });
  };
  Decide decide = [decision](bool retry) { std::call_once(decision->once, [&] { decision->apply(retry); }); };
  options.retrier(sent, result, attempt, std::move(decide));
}

void HttpSession::State::finish(HttpHandle id, const std::shared_ptr<Call>& call, HttpResult result) {
  {
    std::lock_guard lock(mutex);
    calls.erase(id);
  }
  // Runs with no lock held, so the completion may send or cancel on this session.
  auto completion = std::move(call->completion);
  if (completion) completion(std::move(result));
}

HttpSession::HttpSession(Options options, HttpClient& client) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->client = &client;
}

// Calls still running hold State themselves, so they answer after the session is gone; the client
// must outlive them.
HttpSession::~HttpSession() = default;

HttpHandle HttpSession::send(HttpRequest request, platform::DispatchQueue& queue, HttpCompletion completion) {
  auto call = std::make_shared<Call>();
  call->original = std::move(request);
  call->queue = &queue;
  call->completion = std::move(completion);
  HttpHandle id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextHandle++;
    state_->calls.emplace(id, call);
  }
  state_->start(id, call);
  return id;
}

void HttpSession::cancel(HttpHandle handle) {
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->calls.find(handle);
    if (it == state_->calls.end()) return;
    call = it->second;
  }
  HttpHandle current;
  {
    std::lock_guard lock(call->mutex);
    call->cancelled = true;
    current = call->current;
  }
  if (current) state_->client->cancel(current);
}

}  // namespace quorvane::net
