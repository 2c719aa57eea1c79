/*
 * Sends the REST requests and turns their answers into outcomes for the caller's completion. Apart
 * from the profile upload, which talks to HttpClient itself, the requests built here pass through
 * send() and one session, whose adapter adds the stored token and whose retrier renews it after an
 * HTTP 401. Answers come back on the main queue, where a handler chosen by the method reads them;
 * the general request and the upload also resend when the handler asks for a renewal. A RestCall
 * stays with a call through its attempts, so session and handlers draw on the same count of
 * renewal rounds.
 */
#include "account/request_manager.h"

#include <filesystem>

#include "account/push_message_reader.h"
#include "account/rest_log.h"
#include "account/rest_url.h"
#include "account/token_refresh.h"
#include "model/json_any.h"
#include "net/http_client.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_utils_files.h"
#include "quorvane/qor_utils_jid.h"

namespace quorvane::account {

// One call of the client across its attempts: the token each attempt carried and the renewal
// rounds spent. Touched by the adapter (any thread) and the retrier and handlers (main queue).
struct RestCall {
  std::mutex mutex;  // guards the three below
  std::string usedToken;
  // Spent by the retrier and by renewThen() alike, so a call that used some rounds inside the
  // session has fewer left for refusals found by its handler.
  int rounds = 0;
  bool renewalFailed = false;

