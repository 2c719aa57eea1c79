// RequestManager: the library's client for the REST server (one for the process).
//
// Its data session carries every REST request but the login and the profile upload:
// - adapter, on every request and every retry: "Authorization" = the stored token itself (when one
//   is stored, replacing the caller's), "content-type" = "application/json";
// - retrier: an HTTP 401 renews the token (TokenRefresh) and sends the request again with the new
//   one; any other answer goes on to the answer handler.
// Parameters travel as one compact JSON object in the body for every method, GET and DELETE too.
//
// The 401 rule, bounded: an HTTP 401 (retrier) or an envelope "status" 401 (the answer handler
// re-issues the request) each cost one renewal round; a call gets at most kRenewalRounds rounds in
// all, then completes with (false, invalid_auth_token "Invalid Authtoken" 794). A renewal that
// fails ends the call with (false, data_not_available "Data not available" 807).
//
// Every call completes exactly once, on the main queue. A URL that is not https:// (http:// only
// to loopback hosts) fails at once with invalid_base_url "Invalid Base url" 795. Debug lines show
// method, path and status only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/rest_answer.h"
#include "model/json_fields.h"
#include "net/http_request.h"
#include "net/http_session.h"
#include "quorvane/account_records.h"
#include "quorvane/result.h"

namespace quorvane::account {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RestCall;

class RequestManager {
 public:
  static constexpr int kRenewalRounds = 3;

  static RequestManager& shared();

  // The general request: the envelope table of rest_answer.h. `registration`: read the answer as
  // the registration answer (only "register" passes it).
  void performPostRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                          const std::optional<model::Json>& parameters, std::optional<PushServerType> pushServerType,
                          QorCompletion completion, bool registration = false);

  // The variants, each with its own answer handler (rest_answer.h).
  void performDeleteRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                            const std::optional<model::Json>& parameters, QorCompletion completion);
  void performContactSyncRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                 const std::optional<model::Json>& parameters, QorCompletion completion);
  void performFeedbackRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                              const std::optional<model::Json>& parameters, QorCompletion completion);
  void performReportRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                            const std::optional<model::Json>& parameters, QorCompletion completion);
  void performDeleteAccountRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                                   const std::optional<model::Json>& parameters, QorCompletion completion);
  // The delivered-status request: its answer is read as pushed messages (push_message_reader.h).
  void performPushPostRequest(const std::string& url, const Headers& headers, net::HttpMethod method,
                              const std::optional<model::Json>& parameters, QorCompletion completion);

  // The user list: GET "contacts/userList" with the query of `parameters` ("metadataKey", "page",
  // "size", "name", then one "metadataValues" per entry). Cancels the previous user-list request,
  // whose completion is then never called.
  void performUserListRequest(const model::Json& parameters, const Headers& headers, QorCompletion completion);

  // The profile-image upload: multipart to "media/" with "Authorization" only, the file streamed
  // from disk; the envelope is read whatever the HTTP status.
  void uploadProfileImage(const std::string& fileUrl, QorCompletion completion);

  // The renewal of the token (TokenRefresh::refreshToken).
  void refreshToken(QorCompletion completion);

  RequestManager(const RequestManager&) = delete;
  RequestManager& operator=(const RequestManager&) = delete;

 private:
  RequestManager();

  using Handler = std::function<void(const RestAnswer&)>;
  // Sends on the data session; false (and the completion called with 795) for a refused URL.
  bool send(const std::string& url, const Headers& headers, net::HttpMethod method,
            const std::optional<model::Json>& parameters, const std::shared_ptr<RestCall>& call,
            const QorCompletion& completion, Handler handler, net::HttpHandle* handle = nullptr);
  void sendVariant(const std::string& url, const Headers& headers, net::HttpMethod method,
                   const std::optional<model::Json>& parameters, QorCompletion completion,
                   RestOutcome (*handler)(const RestAnswer&));
  void postAttempt(const std::shared_ptr<struct PostCall>& post);
  void sendUpload(const std::shared_ptr<struct UploadCall>& upload);

  net::HttpSession session_;
  std::mutex searchMutex_;  // guards searchRequest_
  std::optional<net::HttpHandle> searchRequest_;
};

// Completes with (false, invalid_base_url "Invalid Base url" 795, {"message"}) on the main queue.
void completeInvalidBaseUrl(QorCompletion completion);

}  // namespace quorvane::account
