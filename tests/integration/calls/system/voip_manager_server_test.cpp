// The device registration and the call side's token renewal against the local back end: when a
// registration is sent, what it carries, what a 200 records, the 401 and failure paths, and the
// one-token rule (a chat-side renewal reaches the call side and the extension's entries).
#include "account/token_refresh.h"
#include "integration/account/rest_fixture.h"
#include "platform/clock.h"
#include "platform/os_version.h"
#include "quorvane/call_utils.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_constants.h"
#include "quorvane/voip_manager.h"

namespace {

using namespace quorvane;
using resttest::Json;

constexpr char kGroup[] = "group.com.example.voip";

class VOIPManagerServerTest : public resttest::RestFixture {
 protected:
  void SetUp() override {
    // As in a host that shares its settings with its notification extension: one group for the
    // settings, the shared entries and the call side's store.
    QorConstants::setSuiteName(kGroup);
    RestFixture::SetUp();
    QorDefaults::setAppGroupContainerID(kGroup);
    QorDefaults::migrateQorDefaults();
    platform::setOperatingSystemVersion("12.1.3");
  }
  void TearDown() override {
    platform::Clock::setFake(std::nullopt);
    platform::setOperatingSystemVersion(std::nullopt);
    QorConstants::setSuiteName("");
    RestFixture::TearDown();
  }

  static std::string entry(const std::string& key) {
    return QorCallUtils::sharedInstance()->getConfigUserDefault(key).value_or("");
  }
  void logIn(const std::string& user) {
    signIn(user);
    QorDefaults::setIsLoggedIn(true);
  }
  // Runs the main queue until the double received `n` registrations and the last one's answer
  // was handled.
  static std::vector<Json> registrations(std::size_t n) {
    qortest::waitUntil([&] { return received("users/device").size() >= n; }, std::chrono::seconds(20));
    platform::MainLoop::runFor(std::chrono::milliseconds(300));
    return received("users/device");
  }
};

TEST_F(VOIPManagerServerTest, RegistersOnlyWhatChanged) {
  logIn("voip-reg");
  auto& voip = VOIPManager::sharedInstance();
  voip.savePushToken("apns-1");
  voip.saveVOIPToken("voip-1");
  EXPECT_TRUE(registrations(0).empty()) << "a save alone sends nothing";

  voip.updateDeviceToken();
  auto sent = registrations(1);
  ASSERT_EQ(sent.size(), 1u);
  const Json& body = sent[0]["body"];
  EXPECT_EQ(sent[0]["method"], "PUT");
  EXPECT_EQ(body.size(), 6u);
  EXPECT_EQ(body["deviceType"], "ios");
  EXPECT_EQ(body["pushServerType"], "apns");
  EXPECT_EQ(body["deviceToken"], "apns-1");
  EXPECT_EQ(body["voipDeviceToken"], "voip-1");
  EXPECT_EQ(body["deviceOsVersion"], "12.1");
  EXPECT_EQ(body["deviceId"].get<std::string>().size(), 8u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], "<token of voip-reg>");
  EXPECT_EQ(sent[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(entry("existingTokenAPNS"), "apns-1");
  EXPECT_EQ(entry("existingTokenVOIP"), "voip-1");
  EXPECT_EQ(entry("existingOSVersion"), "12.1");

  struct Step {
    const char* what;
    std::function<void()> change;
    std::size_t total;  // registrations the double has seen after the check
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, 1},
      {"patch release 12.1.4", [] { platform::setOperatingSystemVersion("12.1.4"); }, 1},
      {"OS 12.2", [] { platform::setOperatingSystemVersion("12.2"); }, 2},
      {"only the APNs token", [&] { voip.savePushToken("apns-2"); }, 3},
      {"not logged in", [&] { QorDefaults::setIsLoggedIn(false); voip.saveVOIPToken("voip-2"); }, 3},
      {"logged in again", [] { QorDefaults::setIsLoggedIn(true); }, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    voip.updateDeviceToken();
    EXPECT_EQ(registrations(step.total).size(), step.total);
  }
  sent = registrations(4);
  EXPECT_EQ(sent[2]["body"]["deviceToken"], "apns-2");
  EXPECT_EQ(sent[2]["body"]["voipDeviceToken"], "voip-1") << "both tokens go with every registration";
  EXPECT_EQ(sent[3]["body"]["voipDeviceToken"], "voip-2");

  // Logout forgets the registration; the next login registers the same tokens again.
  ChatManager::shared().resetQorDefaults();
  EXPECT_EQ(entry("existingTokenAPNS"), "");
  EXPECT_EQ(entry("updatedTokenAPNS"), "apns-2");
  logIn("voip-reg");
  voip.updateDeviceToken();
  sent = registrations(5);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4]["body"]["deviceToken"], "apns-2");
}

