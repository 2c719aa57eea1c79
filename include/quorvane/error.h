// The library's error: a case (what kind of failure), a message text and an integer code.
// Code: src/core/qor_error.cpp.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace quorvane {

// The 30 kinds of failure, in declaration order.
enum class QorErrorCase {
  // Every enumerator needs a QOR_ERROR_FACTORY entry in QorError and is counted by
  // kQorErrorCaseCount, so adding or removing one means changing all three places.
  invalid_jid,
  not_connected_to_xmpp,
  server_network_error,
  arguments_empty_or_nil,
  data_not_available,
  invalid_file_type,
  invalid_xmpp_name,
  invalid_base_url,
  invalid_auth_token,
  invalid_url,
  xmpp_connection_not_available,
  xmpp_server_error,
  fields_empty,
  invalid_data,
  invalid_path,
  invalidMobileNumber,
  invalidCountryCode,
  mobileNumberTooLong,
  countryCodeTooLong,
  mobileNumberTooShort,
  countryCodeTooShort,
  permissonNotGranted,
  unexpected,
  selectAtleastTwoMembers,
  groupMembersValidationMessage,
  authenticationFailed,
  invalid_call_link,
  call_ended_already,
  max_users_reached,
  internal_server_error,
};

// Kept by hand: no enumerator has an initializer, so the values run from 0 (invalid_jid) to 29
// (internal_server_error), which makes 30.
inline constexpr int kQorErrorCaseCount = 30;

// The case's own name ("invalid_jid", ...).
const char* qorErrorCaseName(QorErrorCase c);

// A value type. Throwing APIs throw it; completions receive it as std::optional<QorError>.
// Make one with a factory named after its case: QorError::invalid_data("Invalid Domain url", 799).
class QorError : public std::exception {
 public:
  // Must stay non-explicit: the factories return a braced list, which can't use an explicit
  // constructor.
  QorError(QorErrorCase errorCase, std::string message, int code);

  QorErrorCase errorCase() const { return case_; }
  // Refers into this object, so copy the text if it must outlive the error.
  const std::string& message() const { return message_; }
  int code() const { return code_; }

  // "<message> ErrorCode : <code>".
  const std::string& description() const { return description_; }
  // The same text as description(); always present.
  std::optional<std::string> errorDescription() const { return description_; }
  // The pointer is into description_ and stays valid only until this error is destroyed or
  // assigned to. Nothing is allocated here, which keeps noexcept true.
  const char* what() const noexcept override { return description_.c_str(); }

  // description_ is left out because it follows from the message and code. Errors with equal text
  // and code still differ when their cases do.
  friend bool operator==(const QorError& a, const QorError& b) {
    return a.case_ == b.case_ && a.code_ == b.code_ && a.message_ == b.message_;
  }

// The parameter names both the function and the enumerator: invalid_data gives a static
// invalid_data(message, code) that returns QorErrorCase::invalid_data. The code stays the caller's
// choice.
#define QOR_ERROR_FACTORY(name) \
  static QorError name(std::string message, int code) { return {QorErrorCase::name, std::move(message), code}; }
  // An entry without an enumerator of that name fails to compile, but an enumerator without an
  // entry goes unnoticed here.
  QOR_ERROR_FACTORY(invalid_jid)
  QOR_ERROR_FACTORY(not_connected_to_xmpp)
  QOR_ERROR_FACTORY(server_network_error)
  QOR_ERROR_FACTORY(arguments_empty_or_nil)
  QOR_ERROR_FACTORY(data_not_available)
  QOR_ERROR_FACTORY(invalid_file_type)
  QOR_ERROR_FACTORY(invalid_xmpp_name)
  QOR_ERROR_FACTORY(invalid_base_url)
  QOR_ERROR_FACTORY(invalid_auth_token)
  QOR_ERROR_FACTORY(invalid_url)
  QOR_ERROR_FACTORY(xmpp_connection_not_available)
  QOR_ERROR_FACTORY(xmpp_server_error)
  QOR_ERROR_FACTORY(fields_empty)
  QOR_ERROR_FACTORY(invalid_data)
  QOR_ERROR_FACTORY(invalid_path)
  QOR_ERROR_FACTORY(invalidMobileNumber)
  QOR_ERROR_FACTORY(invalidCountryCode)
  QOR_ERROR_FACTORY(mobileNumberTooLong)
  QOR_ERROR_FACTORY(countryCodeTooLong)
  QOR_ERROR_FACTORY(mobileNumberTooShort)
  QOR_ERROR_FACTORY(countryCodeTooShort)
  QOR_ERROR_FACTORY(permissonNotGranted)
  QOR_ERROR_FACTORY(unexpected)
  QOR_ERROR_FACTORY(selectAtleastTwoMembers)
  QOR_ERROR_FACTORY(groupMembersValidationMessage)
  QOR_ERROR_FACTORY(authenticationFailed)
  QOR_ERROR_FACTORY(invalid_call_link)
  QOR_ERROR_FACTORY(call_ended_already)
  QOR_ERROR_FACTORY(max_users_reached)
  QOR_ERROR_FACTORY(internal_server_error)
#undef QOR_ERROR_FACTORY

