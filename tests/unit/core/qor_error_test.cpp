// QorError: every case, its description, equality, and the ErrorCode values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quorvane/error.h"

using namespace quorvane;

namespace {

// Ties one enum value to its spelling and to the static function that builds the error, so one
// loop can test all the cases alike.
struct CaseRow {
  QorErrorCase errorCase;
  const char* name;
  // A plain function pointer, so each factory must be static and take exactly a string by value
  // and an int.
  QorError (*make)(std::string, int);
};

// Uses one word three times: ROW(invalid_jid) gives QorErrorCase::invalid_jid, the text
// "invalid_jid" and &QorError::invalid_jid. Enum value and factory must therefore share a name, or
// the table does not compile.
#define ROW(n) {QorErrorCase::n, #n, &QorError::n}
// Declaration order.
const CaseRow kCases[] = {
    ROW(invalid_jid), ROW(not_connected_to_xmpp), ROW(server_network_error),
    ROW(arguments_empty_or_nil), ROW(data_not_available), ROW(invalid_file_type),
    ROW(invalid_xmpp_name), ROW(invalid_base_url), ROW(invalid_auth_token), ROW(invalid_url),
    ROW(xmpp_connection_not_available), ROW(xmpp_server_error), ROW(fields_empty),
    ROW(invalid_data), ROW(invalid_path), ROW(invalidMobileNumber), ROW(invalidCountryCode),
    ROW(mobileNumberTooLong), ROW(countryCodeTooLong), ROW(mobileNumberTooShort),
    ROW(countryCodeTooShort), ROW(permissonNotGranted), ROW(unexpected),
    ROW(selectAtleastTwoMembers), ROW(groupMembersValidationMessage), ROW(authenticationFailed),
    ROW(invalid_call_link), ROW(call_ended_already), ROW(max_users_reached),
    ROW(internal_server_error),
};
#undef ROW

}  // namespace

TEST(QorError, EveryCaseCarriesItsMessageAndCodeAndDescribesItself) {
  // Both sides are 30 now. If the count and the table drift apart the test stops here, before the
  // loop could pass with a case left out.
  ASSERT_EQ(std::size(kCases), static_cast<std::size_t>(kQorErrorCaseCount));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& row = kCases[i];
    SCOPED_TRACE(row.name);
    // The enum must count up from 0 in table order: invalid_jid is 0 and internal_server_error is
    // 29. Moving a case in the enum means moving its row too.
    EXPECT_EQ(static_cast<std::size_t>(row.errorCase), i);
    EXPECT_STREQ(qorErrorCaseName(row.errorCase), row.name);
    // Every case gets the same message and code, which shows that both come from the arguments and
    // not from the case.
    QorError e = row.make("Invalid Domain url", 799);
    EXPECT_EQ(e.errorCase(), row.errorCase);
    EXPECT_EQ(e.message(), "Invalid Domain url");
    EXPECT_EQ(e.code(), 799);
    EXPECT_EQ(e.description(), "Invalid Domain url ErrorCode : 799");
    EXPECT_EQ(e.errorDescription(), std::optional<std::string>("Invalid Domain url ErrorCode : 799"));
    EXPECT_STREQ(e.what(), "Invalid Domain url ErrorCode : 799");
  }
}

// The description is the message, then " ErrorCode : ", then the number, with nothing trimmed or
// interpreted. An empty message leaves the leading blank, a double blank survives, and "100% done
// %s" would come out changed if the message were used as a printf format.
TEST(QorError, DescriptionOfUnusualMessagesAndCodes) {
  struct Case {
    std::string message;
    int code;
    std::string description;
  } cases[] = {
      {"Invalid Jid", 799, "Invalid Jid ErrorCode : 799"},
      {"", 800, " ErrorCode : 800"},
      {"Negative", -1, "Negative ErrorCode : -1"},
      {"Call link is not valid", 100601, "Call link is not valid ErrorCode : 100601"},
      {"100% done %s", 0, "100% done %s ErrorCode : 0"},
      {"One of the passed  argument is empty or invalid", 803,
       "One of the passed  argument is empty or invalid ErrorCode : 803"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QorError::unexpected(c.message, c.code).description(), c.description);
  }
}

// Each unequal row differs from base in just one of the three parts, so a comparison that skipped
// that part would fail on a row of its own.
TEST(QorError, EqualOnlyWhenCaseMessageAndCodeAllMatch) {
  const QorError base = QorError::invalid_jid("Invalid Jid", 799);
  struct Case {
    const char* what;
    QorError other;
    bool equal;
  } cases[] = {
      {"same", QorError::invalid_jid("Invalid Jid", 799), true},
      {"other case", QorError::unexpected("Invalid Jid", 799), false},
      {"message differs only in case", QorError::invalid_jid("invalid jid", 799), false},
      {"other code", QorError::invalid_jid("Invalid Jid", 808), false},
      {"trailing blank", QorError::invalid_jid("Invalid Jid ", 799), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base == c.other, c.equal) << c.what;
    // The same comparison with the sides swapped, as equality has to be symmetric.
    EXPECT_EQ(c.other == base, c.equal) << c.what;
  }
}

