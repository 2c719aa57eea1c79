// A session: the requests of one user of the HTTP client (the REST client, media transfers) with
// its request adapter and retrier.
//
// - The adapter runs before every send, the first and each retry, on a fresh copy of the
//   caller's request (so a retry carries the headers of its own moment, e.g. a renewed
//   "Authorization"). The first runs on the caller's thread, a retry's on the thread that decided.
// - The retrier sees each answer (on the answer queue) with the attempt number (0 for the first)
//   and decides once through `decide(true)` for one more try or `decide(false)` to hand the answer
//   on; it may decide later from any thread (after renewing a token). Dropping `decide` without
//   calling it hands the answer on. At most maxRetries retries run per request, so no server can
//   make the library loop; a cancelled request never retries.
// - Handles are the session's own; cancel() works like HttpClient::cancel and the answer still
//   comes exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "net/http_client.h"

namespace quorvane::net {

class HttpSession {
 public:
  using Adapter = std::function<void(HttpRequest&)>;
  using Decide = std::function<void(bool retry)>;
  using Retrier = std::function<void(const HttpRequest&, const HttpResult&, int attempt, Decide decide)>;

  struct Options {
    Adapter adapter;
    Retrier retrier;
    int maxRetries = 2;
  };

  explicit HttpSession(Options options, HttpClient& client = HttpClient::shared());
  ~HttpSession();

  HttpHandle send(HttpRequest request, platform::DispatchQueue& queue, HttpCompletion completion);
  void cancel(HttpHandle handle);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::net