TEST_F(VOIPManagerServerTest, ExpiredTokenIsRenewedAndTheSameBodySentAgain) {
  logIn("voip-expired");
  control("POST", "/control/users/voip-expired/expire-token", "{}");
  VOIPManager::sharedInstance().savePushToken("apns-x");
  VOIPManager::sharedInstance().updateDeviceToken();
  const auto sent = registrations(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(received("login").size(), 1u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], "<expired or unknown token>");
  EXPECT_EQ(sent[1]["headers"]["authorization"], "<token of voip-expired>");
  EXPECT_EQ(sent[1]["body"]["deviceToken"], "apns-x");
  EXPECT_EQ(entry("existingTokenAPNS"), "apns-x");
  // The renewed token reached the entries the notification extension reads.
  EXPECT_EQ(entry("authToken"), QorDefaults::authtoken());
  EXPECT_EQ(entry("token"), QorDefaults::authtoken());
}

TEST_F(VOIPManagerServerTest, RefusingEveryTokenStopsAfterThreeRenewals) {
  logIn("voip-refused");
  fault({{"endpoint", "PUT users/device"}, {"status", 401}, {"count", 50}});
  VOIPManager::sharedInstance().savePushToken("apns-r");
  VOIPManager::sharedInstance().updateDeviceToken();
  registrations(4);
  platform::MainLoop::runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(received("users/device").size(), 4u);
  EXPECT_EQ(received("login").size(), 3u);
  EXPECT_EQ(entry("existingTokenAPNS"), "");
}

// A server that keeps failing (or answers what cannot be read) gets three re-checks, after 1 s,
// 5 s and 25 s, then nothing more; the next call starts afresh.
TEST_F(VOIPManagerServerTest, FailingServerGetsThreeRechecksThenQuiet) {
  const std::vector<std::pair<const char*, Json>> answers = {
      {"500", {{"status", 500}}},
      {"201", {{"status", 201}}},
      {"200 not JSON", {{"httpStatus", 200}, {"rawBody", "<html>ok</html>"}}},
  };
  for (const auto& [what, answer] : answers) {
    SCOPED_TRACE(what);
    control("POST", "/control/reset", "{}");
    logIn(std::string("voip-fail"));
    Json f = answer;
    f["endpoint"] = "PUT users/device";
    f["count"] = 50;
    fault(f);
    platform::Clock::setFake(platform::Clock::now());
    VOIPManager::sharedInstance().savePushToken(std::string("apns-") + what);
    VOIPManager::sharedInstance().updateDeviceToken();
    std::size_t expected = 1;
    EXPECT_EQ(registrations(expected).size(), expected);
    for (const int seconds : {1, 5, 25}) {
      platform::Clock::advance(std::chrono::seconds(seconds) - std::chrono::milliseconds(1));
      platform::MainLoop::runFor(std::chrono::milliseconds(100));
      EXPECT_EQ(received("users/device").size(), expected) << "too early at " << seconds << " s";
      platform::Clock::advance(std::chrono::milliseconds(1));
      ++expected;
      EXPECT_EQ(registrations(expected).size(), expected);
    }
    platform::Clock::advance(std::chrono::seconds(600));
    platform::MainLoop::runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(received("users/device").size(), 4u);
    EXPECT_NE(entry("existingTokenAPNS"), std::string("apns-") + what);
    // The next call starts afresh (now answered 200, so nothing is left scheduled).
    control("POST", "/control/reset", "{}");
    logIn("voip-fail");
    VOIPManager::sharedInstance().updateDeviceToken();
    EXPECT_EQ(registrations(1).size(), 1u);
    EXPECT_EQ(entry("existingTokenAPNS"), std::string("apns-") + what);
    platform::Clock::setFake(std::nullopt);
  }
}

TEST_F(VOIPManagerServerTest, RefreshTokenStoresTheTokenInAllThreePlaces) {
  // No credentials: false at once, nothing sent.
  std::optional<bool> outcome;
  VOIPManager::sharedInstance().refreshToken([&](bool ok) { outcome = ok; });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(*outcome);
  EXPECT_TRUE(received("login").empty());

  logIn("voip-refresh");
  const std::string old = QorDefaults::authtoken();
  outcome.reset();
  VOIPManager::sharedInstance().refreshToken([&](bool ok) { outcome = ok; });
  ASSERT_TRUE(qortest::waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(*outcome);
  EXPECT_NE(QorDefaults::authtoken(), old);
  EXPECT_EQ(entry("authToken"), QorDefaults::authtoken());
  EXPECT_EQ(entry("token"), QorDefaults::authtoken());

  // A login answer without a text token is a failed renewal; the stored tokens stay.
  const std::string kept = QorDefaults::authtoken();
  fault({{"endpoint", "POST login"}, {"httpStatus", 200}, {"body", {{"status", 200}, {"data", {{"token", 5}}}}}});
  outcome.reset();
  VOIPManager::sharedInstance().refreshToken([&](bool ok) { outcome = ok; });
  ASSERT_TRUE(qortest::waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(QorDefaults::authtoken(), kept);
  EXPECT_EQ(entry("token"), kept);
}

}  // namespace
