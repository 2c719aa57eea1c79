/*
 * Turns a finished HTTP exchange into the outcome of one REST call. RestAnswer::from first reduces
 * the transport result to a failure text or a parsed JSON body; the handler for that kind of
 * request then reads the envelope and returns a RestOutcome that completes the call, asks for a
 * token renewal or marks it superseded. The handlers look at answer.failed before they touch the
 * body, which is null after a failure. They share no state, and only the registration branch of
 * handlePostAnswer writes anything besides its return value, through applyRegistrationAnswer.
 */
#include "account/rest_answer.h"

#include "account/json_members.h"
#include "account/server_config_answer.h"
#include "model/json_any.h"
#include "quorvane/contact_info.h"

namespace quorvane::account {

namespace {

std::optional<std::string> text(const model::Json& object, const char* key) {
  const auto* t = textMember(object, key);
  return t ? std::optional<std::string>(*t) : std::nullopt;
}

RestOutcome messageFailure(const std::string& message, int code) {
  return RestOutcome::failure(QorError::data_not_available(message, code));
}

RestOutcome notAvailable() { return RestOutcome::failure(dataNotAvailable()); }

}  // namespace

std::string describeFailure(const net::HttpResult& result) {
  // The second half covers a result with no failure mark whose status from() refused: a 304 reads
  // "Response status code was unacceptable: 304."
  if (result.failure == net::HttpFailure::http || (!result.failure && result.response.status != 0))
    return "Response status code was unacceptable: " + std::to_string(result.response.status) + ".";
  // Must come before the dereference of result.failure below, which needs a failure to name.
  if (!result.failure) return "Response could not be read.";
  std::string text = std::string("The request failed: ") + net::failureName(*result.failure);
  if (!result.detail.empty()) text += " (" + result.detail + ")";
  return text + ".";
}

QorError dataNotAvailable(const std::string& message, int code) { return QorError::data_not_available(message, code); }

RestOutcome RestOutcome::done(bool success, std::optional<QorError> error, ResultDict dict) {
  return RestOutcome{Kind::complete, success, std::move(error), std::move(dict)};
}

RestOutcome RestOutcome::failure(QorError error) {
  ResultDict dict;
  dict.setMessage(error.message());
  return RestOutcome{Kind::complete, false, std::move(error), std::move(dict)};
}

RestAnswer RestAnswer::from(const net::HttpResult& result, bool anyStatus) {
  RestAnswer a;
  // Set before the early return below, because handlePostAnswer recognises an HTTP 401 by the
  // status of a failed answer.
  a.httpStatus = result.response.status;
  a.cancelled = result.failure == net::HttpFailure::cancelled;
  const bool statusOk = a.httpStatus >= 200 && a.httpStatus <= 299;
  // With anyStatus an HTTP failure still counts as delivered, so a 500 with a JSON body is parsed;
  // without it the same answer fails here and its body is never read. Other transport failures
  // fail in both modes.
  const bool transportOk = result.ok() || (anyStatus && result.failure == net::HttpFailure::http);
  if (!transportOk || (!anyStatus && !statusOk)) {
    a.failed = true;
    a.failureDescription = describeFailure(result);
    return a;
  }
  try {
    a.body = model::parseJson(result.response.body);
  } catch (const std::exception&) {
    a.failed = true;
    a.failureDescription = kBodyNotJson;
  }
  return a;
}

RestOutcome handlePostAnswer(const RestAnswer& answer, const std::optional<RegistrationAnswer>& registration) {
  if (answer.failed) {
    if (answer.httpStatus == 401) return RestOutcome::renew();
    return messageFailure(answer.failureDescription, ErrorCode::UNEXPECTED);
  }
  const model::Json& body = answer.body;
  if (!body.is_object()) return notAvailable();
  const auto status = integerMember(body, "status");
  const auto message = text(body, "message");
  if (status == 200) {
    // None stands both for a missing "data" and for one that does not decipher; the branch below
    // then hands over the whole envelope as the data.
    const auto plain = decryptResponseData(text(body, "data"));
    if (!plain) {
      if (!message) return notAvailable();
      ResultDict dict;
      dict.setMessage(*message);
      dict.setData(model::jsonToAny(body));
      return RestOutcome::done(true, std::nullopt, std::move(dict));
    }
    model::Json object;
    try {
      object = model::parseJson(*plain);
    } catch (const std::exception&) {
    }
    // A text that did not parse leaves the object null, so this one test refuses it together with
    // arrays, plain values and {}.
    if (!object.is_object() || object.empty()) return notAvailable();
    if (registration) {
      // The message is tested first, so an answer without one is refused before
      // applyRegistrationAnswer stores any setting.
      if (!message || !applyRegistrationAnswer(object, registration->pushServerType)) return notAvailable();
      object["message"] = *message;
      return RestOutcome::done(true, std::nullopt, model::resultFromJson(object));
    }
    // Replaces any "message" inside the deciphered object; the registration branch puts the
    // envelope's message there instead.
    object["message"] = "Success";
    return RestOutcome::done(true, std::nullopt, model::resultFromJson(object));
  }
  if (status == 401) return RestOutcome::renew();
  if (status == 403) {
    if (!message) return notAvailable();
    // The server's text is compared exactly. A match gives the device-limit question with code
    // 405; every other 403 becomes USER_#_BLOCKED, and the server's own wording is dropped.
    if (*message == kMaximumSessions) return messageFailure(kDeviceLimitText, kDeviceLimitCode);
    return messageFailure(kUserBlocked, ErrorCode::FORBIDDEN);
  }
  if (!message) return notAvailable();
  return messageFailure(*message, ErrorCode::DATA_NOT_AVAILABLE);
}

RestOutcome handleDeletionAnswer(const RestAnswer& answer) {
  if (answer.failed || !answer.body.is_object()) return notAvailable();
  // An empty optional never equals 200, so an answer without a readable status takes the failure
  // path.
  if (integerMember(answer.body, "status") == 200)
    return RestOutcome::done(true, std::nullopt, model::resultFromJson(answer.body));
  return messageFailure(text(answer.body, "message").value_or(kDataNotAvailable), ErrorCode::DATA_NOT_AVAILABLE);
}

RestOutcome handleContactSyncAnswer(const RestAnswer& answer) {
  if (answer.failed || !answer.body.is_object()) return notAvailable();
  const auto parsingError = [] {
    return RestOutcome::failure(QorError::unexpected("parsing or status error", ErrorCode::UNEXPECTED));
  };
  const auto* data = member(answer.body, "data");
  const auto* live = data ? member(*data, "liveContacts") : nullptr;
  if (!data || !data->is_object() || !live || !live->is_array() || integerMember(answer.body, "status") != 200)
    return parsingError();
  std::vector<ContactInfo> contacts;
  // The list is accepted whole or not at all. Every value of an entry must be a text, not just the
  // two that are read: {"name": "A", "mobileNumber": "1", "x": 5} refuses the entire sync. A
  // missing name or number becomes "".
  for (const auto& entry : *live) {
    if (!entry.is_object()) return parsingError();
    for (const auto& [key, value] : entry.items())
      if (!value.is_string()) return parsingError();
    contacts.emplace_back(text(entry, "name").value_or(""), text(entry, "mobileNumber").value_or(""));
  }
  ResultDict dict;
  dict.setData(std::move(contacts));
  dict.setMessage("Contact synced Successfully");
  return RestOutcome::done(true, std::nullopt, std::move(dict));
}

RestOutcome handleFailedResponseAnswer(const RestAnswer& answer) {
  // A failed request is reported as unexpected "Failed Response", while a body that is valid JSON
  // but no object gives "Data not available" below.
  if (answer.failed) return RestOutcome::failure(QorError::unexpected(kFailedResponse, ErrorCode::UNEXPECTED));
  if (!answer.body.is_object()) return notAvailable();
  const std::string message = text(answer.body, "message").value_or(kFailedResponse);
  if (integerMember(answer.body, "status") == 200) {
    ResultDict dict;
    dict.setMessage(message);
    return RestOutcome::done(true, std::nullopt, std::move(dict));
  }
  return RestOutcome::failure(QorError::unexpected(message, ErrorCode::UNEXPECTED));
}

RestOutcome handleUploadAnswer(const RestAnswer& answer) {
  if (answer.failed || !answer.body.is_object()) return notAvailable();
  const auto status = integerMember(answer.body, "status");
  if (status == 200) return RestOutcome::done(true, std::nullopt, model::resultFromJson(answer.body));
  // Renewal depends on the envelope alone: in an answer read with anyStatus, an HTTP 500 whose
  // body says 401 asks for a new token too.
  if (status == 401) return RestOutcome::renew();
  const auto message = text(answer.body, "message");
  if (!message) return notAvailable();
  return messageFailure(*message, ErrorCode::DATA_NOT_AVAILABLE);
}

UserData userDataFromEntry(const model::Json& entry) {
  const auto t = [&](const char* key) { return text(entry, key).value_or(""); };
  const auto* blocked = member(entry, "isAdminBlocked");
  // Only a JSON true blocks the user; 1, "true" or a missing member counts as false.
  return UserData(t("email"), t("image"), t("mobileNumber"), t("nickName"), t("status"), t("userId"),
                  blocked && blocked->is_boolean() && blocked->get<bool>(), t("thumbImage"));
}

RestOutcome handleUserListAnswer(const RestAnswer& answer, std::int64_t requestedPage) {
  // Tested before the failure check, so that a replaced request ends as superseded rather than
  // completing with "Failed Response".
  if (answer.cancelled) return RestOutcome::superseded();
  const auto failed = [] { return RestOutcome::failure(QorError::unexpected(kFailedResponse, ErrorCode::UNEXPECTED)); };
  if (answer.failed || !answer.body.is_object()) return failed();
  const std::string message = text(answer.body, "message").value_or(kFailedResponse);
  if (integerMember(answer.body, "status") != 200)
    return RestOutcome::failure(QorError::unexpected(message, ErrorCode::UNEXPECTED));
  // "totalPages", "totalRecords" and "users" only when the server sent them (an integer; a list
  // of objects).
  ResultDict dict;
  if (const auto* data = member(answer.body, "data"); data && data->is_object()) {
    if (const auto n = integerMember(*data, "totalPages")) dict.set("totalPages", *n);
    if (const auto n = integerMember(*data, "totalRecords")) dict.set("totalRecords", *n);
    if (const auto* list = member(*data, "userList"); list && list->is_array()) {
      // One entry that is no object leaves out "users" altogether instead of shortening the list;
      // an empty list passes and gives an empty "users".
      bool allObjects = true;
      for (const auto& e : *list) allObjects = allObjects && e.is_object();
      if (allObjects) {
        std::vector<UserData> users;
        for (const auto& e : *list) users.push_back(userDataFromEntry(e));
        dict.set("users", std::move(users));
      }
    }
  }
  // The page that was asked for, not a number read from the answer.
  dict.set("currentPage", requestedPage);
  dict.setMessage(message);
  return RestOutcome::done(true, std::nullopt, std::move(dict));
}

}  // namespace quorvane::account