 private:
  QorErrorCase case_;
  std::string message_;
  int code_;
  // Stored rather than built on request, since description() and what() hand out a reference and a
  // pointer into it.
  std::string description_;
};

// The integer codes. A type without instances.
struct ErrorCode {
  ErrorCode() = delete;
  // Codes aren't tied to cases: unexpected travels with 1000, 808 or 799, and 799 also comes with
  // invalid_jid. Test errorCase() as well when the kind of failure matters.
  static constexpr int UNEXPECTED = 1000;
  static constexpr int NOT_CONNECTED_TO_XMPP = 900;
  // createGroup answers a single JID with this value under the case unexpected, not
  // selectAtleastTwoMembers.
  static constexpr int SELECT_ATLEAST_TWO_MEMBERS = 809;
  static constexpr int CANNOT_PROCESS = 808;
  static constexpr int DATA_NOT_AVAILABLE = 807;
  // Contact sync's "Permission Denied" carries 785 (PERMISSION_NOT_GRANTED), not this value.
  static constexpr int PERMISSION_DENIED = 806;
  static constexpr int SERVER_NETWORK_ERROR = 805;
  static constexpr int RESPONSE_FAILURE = 804;
  static constexpr int ARGUMENTS_EMPTY_OR_NIL_OR_INVALID = 803;
  static constexpr int NOT_REGISTERED = 802;
  static constexpr int NOT_SUCCESS = 801;
  // Group operations answer 800 both for an offline device and for a stream that isn't ready, so
  // it doesn't prove the network is down.
  static constexpr int NO_NETWORK = 800;
  static constexpr int INVALID_DATA = 799;
  static constexpr int FIELDS_EMPTY = 798;
  static constexpr int INVALID_FILE_TYPE = 797;
  static constexpr int INVALID_XMPP_NAME = 796;
  static constexpr int INVALID_BASE_URL = 795;
  static constexpr int INVALID_AUTH_TOKEN = 794;
  static constexpr int INVALID_URL = 793;
  static constexpr int INVALID_PATH = 792;
  static constexpr int INVALID_MOBILE = 791;
  static constexpr int INVALID_COUNTRYCODE = 790;
  static constexpr int INVALID_NUMBERTOOLONG = 789;
  static constexpr int INVALID_CODETOOLONG = 788;
  static constexpr int INVALID_NUMBERTOOSHORT = 787;
  static constexpr int INVALID_CODETOOSHORT = 786;
  static constexpr int PERMISSION_NOT_GRANTED = 785;
  // Can arise without a server answer: getMessagesFromAPI gives 403 at once when chat history is
  // off.
  static constexpr int FORBIDDEN = 403;
  static constexpr int FILE_NOT_AVAILABLE = 204;
  static constexpr int AUTHENTICATION_FAILED = 401;
  static constexpr int INVALID_CALL_LINK = 100601;
  static constexpr int CALL_ENDED_ALREADY = 100602;
  static constexpr int MAX_USERS_REACHED = 100603;
  // The call codes aren't contiguous: 100604 has no constant here, so don't derive one code from
  // another by counting.
  static constexpr int INTERNAL_SERVER_ERROR = 100605;
};

}  // namespace quorvane