  // Takes one round; false when all are spent.
  bool takeRound() {
    // Test and increment share one lock, so two threads cannot both take the last round.
    std::lock_guard lock(mutex);
    if (rounds >= RequestManager::kRenewalRounds) return false;
    ++rounds;
    return true;
  }
  std::string token() {
    std::lock_guard lock(mutex);
    return usedToken;
  }
  void setRenewalFailed() {
    std::lock_guard lock(mutex);
    renewalFailed = true;
  }
  bool hasRenewalFailed() {
    std::lock_guard lock(mutex);
    return renewalFailed;
  }
};

// Holds all that postAttempt() needs to issue the request again. The handlers own it jointly, and
// its RestCall stays the same over the attempts, so resending does not refill the rounds.
struct PostCall {
  std::string url;
  Headers headers;
  net::HttpMethod method;
  std::optional<model::Json> parameters;
  std::optional<PushServerType> pushServerType;
  QorCompletion completion;
  bool registration = false;
  std::shared_ptr<RestCall> call = std::make_shared<RestCall>();
};

struct UploadCall {
  std::string url;
  std::filesystem::path file;
  std::string toUser;
  QorCompletion completion;
  std::shared_ptr<RestCall> call = std::make_shared<RestCall>();
};

namespace {

std::shared_ptr<RestCall> callOf(const net::HttpRequest& request) {
  if (const auto* call = std::any_cast<std::shared_ptr<RestCall>>(&request.context)) return *call;
  return nullptr;
}

// Cuts base URL and query from a URL for the log, so parameter values such as a search name stay
// out of it. With base "b/" and "b/chat/recent?page=1" the question mark is at 13, so 13 - 2 = 11
// characters from position 2 give "chat/recent".
std::string pathOf(const std::string& url) {
  const auto base = QorDefaults::baseURL();
  if (!base.empty() && url.rfind(base, 0) == 0) return url.substr(base.size(), url.find('?') == std::string::npos ? std::string::npos : url.find('?') - base.size());
  return "(other URL)";
}

void complete(const QorCompletion& completion, RestOutcome outcome) {
  if (completion) completion(outcome.success, std::move(outcome.error), std::move(outcome.dict));
}

void completeInvalidAuthToken(const QorCompletion& completion) {
  complete(completion, RestOutcome::failure(QorError::invalid_auth_token("Invalid Authtoken", ErrorCode::INVALID_AUTH_TOKEN)));
}

// After a refusal of the call's token: renews it and resends, or ends the call once (807 when a
// renewal failed, 794 when the rounds are spent).
void renewThen(const std::shared_ptr<RestCall>& call, const QorCompletion& completion, std::function<void()> resend) {
  // Asked first: if the retrier's renewal has already failed, the refusal that follows must not
  // start another one or be reported as spent rounds.
  if (call->hasRenewalFailed()) {
    complete(completion, RestOutcome::failure(dataNotAvailable()));
    return;
  }
  if (!call->takeRound()) {
    completeInvalidAuthToken(completion);
    return;
  }
  TokenRefresh::shared().renewAfterRefusal(call->token(), [call, completion, resend = std::move(resend)](bool renewed) {
    if (renewed) {
      resend();
    } else {
      call->setRenewalFailed();
      complete(completion, RestOutcome::failure(dataNotAvailable()));
    }
  });
}

net::HttpSession::Options sessionOptions() {
  net::HttpSession::Options options;
  options.maxRetries = RequestManager::kRenewalRounds;
  options.adapter = [](net::HttpRequest& request) {
    // Read at each run, so a retry picks up a token stored since the last attempt. With none
    // stored, an Authorization header set by the caller stays as it is.
    const std::string token = QorDefaults::authtoken();
    if (!token.empty()) request.setHeader("Authorization", token);
    request.setHeader("content-type", "application/json");
    if (auto call = callOf(request)) {
      std::lock_guard lock(call->mutex);
      // Records the very value put in the header; reading the setting again here could give a
      // newer token than the one the server refuses.
      call->usedToken = token;
    }
  };
  options.retrier = [](const net::HttpRequest& sent, const net::HttpResult& result, int,
                       net::HttpSession::Decide decide) {
    auto call = callOf(sent);
    // takeRound() must stay last: the short-circuit keeps network failures, other statuses and
    // requests without a RestCall from using up a round.
    if (result.failure != net::HttpFailure::http || result.response.status != 401 || !call || !call->takeRound()) {
      decide(false);
      return;
    }
    TokenRefresh::shared().renewAfterRefusal(call->token(), [call, decide = std::move(decide)](bool renewed) {
      // Set before decide(false), as the 401 then goes on to the handler, and renewThen() reads
      // the flag there.
      if (!renewed) call->setRenewalFailed();
      decide(renewed);
    });
  };
  return options;
}

}  // namespace

void completeInvalidBaseUrl(QorCompletion completion) {
  // Queued even when the caller is on the main queue, so the completion does not run inside the
  // call that was refused.
  platform::DispatchQueue::main().async([completion = std::move(completion)] {
    complete(completion, RestOutcome::failure(QorError::invalid_base_url("Invalid Base url", ErrorCode::INVALID_BASE_URL)));
  });
}

RequestManager& RequestManager::shared() {
  static RequestManager* manager = new RequestManager();  // lives for the process
  return *manager;
}

RequestManager::RequestManager() : session_(sessionOptions()) {}

// Sends one request through the session, with the answer handed to handler on the main queue.
// False means that the URL was refused: the completion is then already queued and handler never
// runs, so a caller must not complete again. handle is written only on true.
bool RequestManager::send(const std::string& url, const Headers& headers, net::HttpMethod method,
                          const std::optional<model::Json>& parameters, const std::shared_ptr<RestCall>& call,
                          const QorCompletion& completion, Handler handler, net::HttpHandle* handle) {
  if (!isAcceptedRestUrl(url)) {
    restLog(std::string(net::methodName(method)) + " refused: base URL not accepted");
    completeInvalidBaseUrl(completion);
    return false;
  }
  net::HttpRequest request;
  request.method = method;
  request.url = url;
  for (const auto& [name, value] : headers) request.setHeader(name, value);
  if (parameters) request.setBody(model::dumpJson(*parameters), "application/json");
  // The adapter and the retrier find the RestCall through this; without it no token would be
  // recorded and a 401 would not be retried.
  request.context = call;
  const std::string line = std::string(net::methodName(method)) + " " + pathOf(url);
  const auto h = session_.send(std::move(request), platform::DispatchQueue::main(),
                               [line, handler = std::move(handler)](net::HttpResult result) {
                                 restLog(line + " " + std::to_string(result.response.status));
                                 handler(RestAnswer::from(result));
                               });
  if (handle) *handle = h;
  return true;
}

// ---- the general request ----

void RequestManager::performPostRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                        const std::optional<model::Json>& parameters,
                                        std::optional<PushServerType> pushServerType, QorCompletion completion,
                                        bool registration) {
  auto post = std::make_shared<PostCall>();
  post->url = url;
  post->headers = headers;
  post->method = method;
  post->parameters = parameters;
  post->pushServerType = pushServerType;
  post->completion = std::move(completion);
  post->registration = registration;
  postAttempt(post);
}

