/*
 * Turns an error case into its text name and builds the error object, whose description joins the
 * message and the numeric code.
 */
#include "quorvane/error.h"

namespace quorvane {

const char* qorErrorCaseName(QorErrorCase c) {
  // The enum's value is the index, so the names must follow the enumerators' order.
  static constexpr const char* names[kQorErrorCaseCount] = {
      "invalid_jid", "not_connected_to_xmpp", "server_network_error", "arguments_empty_or_nil",
      "data_not_available", "invalid_file_type", "invalid_xmpp_name", "invalid_base_url",
      "invalid_auth_token", "invalid_url", "xmpp_connection_not_available", "xmpp_server_error",
      "fields_empty", "invalid_data", "invalid_path", "invalidMobileNumber", "invalidCountryCode",
      "mobileNumberTooLong", "countryCodeTooLong", "mobileNumberTooShort", "countryCodeTooShort",
      "permissonNotGranted", "unexpected", "selectAtleastTwoMembers",
      "groupMembersValidationMessage", "authenticationFailed", "invalid_call_link",
      "call_ended_already", "max_users_reached", "internal_server_error"};
  auto i = static_cast<int>(c);
  return (i >= 0 && i < kQorErrorCaseCount) ? names[i] : "unknown";
}

// The description reads message_, since the parameter has been moved from; message_ must therefore
// be declared first in the class. "Lost" with 404 gives "Lost ErrorCode : 404".
QorError::QorError(QorErrorCase errorCase, std::string message, int code)
    : case_(errorCase), message_(std::move(message)), code_(code),
      description_(message_ + " ErrorCode : " + std::to_string(code)) {}

}  // namespace quorvane
