// What a REST request brought back, and the answer handlers that turn it into a completion: the
// envelope table of the general request and the handlers of the request variants (deletion,
// contact sync, the "Failed Response" posts, the profile upload, the user list). Each handler is a
// pure function of the answer (the registration branch also stores the settings it carries), so
// every row of its table is tested without a server.
//
// Every answer is completed exactly once: where the envelope leaves an answer without an outcome
// (no JSON object, a needed "message" missing) the completion is (false, data_not_available
// "Data not available" 807).
#pragma once

#include <optional>
#include <string>

#include "model/json_fields.h"
#include "net/http_response.h"
#include "quorvane/account_records.h"
#include "quorvane/result.h"

namespace quorvane::account {

struct RestAnswer {
  bool failed = false;      // transport failure, HTTP status outside 200-299, or a body that is not JSON
  bool cancelled = false;   // the request was cancelled (superseded)
  long httpStatus = 0;      // 0 without a response
  std::string failureDescription;
  model::Json body;         // the parsed body (any JSON value); null when it did not parse

  // The answer of the data session (2xx required). With `anyStatus` every status whose body parses
  // is an answer (the profile upload reads the envelope whatever the status).
  static RestAnswer from(const net::HttpResult& result, bool anyStatus = false);
};

// The text of a request that failed: the unacceptable status, or the kind and reason of the
// transport failure. Never holds a URL, a header or a body.
std::string describeFailure(const net::HttpResult& result);
// The text of an answer whose body is not JSON.
inline constexpr char kBodyNotJson[] = "Response could not be serialized: the body is not JSON.";

struct RestOutcome {
  enum class Kind { complete, renew, superseded };
  Kind kind = Kind::complete;
  bool success = false;
  std::optional<QorError> error;
  ResultDict dict;

  static RestOutcome done(bool success, std::optional<QorError> error, ResultDict dict);
  static RestOutcome failure(QorError error);  // (false, error, {"message": the error's message})
  static RestOutcome renew() { return RestOutcome{Kind::renew, false, std::nullopt, {}}; }
  static RestOutcome superseded() { return RestOutcome{Kind::superseded, false, std::nullopt, {}}; }
};

// The texts of the envelope table.
inline constexpr char kDataNotAvailable[] = "Data not available";
inline constexpr char kMaximumSessions[] = "You have reached maximum sessions allowed.";
inline constexpr char kDeviceLimitText[] =
    "You have reached the maximum device limit, If you want to continue one of your device will logged out. "
    "Do you want to continue?";
inline constexpr char kUserBlocked[] = "USER_#_BLOCKED";
inline constexpr char kFailedResponse[] = "Failed Response";
inline constexpr int kDeviceLimitCode = 405;

QorError dataNotAvailable(const std::string& message = kDataNotAvailable, int code = ErrorCode::DATA_NOT_AVAILABLE);

// The general request. `registration`: the answer of "register", read as a registration (its
// settings checked whole, then stored) with the push-server type the request was sent with.
struct RegistrationAnswer {
  std::optional<PushServerType> pushServerType;
};
RestOutcome handlePostAnswer(const RestAnswer& answer, const std::optional<RegistrationAnswer>& registration);

// The deletion request: "status" 200 completes with the whole answer.
RestOutcome handleDeletionAnswer(const RestAnswer& answer);
// The contact sync: "data" = the live contacts (std::vector<ContactInfo>).
RestOutcome handleContactSyncAnswer(const RestAnswer& answer);
// The feedback, report and account-deletion posts.
RestOutcome handleFailedResponseAnswer(const RestAnswer& answer);
// The profile upload (any HTTP status).
RestOutcome handleUploadAnswer(const RestAnswer& answer);
// The user list: {"currentPage", "message"}, with "totalPages" and "totalRecords" when the server
// sent integers and "users" (std::vector<UserData>) when it sent a list of objects.
RestOutcome handleUserListAnswer(const RestAnswer& answer, std::int64_t requestedPage);

// One user-list entry as a UserData (texts of another type count as "").
UserData userDataFromEntry(const model::Json& entry);

}  // namespace quorvane::account
