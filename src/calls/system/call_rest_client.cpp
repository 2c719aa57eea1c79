/*
 * Sends JSON requests over one HTTP session and judges the answers. send() builds the URL and the
 * body; the session's adapter then adds the headers and notes the token it used in a string shared
 * with the answer handler. Each answer thus carries its own token, which renewAfterRefusal() hands
 * to the token refresh when the caller reports a refusal. send() passes results on without
 * applying accepted(), so that check is left to the caller.
 */
#include "calls/system/call_rest_client.h"

#include <cctype>
#include <memory>

#include "account/request_manager.h"
#include "account/rest_answer.h"
#include "account/token_refresh.h"
#include "model/json_any.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_log.h"

namespace quorvane::calls {

namespace {

// The token a send carried, written by the adapter and read by the answer handler.
using UsedToken = std::shared_ptr<std::string>;

net::HttpSession::Options sessionOptions() {
  net::HttpSession::Options options;
  options.maxRetries = 0;  // a refusal goes back to the operation, which runs again whole
  options.adapter = [](net::HttpRequest& request) {
    // Read for each request rather than when the session is made, so a token stored in the
    // meantime is picked up.
    const std::string token = QorDefaults::authtoken();
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    if (!token.empty()) request.setHeader("Authorization", token);
    // The pointer form of any_cast gives null for a context of another type, so such a request
    // simply goes out without the note. An empty token is noted too, meaning that no Authorization
    // header was set.
    if (const auto* used = std::any_cast<UsedToken>(&request.context)) **used = token;
  };
  return options;
}

bool isJsonContentType(const std::optional<std::string>& type) {
  if (!type) return false;
  // Without a ';' find() gives npos and the whole text is kept. "Application/JSON; charset=utf-8"
  // is cut to "Application/JSON" and lowered to a match, while "application/problem+json" stays
  // refused.
  std::string t = type->substr(0, type->find(';'));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "application/json";
}

}  // namespace

std::string CallRestAnswer::description() const {
  const long s = status();
  // Meaningful only for an answer that accepted() refused. Nothing is parsed here: the last return
  // is reached by elimination, so a good JSON answer would also be described as not JSON.
  if (!result.ok() || s < 200 || s > 299) return account::describeFailure(result);
  // A 2xx answer the acceptance rule refused.
  const std::string& body = result.response.body;
  if (body.empty()) return "Response could not be serialized: the body is empty.";
  if (!isJsonContentType(result.response.header("Content-Type"))) return "Response content type was unacceptable.";
  return account::kBodyNotJson;
}

CallRestClient& CallRestClient::shared() {
  static CallRestClient* client = new CallRestClient();  // lives for the process
  return *client;
}

CallRestClient::CallRestClient() : session_(sessionOptions()) {}

void CallRestClient::send(net::HttpMethod method, const std::string& path,
                          const std::vector<account::QueryItem>& query, const std::optional<model::Json>& body,
                          std::function<void(CallRestAnswer)> completion) {
  std::string url = QorDefaults::baseURL() + path;
  if (!query.empty()) url = account::withQuery(url, query);
  if (!account::isAcceptedRestUrl(url)) {
    QorLog::DLog("#callRest", std::string(net::methodName(method)) + " " + path + " refused: base URL not accepted");
    // Posted rather than called directly, so the completion does not run inside send() and comes
    // on the main queue, as a real answer does.
    platform::DispatchQueue::main().async([completion = std::move(completion)] {
      CallRestAnswer answer;
      answer.result.failure = net::HttpFailure::invalidRequest;
      answer.result.detail = "base URL not accepted";
      completion(std::move(answer));
    });
    return;
  }
  net::HttpRequest request;
  request.method = method;
  request.url = url;
  if (body) request.setBody(model::dumpJson(*body), "application/json");
  auto used = std::make_shared<std::string>();
  request.context = used;
  const std::string line = std::string(net::methodName(method)) + " " + path;
  session_.send(std::move(request), platform::DispatchQueue::main(),
                [line, used, completion = std::move(completion)](net::HttpResult result) {
                  QorLog::DLog("#callRest", line + " " + std::to_string(result.response.status));
                  completion(CallRestAnswer{std::move(result), *used});
                });
}

bool CallRestClient::accepted(const net::HttpResult& result, bool matchAccept) {
  if (!result.ok()) return false;
  const long status = result.response.status;
  if (status < 200 || status > 299) return false;
  // An empty 204 is accepted here without a look at its content type; an empty 200 is refused.
  if (result.response.body.empty()) return status == 204 || status == 205;
  if (matchAccept && !isJsonContentType(result.response.header("Content-Type"))) return false;
  // The parsed value is dropped; all that matters is whether parsing throws.
  try {
    (void)model::parseJson(result.response.body);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void CallRestClient::renewAfterRefusal(const CallRestAnswer& answer, int round, std::function<void()> again,
                                       std::function<void()> giveUp) {
  // Rounds count from 0: were the limit 2, rounds 0 and 1 could renew and round 2 would give up.
  // The caller must raise `round` on each rerun, or this bound never takes effect.
  if (round >= account::RequestManager::kRenewalRounds) {
    giveUp();
    return;
  }
  account::TokenRefresh::shared().renewAfterRefusal(
      answer.usedToken, [again = std::move(again), giveUp = std::move(giveUp)](bool renewed) {
        if (renewed)
          again();
        else
          giveUp();
      });
}

}  // namespace quorvane::calls
