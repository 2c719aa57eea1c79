// Registration against the local back end: the enciphered body the server deciphers with the
// shared key material, its enciphered answer stored, then an XMPP login with what was stored.
#include "account/qor_network_controller.h"
#include "integration/devserver/strophe_client.h"
#include "integration/xmpp/login_record.h"
#include "rest_fixture.h"

namespace {

using namespace quorvane;
using namespace quorvane::account;
using resttest::Json;

// Adds no sign-in to the base fixture: the account, password and token must come from the
// registration itself.
class RegistrationTest : public resttest::RestFixture {};

TEST_F(RegistrationTest, RegisterStoresTheAnswerAndItsCredentialsLogIn) {
  // Empties the domain the fixture has set, so the value checked later can only come from the
  // server's answer.
  QorDefaults::setXmppDomain("");
  resttest::Outcomes outcomes;
  QorNetworkController::shared().registerUser("reg-alice", "device-token", "voip-token", false, false, std::nullopt,
                                              std::vector<MetaData>{{"plan", "gold"}}, PushServerType::firebase,
                                              outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  // The description is read only when the check fails, as gtest evaluates the streamed message in
  // that case alone; a success need not carry an error.
  ASSERT_TRUE(outcomes.list[0].success) << outcomes.list[0].error->description();
  EXPECT_EQ(*outcomes.list[0].dict.message(), "Registered successfully");
  EXPECT_EQ(QorDefaults::myXmppUsername(), "reg-alice");
  EXPECT_FALSE(QorDefaults::myXmppPassword().empty());
  EXPECT_FALSE(QorDefaults::authtoken().empty());
  EXPECT_EQ(QorDefaults::xmppDomain(), server().domain());
  EXPECT_EQ(QorDefaults::xmppPort(), server().port());
  EXPECT_EQ(QorDefaults::IV(), server().messageIV());
  EXPECT_EQ(QorDefaults::profileIV(), server().profileIV());
  // The firebase push type is stored under the name "fcm".
  EXPECT_EQ(QorDefaults::pushServerType(), "fcm");

  const Json r = received("register").at(0);
  // The body has a single text member, so the user name and tokens do not travel as members of
  // their own.
  EXPECT_EQ(r["body"].size(), 1u);
  EXPECT_TRUE(r["body"]["registerData"].is_string());
  // The plan was sent only inside that text; finding it on the account shows that the server could
  // read it.
  EXPECT_EQ(control("GET", "/control/users/reg-alice")["metaData"], Json({{"plan", "gold"}}));

  // The stored token serves the next request, and the stored password logs in to XMPP.
  QorNetworkController::shared().getMetaData(outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(2));
  EXPECT_TRUE(outcomes.list[1].success);
  // Builds the login record from the stored password, so a password damaged on its way into
  // storage would fail here.
  qortest::StropheClient xmpp(server(), QorDefaults::myXmppUsername(),
                              qortest::makeLoginRecord(QorDefaults::myXmppPassword(), server().loginKeyMaterial(),
                                                       server().messageIV()));
  EXPECT_TRUE(xmpp.loggedIn());
}

TEST_F(RegistrationTest, DeviceLimitAndBlockedUser) {
  resttest::Outcomes outcomes;
  // The envelope's 403 with this message must reach the caller as 405, whereas the blocked user
  // below gets 403: the status alone does not decide the code.
  fault({{"endpoint", "POST register"}, {"status", 403}, {"httpStatus", 200}, {"message", "You have reached maximum sessions allowed."}});
  QorNetworkController::shared().registerUser("reg-limited", "", "", false, false, std::nullopt, std::nullopt,
                                              std::nullopt, outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_EQ(outcomes.list[0].error->code(), 405);
  // The account is made first, so that there is one to block.
  control("POST", "/control/users", Json{{"username", "reg-blocked"}}.dump());
  control("POST", "/control/users/reg-blocked/registration-blocked", "{}");
  QorNetworkController::shared().registerUser("reg-blocked", "", "", false, false, std::nullopt, std::nullopt,
                                              std::nullopt, outcomes.completion());
  ASSERT_TRUE(outcomes.waitFor(2));
  EXPECT_EQ(outcomes.list[1].error->code(), 403);
  EXPECT_EQ(*outcomes.list[1].dict.message(), "USER_#_BLOCKED");
  // Nobody signed in during this test, so an empty token shows that neither refused registration
  // stored one.
  EXPECT_EQ(QorDefaults::authtoken(), "");
}

}  // namespace
