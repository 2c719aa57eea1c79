// The client of the call side's REST requests (call history, device registration, call-link
// lookup, the notification extension's call check): one HTTP session whose adapter sets the
// headers of every send:
//   "Content-Type" and "Accept": "application/json"; "Authorization": QorDefaults::authtoken,
//   the bare token, only when it is not empty.
// The chat side stores every new token in the same setting (account/rest_token.h), so both sides
// always send the newest one.
//
// A 401 answer is the caller's to handle: renewAfterRefusal renews the token (one login for the
// whole process, account::TokenRefresh) and the caller runs its whole operation again, at most
// account::RequestManager::kRenewalRounds times per operation. Answers arrive on the main queue.
// Never logs a header value or a body.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/rest_url.h"
#include "model/json_fields.h"
#include "net/http_session.h"

namespace quorvane::calls {

struct CallRestAnswer {
  net::HttpResult result;
  std::string usedToken;  // what the request carried as "Authorization" ("" for none)

  long status() const { return result.response.status; }
  // An HTTP answer arrived (any status); false for a transport failure or a refused URL.
  bool hasHttpAnswer() const { return result.response.status != 0; }
  // The client's description of a failure (the status, the transport failure, or what made a
  // 2xx answer unacceptable: no body, another content type, a body that is not JSON), for errors
  // and "message".
  std::string description() const;
};

class CallRestClient {
 public:
  static CallRestClient& shared();

  // Sends `method` to QorDefaults::baseURL() + path (with the query items when there are any),
  // with `body` as JSON when given. A base URL that the REST rules refuse (account::
  // isAcceptedRestUrl) is answered without a request (no HTTP answer, invalidRequest).
  void send(net::HttpMethod method, const std::string& path, const std::vector<account::QueryItem>& query,
            const std::optional<model::Json>& body, std::function<void(CallRestAnswer)> completion);

  // The acceptance rule: a 2xx status; an empty body only with 204 or 205, any other body JSON;
  // with `matchAccept`, a non-empty body must also be typed application/json.
  static bool accepted(const net::HttpResult& result, bool matchAccept);

  // After `answer` was refused with 401 in renewal round `round` (0 for the operation's first
  // request): again() once a token other than the refused one is stored, giveUp() when the login
  // failed or RequestManager::kRenewalRounds rounds are spent. Main queue (or at once when the
  // rounds are spent or the stored credentials are missing).
  static void renewAfterRefusal(const CallRestAnswer& answer, int round, std::function<void()> again,
                                std::function<void()> giveUp);

 private:
  CallRestClient();
  net::HttpSession session_;
};

}  // namespace quorvane::calls
