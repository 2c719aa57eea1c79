/*
 * Renews the REST access token with one login shared by everyone who asks while it runs.
 * refreshToken puts each caller that has credentials into waiting_, and the caller that finds
 * running_ false sends the login through postLoginRequest. That function judges the answer, stores
 * the token and reports to finish, which clears running_ and hands the one outcome to the whole
 * list. renewAfterRefusal sits in front and skips the login when the stored token has changed
 * since the refused request. mutex_ covers the list and the flag and is released before a
 * completion runs.
 */
#include "account/token_refresh.h"

#include <nlohmann/json.hpp>

#include "account/rest_log.h"
#include "account/rest_token.h"
#include "account/rest_url.h"
#include "model/json_any.h"
#include "net/http_client.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_misc.h"

namespace quorvane::account {

namespace {

constexpr auto kLoginTimeout = std::chrono::seconds(60);

std::string loginUrl() { return QorDefaults::baseURL() + "login"; }

}  // namespace

TokenRefresh& TokenRefresh::shared() {
  static TokenRefresh* refresh = new TokenRefresh();  // lives for the process
  return *refresh;
}

void TokenRefresh::refreshToken(QorCompletion completion) {
  const std::string username = QorDefaults::myXmppUsername();
  const std::string password = username.empty() ? std::string() : QorDefaults::myXmppPassword();
  if (username.empty() || password.empty()) {
    ResultDict dict;
    dict.setMessage(kMissingCredentials);
    if (completion) completion(false, QorError::unexpected(kMissingCredentials, ErrorCode::UNEXPECTED), dict);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Joining the list and testing running_ share one lock, as do the swap and the clearing in
    // finish. A late caller is therefore either in the list that finish takes, or finds running_
    // false and starts its own login.
    waiting_.push_back(std::move(completion));
    if (running_) return;
    running_ = true;
  }
  // Without login key material the stored password travels as it is (inside verified TLS).
  const std::string sent = QorUtils::encryptLoginParamsData(password).value_or(password);
  nlohmann::ordered_json body = {{"username", username}, {"password", sent}};
  postLoginRequest(loginUrl(), body, [this](bool success, std::optional<QorError> error, ResultDict dict) {
    finish(success, std::move(error), dict);
  });
}

void TokenRefresh::finish(bool success, std::optional<QorError> error, const ResultDict& dict) {
  std::vector<QorCompletion> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(waiting_);
    running_ = false;
  }
  // Called outside the lock because a completion may call refreshToken, which locks the same
  // non-recursive mutex. running_ is already false, so such a call starts a new login.
  for (auto& completion : waiting) if (completion) completion(success, error, dict);
}

void TokenRefresh::renewAfterRefusal(const std::string& usedToken, std::function<void(bool)> done) {
  const std::string stored = QorDefaults::authtoken();
  // If the refused request carried token A and B is stored by now, the caller can retry with B. An
  // empty store counts as no token and leads to a login.
  if (!stored.empty() && stored != usedToken) {
    platform::DispatchQueue::main().async([done = std::move(done)] { done(true); });
    return;
  }
  refreshToken([done = std::move(done)](bool success, std::optional<QorError>, ResultDict) { done(success); });
}

void TokenRefresh::postLoginRequest(const std::string& url, const nlohmann::json& parameters,
                                    QorCompletion completion) {
  auto& main = platform::DispatchQueue::main();
  if (!isAcceptedRestUrl(url)) {
    restLog("login refused: base URL not accepted");
    main.async([completion = std::move(completion)] {
      ResultDict dict;
      dict.setMessage("Invalid Base url");
      if (completion) completion(false, QorError::invalid_base_url("Invalid Base url", ErrorCode::INVALID_BASE_URL), dict);
    });
    return;
  }
  net::HttpRequest request;
  request.method = net::HttpMethod::post;
  request.url = url;
  request.totalTimeout = kLoginTimeout;
  request.setBody(parameters.dump(2), "application/json");
  net::HttpClient::shared().send(std::move(request), main, [completion = std::move(completion)](net::HttpResult r) {
    const long status = r.response.status;
    restLog("POST login " + std::to_string(status));
    model::Json answer;
    try {
      answer = model::parseJson(r.response.body);
    } catch (const std::exception&) {
    }
    // A parse failure leaves answer null, so a 502 with an HTML page ends here just like a lost
    // connection: no error object and an empty dictionary.
    if (!answer.is_object()) {
      if (completion) completion(false, std::nullopt, ResultDict());
      return;
    }
    // Status and token must both be good: a 401 whose object carries a token still fails.
    const bool accepted = r.ok() && status >= 200 && status <= 299;
    const auto data = answer.find("data");
    const model::Json* token = nullptr;
    if (data != answer.end() && data->is_object()) {
      const auto t = data->find("token");
      if (t != data->end() && t->is_string() && !t->get_ref<const std::string&>().empty()) token = &*t;
    }
    if (!accepted || token == nullptr) {
      ResultDict dict;
      dict.setMessage("Data not available");
      if (completion) completion(false, QorError::data_not_available("Data not available", ErrorCode::DATA_NOT_AVAILABLE), dict);
      return;
    }
    storeRestToken(token->get<std::string>());
    if (completion) completion(true, std::nullopt, model::resultFromJson(answer));
  });
}

}  // namespace quorvane::account