TEST(QorError, IsThrownAndCaughtAsAnException) {
  try {
    throw QorError::invalid_data("Domain url cannot be empty", ErrorCode::INVALID_DATA);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Domain url cannot be empty ErrorCode : 799");
    // Works because the exception was caught by reference. Caught by value it would be sliced to
    // std::exception and the cast would give null.
    auto* q = dynamic_cast<const QorError*>(&e);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->errorCase(), QorErrorCase::invalid_data);
  }
  // A copy keeps its description.
  QorError a = QorError::fields_empty("Please provide all details", 798);
  // b is copied first and a overwritten afterwards. If the two shared their text, b would now read
  // "x ErrorCode : 1".
  QorError b = a;
  a = QorError::unexpected("x", 1);
  EXPECT_EQ(b.description(), "Please provide all details ErrorCode : 798");
}

// Fixes each code as a number, so renumbering one fails here by name. The values have gaps, for
// example 100603 is followed by 100605, so none can be derived from its neighbour.
TEST(ErrorCode, Values) {
  struct Row {
    const char* name;
    int value;
    int expected;
  } rows[] = {
      {"UNEXPECTED", ErrorCode::UNEXPECTED, 1000},
      {"NOT_CONNECTED_TO_XMPP", ErrorCode::NOT_CONNECTED_TO_XMPP, 900},
      {"SELECT_ATLEAST_TWO_MEMBERS", ErrorCode::SELECT_ATLEAST_TWO_MEMBERS, 809},
      {"CANNOT_PROCESS", ErrorCode::CANNOT_PROCESS, 808},
      {"DATA_NOT_AVAILABLE", ErrorCode::DATA_NOT_AVAILABLE, 807},
      {"PERMISSION_DENIED", ErrorCode::PERMISSION_DENIED, 806},
      {"SERVER_NETWORK_ERROR", ErrorCode::SERVER_NETWORK_ERROR, 805},
      {"RESPONSE_FAILURE", ErrorCode::RESPONSE_FAILURE, 804},
      {"ARGUMENTS_EMPTY_OR_NIL_OR_INVALID", ErrorCode::ARGUMENTS_EMPTY_OR_NIL_OR_INVALID, 803},
      {"NOT_REGISTERED", ErrorCode::NOT_REGISTERED, 802},
      {"NOT_SUCCESS", ErrorCode::NOT_SUCCESS, 801},
      {"NO_NETWORK", ErrorCode::NO_NETWORK, 800},
      {"INVALID_DATA", ErrorCode::INVALID_DATA, 799},
      {"FIELDS_EMPTY", ErrorCode::FIELDS_EMPTY, 798},
      {"INVALID_FILE_TYPE", ErrorCode::INVALID_FILE_TYPE, 797},
      {"INVALID_XMPP_NAME", ErrorCode::INVALID_XMPP_NAME, 796},
      {"INVALID_BASE_URL", ErrorCode::INVALID_BASE_URL, 795},
      {"INVALID_AUTH_TOKEN", ErrorCode::INVALID_AUTH_TOKEN, 794},
      {"INVALID_URL", ErrorCode::INVALID_URL, 793},
      {"INVALID_PATH", ErrorCode::INVALID_PATH, 792},
      {"INVALID_MOBILE", ErrorCode::INVALID_MOBILE, 791},
      {"INVALID_COUNTRYCODE", ErrorCode::INVALID_COUNTRYCODE, 790},
      {"INVALID_NUMBERTOOLONG", ErrorCode::INVALID_NUMBERTOOLONG, 789},
      {"INVALID_CODETOOLONG", ErrorCode::INVALID_CODETOOLONG, 788},
      {"INVALID_NUMBERTOOSHORT", ErrorCode::INVALID_NUMBERTOOSHORT, 787},
      {"INVALID_CODETOOSHORT", ErrorCode::INVALID_CODETOOSHORT, 786},
      {"PERMISSION_NOT_GRANTED", ErrorCode::PERMISSION_NOT_GRANTED, 785},
      {"FORBIDDEN", ErrorCode::FORBIDDEN, 403},
      {"FILE_NOT_AVAILABLE", ErrorCode::FILE_NOT_AVAILABLE, 204},
      {"AUTHENTICATION_FAILED", ErrorCode::AUTHENTICATION_FAILED, 401},
      {"INVALID_CALL_LINK", ErrorCode::INVALID_CALL_LINK, 100601},
      {"CALL_ENDED_ALREADY", ErrorCode::CALL_ENDED_ALREADY, 100602},
      {"MAX_USERS_REACHED", ErrorCode::MAX_USERS_REACHED, 100603},
      {"INTERNAL_SERVER_ERROR", ErrorCode::INTERNAL_SERVER_ERROR, 100605},
  };
  // Counts the rows of this table, so a row dropped by accident is noticed. A new code needs its
  // own row and a higher number here.
  EXPECT_EQ(std::size(rows), 34u);
  for (const auto& r : rows) EXPECT_EQ(r.value, r.expected) << r.name;
}