void RequestManager::postAttempt(const std::shared_ptr<PostCall>& post) {
  // The handler keeps a bare this, so the manager must outlive its requests, as the shared()
  // instance does.
  send(post->url, post->headers, post->method, post->parameters, post->call, post->completion,
       [this, post](const RestAnswer& answer) {
         std::optional<RegistrationAnswer> registration;
         // Left empty for ordinary requests, which is how handlePostAnswer() can tell a
         // registration.
         if (post->registration) registration = RegistrationAnswer{post->pushServerType};
         RestOutcome outcome = handlePostAnswer(answer, registration);
         if (outcome.kind != RestOutcome::Kind::renew) {
           complete(post->completion, std::move(outcome));
           return;
         }
         // An HTTP 401 reaches here only once the retrier stopped: its renewal failed, or the
         // rounds are spent. An envelope 401 re-issues the request after a renewal.
         renewThen(post->call, post->completion, [this, post] { postAttempt(post); });
       });
}

// ---- the variants ----

void RequestManager::sendVariant(const std::string& url, const Headers& headers, net::HttpMethod method,
                                 const std::optional<model::Json>& parameters, QorCompletion completion,
                                 RestOutcome (*handler)(const RestAnswer&)) {
  // Held by pointer because send() needs the completion by reference while the handler also keeps
  // it; moving it into the handler could leave send() an empty one for its refusal.
  auto shared = std::make_shared<QorCompletion>(std::move(completion));
  // No renewThen() here: an HTTP 401 is retried by the session, but the handler's outcome is final
  // whatever its kind. The fresh RestCall gives each call its own rounds.
  send(url, headers, method, parameters, std::make_shared<RestCall>(), *shared,
       [shared, handler](const RestAnswer& answer) { complete(*shared, handler(answer)); });
}

void RequestManager::performDeleteRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                          const std::optional<model::Json>& parameters, QorCompletion completion) {
  // This variant and the five after it differ in the answer handler alone.
  sendVariant(url, headers, method, parameters, std::move(completion), handleDeletionAnswer);
}

void RequestManager::performContactSyncRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                               const std::optional<model::Json>& parameters, QorCompletion completion) {
  sendVariant(url, headers, method, parameters, std::move(completion), handleContactSyncAnswer);
}

void RequestManager::performFeedbackRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                            const std::optional<model::Json>& parameters, QorCompletion completion) {
  sendVariant(url, headers, method, parameters, std::move(completion), handleFailedResponseAnswer);
}

void RequestManager::performReportRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                          const std::optional<model::Json>& parameters, QorCompletion completion) {
  sendVariant(url, headers, method, parameters, std::move(completion), handleFailedResponseAnswer);
}

void RequestManager::performDeleteAccountRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                                 const std::optional<model::Json>& parameters,
                                                 QorCompletion completion) {
  sendVariant(url, headers, method, parameters, std::move(completion), handleFailedResponseAnswer);
}

void RequestManager::performPushPostRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                            const std::optional<model::Json>& parameters, QorCompletion completion) {
  sendVariant(url, headers, method, parameters, std::move(completion), handlePushAnswer);
}

// ---- the user list ----

