// The 401 rule end to end against the local back end: one login however many requests it
// refused, the renewed token used at once, and a bounded number of rounds for a server that keeps
// refusing.
#include "account/qor_network_controller.h"
#include "account/request_manager.h"
#include "account/token_refresh.h"
#include "quorvane/chat_manager.h"
#include "rest_fixture.h"

namespace {

using namespace quorvane;
using namespace quorvane::account;
using resttest::Json;

// Exercises token renewal through the account calls and the public refresh, and counts what the
// back end received to prove how many logins and reissues took place. Each test sets up
// credentials or a fault, starts calls that answer through completions, waits, then compares the
// outcomes with the request counts. Credentials and token live in QorDefaults, which the tests
// change directly to steer the next request. The order matters: sign in first, then expire the
// token or set the fault, then call.
class TokenRefreshTest : public resttest::RestFixture {};

TEST_F(TokenRefreshTest, TwentyRequestsRefusedTogetherShareOneLogin) {
  signIn("refresh-twenty");
  const std::string old = QorDefaults::authtoken();
  // Only the back end's view of the token changes here. The client still holds the old value, so
  // the requests below go out with it and are refused.
  control("POST", "/control/users/refresh-twenty/expire-token", "{}");
  resttest::Outcomes outcomes;
  for (int i = 0; i < 20; ++i) QorNetworkController::shared().getRecentChats(1, 20, outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(20));
  // Exactly one completion per request: answering once for the refusal and again for the reissue
  // would give more than 20.
  ASSERT_EQ(outcomes.list.size(), 20u);
  for (const auto& o : outcomes.list) {
    EXPECT_TRUE(o.success) << (o.error ? o.error->description() : "");
    EXPECT_TRUE(o.onMain);
  }
  // A login per refused request would show 20 here.
  EXPECT_EQ(received("login").size(), 1u);
  EXPECT_NE(QorDefaults::authtoken(), old);
  // The login carries no token header and a pretty-printed body with exactly the two members.
  const Json login = received("login").at(0);
  EXPECT_FALSE(login["headers"].contains("authorization"));
  EXPECT_EQ(login["body"].size(), 2u);
  EXPECT_EQ(login["body"]["username"], "refresh-twenty");
}

TEST_F(TokenRefreshTest, EnvelopeRefusalRenewsAndReissues) {
  signIn("refresh-envelope");
  control("POST", "/control/config", R"({"unauthorizedAsEnvelope":true})");
  control("POST", "/control/users/refresh-envelope/expire-token", "{}");
  resttest::Outcomes outcomes;
  QorNetworkController::shared().getRecentChats(1, 10, outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_TRUE(outcomes.list.at(0).success);
  EXPECT_EQ(received("login").size(), 1u);
  // Two requests: the refused one and its reissue with the renewed token.
  EXPECT_EQ(received("chat/recent").size(), 2u);
}

// A server that refuses every token: three renewal rounds, then one completion with 794.
TEST_F(TokenRefreshTest, RefusingEveryTokenEndsTheCallAfterThreeRounds) {
  for (const bool envelope : {false, true}) {
    SCOPED_TRACE(envelope ? "envelope 401" : "HTTP 401");
    // The exact counts below must start afresh for the second variant, or the first pass's
    // requests would be added to them.
    control("POST", "/control/reset", "{}");
    signIn("refresh-refused");
    // The envelope variant answers HTTP 200 and carries the 401 only in its status member. A count
    // of 50 is far above the four requests expected, so the fault cannot run out and let one
    // succeed.
    fault({{"endpoint", "GET chat/recent"}, {"status", 401}, {"httpStatus", envelope ? 200 : 401}, {"count", 50}});
    resttest::Outcomes outcomes;
    QorNetworkController::shared().getRecentChats(1, 10, outcomes.completion());
    ASSERT_TRUE(outcomes.waitFor(1));
    ASSERT_EQ(outcomes.list.size(), 1u);
    ASSERT_TRUE(outcomes.list[0].error.has_value());
    EXPECT_EQ(outcomes.list[0].error->code(), 794);
    EXPECT_EQ(outcomes.list[0].error->message(), "Invalid Authtoken");
    // One original request plus one reissue after each of the 3 renewals makes 4, with 3 logins
    // between them. The fourth refusal ends the call without another login.
    EXPECT_EQ(received("chat/recent").size(), 4u);
    EXPECT_EQ(received("login").size(), 3u);
  }
}

TEST_F(TokenRefreshTest, FailedLoginEndsTheCallWithDataNotAvailable) {
  signIn("refresh-badlogin");
  // The renewal logs in with the stored password, so this makes the login itself fail.
  QorDefaults::setMyXmppPassword("wrong password");
  control("POST", "/control/users/refresh-badlogin/expire-token", "{}");
  resttest::Outcomes outcomes;
  QorNetworkController::shared().getMetaData(outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  ASSERT_EQ(outcomes.list.size(), 1u);
  EXPECT_EQ(outcomes.list[0].error->code(), 807);
  // A failed login is not repeated, unlike a refused token, which gets up to three rounds.
  EXPECT_EQ(received("login").size(), 1u);
}

TEST_F(TokenRefreshTest, PublicRefreshStoresTheTokenBeforeItCompletes) {
  signIn("refresh-public");
  QorDefaults::setAuthtoken("");
  struct Heard {
    std::string token;
    bool done = false;
  };
  const auto heard = std::make_shared<Heard>();  // shared: the answer may come after the test
  ChatManager::refreshToken([heard](bool success, std::optional<QorError>, ResultDict dict) {
    EXPECT_TRUE(success);
    EXPECT_NE(dict.data<AnyDict>(), nullptr);
    // Read inside the handler on purpose: a token stored only after the completion would be missed
    // here, though a later read would find it.
    heard->token = QorDefaults::authtoken();
    heard->done = true;
  });
  ASSERT_TRUE(qortest::waitUntil([&] { return heard->done; }, std::chrono::seconds(20)));
  EXPECT_FALSE(heard->token.empty());
  // The new token is accepted at once.
  resttest::Outcomes outcomes;
  QorNetworkController::shared().getMetaData(outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_TRUE(outcomes.list[0].success);
  // Still the one login from the refresh: had the new token been refused, the metadata call would
  // have added a second.
  EXPECT_EQ(received("login").size(), 1u);
}

TEST_F(TokenRefreshTest, MissingCredentialsAnswerAtOnceAndSendNothing) {
  QorDefaults::setMyXmppPassword("secret");  // a password alone is not enough
  bool called = false;
  ChatManager::refreshToken([&](bool success, std::optional<QorError> error, ResultDict dict) {
    called = true;
    EXPECT_FALSE(success);
    EXPECT_EQ(error->code(), 1000);
    EXPECT_EQ(*dict.message(), TokenRefresh::kMissingCredentials);
  });
  // Checked without waiting, so the handler must run before refreshToken returns. That is also why
  // it may capture a local by reference.
  EXPECT_TRUE(called);
  EXPECT_TRUE(received("login").empty());
}

TEST_F(TokenRefreshTest, LoginTokenIsTakenOnlyFromASuccessfulAnswer) {
  signIn("refresh-non2xx");
  const std::string before = QorDefaults::authtoken();
  // The refusal carries a token in the usual place, so a client that read the body without
  // checking the status would store it.
  fault({{"endpoint", "POST login"}, {"httpStatus", 401}, {"body", {{"status", 401}, {"data", {{"token", "stolen"}}}}}});
  resttest::Outcomes outcomes;
  ChatManager::refreshToken(outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_FALSE(outcomes.list[0].success);
  EXPECT_EQ(QorDefaults::authtoken(), before);
}

TEST_F(TokenRefreshTest, RefusedBaseUrlFailsOnce) {
  signIn("refresh-baseurl");
  QorDefaults::setBaseURL("http://rest.example.test/");
  resttest::Outcomes outcomes;
  QorNetworkController::shared().getRecentChats(1, 1, outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  ASSERT_EQ(outcomes.list.size(), 1u);
  EXPECT_EQ(outcomes.list[0].error->code(), 795);
  EXPECT_EQ(outcomes.list[0].error->message(), "Invalid Base url");
}

}  // namespace
