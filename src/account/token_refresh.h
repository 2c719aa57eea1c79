// The access token's renewal: a REST "login" with the stored XMPP user name and the login record
// of the stored password, the token of its answer stored before anyone hears of it.
//
// One login at a time for the whole process: whoever needs a renewal while a login runs waits for
// that login's outcome, and a refusal of a token that a newer stored token has already replaced
// is answered at once without a login. Nothing blocks a thread while waiting.
//
// The login bypasses the REST client's data session (no token header, no retry): a failed login
// can never ask for another one. Time-out 60 s. Neither its body nor its answer is ever logged.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quorvane/result.h"

namespace quorvane::account {

class TokenRefresh {
 public:
  static constexpr const char* kMissingCredentials =
      "Invalid username and password. Call ChatManager.initiliaze() first";

  static TokenRefresh& shared();

  // Renews the token. Without a stored user name or password: at once, on the calling thread,
  // (false, unexpected kMissingCredentials 1000, {"message"}) and nothing is sent. Otherwise,
  // on the main queue, the outcome of the login (joining one that runs already): (true, none,
  // the whole answer) once the new token is stored; (false, ...) else.
  void refreshToken(QorCompletion completion);

  // After the server refused `usedToken`: done(true) at once when a different token is stored
  // already, else once a login stored a new one; done(false) when the login failed. On the main
  // queue, or at once on the calling thread when the credentials are missing.
  void renewAfterRefusal(const std::string& usedToken, std::function<void(bool)> done);

  // One POST of `parameters` (pretty-printed JSON, "Content-Type: application/json" only) to
  // `url`. Only a 2xx answer that is an object with the text "data.token" succeeds: the token is
  // stored, then (true, none, the whole answer). A refused URL gives invalid_base_url "Invalid
  // Base url" 795; an answer object without a token data_not_available "Data not available" 807;
  // a transport failure or a body that is no JSON object (false, none, {}). Main queue.
  static void postLoginRequest(const std::string& url, const nlohmann::json& parameters, QorCompletion completion);

 private:
  void finish(bool success, std::optional<QorError> error, const ResultDict& dict);

  std::mutex mutex_;  // guards the two below
  bool running_ = false;
  std::vector<QorCompletion> waiting_;
};

}  // namespace quorvane::account