void RequestManager::performUserListRequest(const model::Json& parameters, const Headers& headers,
                                            QorCompletion completion) {
  {
    std::lock_guard lock(searchMutex_);
    // A new search replaces the running one. The handle is not cleared when an answer arrives, so
    // this may name a request that has already finished.
    if (searchRequest_) session_.cancel(*searchRequest_);
    searchRequest_.reset();
  }
  const auto textOf = [&](const char* key) -> std::optional<std::string> {
    const auto it = parameters.find(key);
    if (it != parameters.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  const auto numberOf = [&](const char* key) -> std::string {
    const auto it = parameters.find(key);
    return it != parameters.end() && it->is_number_integer() ? std::to_string(it->get<std::int64_t>()) : "0";
  };
  std::vector<QueryItem> items{{"metadataKey", textOf("metadataKey")},
                               {"page", numberOf("page")},
                               {"size", numberOf("size")},
                               {"name", textOf("name")}};
  if (const auto values = parameters.find("metadataValues"); values != parameters.end() && values->is_array()) {
    // All or nothing: ["a", "b"] adds two items under the same key, while ["a", 3] adds none.
    bool allTexts = true;
    for (const auto& v : *values) allTexts = allTexts && v.is_string();
    if (allTexts)
      for (const auto& v : *values) items.push_back({"metadataValues", v.get<std::string>()});
  }
  std::int64_t page = 0;
  if (const auto it = parameters.find("page"); it != parameters.end() && it->is_number_integer()) page = it->get<std::int64_t>();
  const std::string url = withQuery(QorDefaults::baseURL() + "contacts/userList", items);
  auto shared = std::make_shared<QorCompletion>(std::move(completion));
  net::HttpHandle handle = 0;
  // Held across send() so that the handle is stored before another search can look for it. A
  // refused URL completes through the queue, so its completion does not run under this lock.
  std::lock_guard lock(searchMutex_);
  if (send(url, headers, net::HttpMethod::get, std::nullopt, std::make_shared<RestCall>(), *shared,
           [shared, page](const RestAnswer& answer) {
             RestOutcome outcome = handleUserListAnswer(answer, page);
             // A superseded search ends here without calling its completion, so a caller must not
             // wait for one outcome per search.
             if (outcome.kind == RestOutcome::Kind::superseded) return;
             complete(*shared, std::move(outcome));
           },
           &handle))
    searchRequest_ = handle;
}

// ---- the profile-image upload ----

void RequestManager::uploadProfileImage(const std::string& fileUrl, QorCompletion completion) {
  auto fail = [&](QorError error) {
    platform::DispatchQueue::main().async([completion, error = std::move(error)] { complete(completion, RestOutcome::failure(error)); });
  };
  // An empty fileUrl passes this test and ends at the file check below, so it is reported as an
  // invalid file even with no domain set.
  if (!fileUrl.empty() && QorDefaults::xmppDomain().empty()) {
    fail(QorError::invalid_xmpp_name("InvalidXmppDomainName", ErrorCode::INVALID_XMPP_NAME));
    return;
  }
  std::string path = fileUrl;
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  std::error_code ec;
  // With ec the check does not throw: a missing path, a directory or an access error all count as
  // not a file.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
    fail(QorError::unexpected("Invalid file URL", ErrorCode::INVALID_DATA));
    return;
  }
  auto upload = std::make_shared<UploadCall>();
  upload->url = QorDefaults::baseURL() + "media/";
  upload->file = path;
  try {
    upload->toUser = QorUtils::getIdFromJid(QorDefaults::myJid());
  } catch (const std::exception&) {
  }
  upload->completion = std::move(completion);
  if (!isAcceptedRestUrl(upload->url)) {
    completeInvalidBaseUrl(upload->completion);
    return;
  }
  if (QorDefaults::authtoken().empty()) {
    fail(QorError::invalid_auth_token("Invalid Authtoken", ErrorCode::INVALID_AUTH_TOKEN));
    return;
  }
  sendUpload(upload);
}

// Makes one upload attempt, rebuilding request and form each time. It uses HttpClient directly, so
// neither the session's adapter nor its retrier takes part: the token is set and recorded by hand,
// and a refusal has to come out of handleUploadAnswer() as renew.
void RequestManager::sendUpload(const std::shared_ptr<UploadCall>& upload) {
  const std::string token = QorDefaults::authtoken();
  {
    std::lock_guard lock(upload->call->mutex);
    upload->call->usedToken = token;
  }
  net::HttpRequest request;
  request.method = net::HttpMethod::post;
  request.url = upload->url;
  request.setHeader("Authorization", token);
  request.addField("type", "profile");
  request.addField("toUser", upload->toUser);
  request.addField("messageId", "");
  request.addFile("file", upload->file, upload->file.filename().string(), QorUtils::mimeType(upload->file));
  net::HttpClient::shared().send(std::move(request), platform::DispatchQueue::main(), [this, upload](net::HttpResult r) {
    restLog("POST media/ (profile) " + std::to_string(r.response.status));
    RestOutcome outcome = handleUploadAnswer(RestAnswer::from(r, /*anyStatus=*/true));
    if (outcome.kind != RestOutcome::Kind::renew) {
      complete(upload->completion, std::move(outcome));
      return;
    }
    // The same RestCall goes into the next attempt, so repeated refusals end once its rounds are
    // spent.
    renewThen(upload->call, upload->completion, [this, upload] { sendUpload(upload); });
  });
}

void RequestManager::refreshToken(QorCompletion completion) { TokenRefresh::shared().refreshToken(std::move(completion)); }

}  // namespace quorvane::account
