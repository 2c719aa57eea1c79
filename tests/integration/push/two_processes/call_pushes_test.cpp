// Call pushes in the second process, by the answer the back end gives the extension's call check:
// the content its handler got, the checks and logins it sent, and what the app then reads from the
// shared settings and call-log database. Pushes that overlap run in two extension processes at
// once, as the push channel starts one per push.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "extension_process_fixture.h"
#include "quorvane/qor_defaults.h"
#include "support/devserver_controls.h"
#include "support/extension_host_doubles.h"

namespace {

using namespace quorvane;
using Json = nlohmann::json;

constexpr char kValidate[] = "users/calls/validateCall";
const std::string kPlaceholderInfo = R"({"message_id":"xx000xx","type":"media_call"})";

class ExtensionCallPushes : public qortest::ExtensionProcessFixture {
 protected:
  static Json answer(const Json& body, int status = 200) {
    return {{"endpoint", std::string("POST ") + kValidate}, {"status", status}, {"body", body}};
  }
  // "title|body|userInfo" of what the extension's handler got.
  static std::string shown(const ExtensionRun& run) {
    auto member = [&](const std::string& name) {
      const auto at = run.output.find("host: " + name + " ");
      if (at == std::string::npos) return std::string("<none>");
      const auto from = at + name.size() + 7;
      return run.output.substr(from, run.output.find('\n', from) - from);
    };
    return member("title") + "|" + member("body") + "|" + member("userInfo");
  }
  // The "roomId" a call check carried; the double reads no body of a request it answers as
  // scripted.
  static std::string roomOf(const Json& request) {
    const auto& body = request["body"];
    return body.is_object() ? body.value("roomId", "<none>") : "<not read>";
  }
};

#ifdef QOR_EXTENSION_HOST
TEST_F(ExtensionCallPushes, CallCheckAnswersAsTheAppSeesThem) {
  const auto bob = makeUser("bob5", "Bob");
  appSignedIn(bob);
  const Json valid = {{"status", 200}, {"message", "ok"}, {"data", {{"validCall", true}}}};
  // Lets the request through to the double's own answer (an expired token: 401).
  const Json passThrough = {{"endpoint", std::string("POST ") + kValidate}, {"stallMs", 1}};
  struct Case {
    std::string name;
    std::string room;
    std::vector<Json> answers;  // scripted, in order
    bool expireToken;
    std::string shown;  // "title|body|userInfo"
    std::size_t checks, logins;
    std::string row;
    std::int64_t unreadMissed;
  };
  const std::string missedRow = "MissedCall|" + jid("alice5") + "|" + jid(bob.name) + "|" + jid(bob.name) + "," +
                                jid("alice5") + "|video|onetoone|ios";
  const std::vector<Case> cases = {
      {"serverErrorIsTheFailureAlert", "CP1", {answer({{"status", 500}}, 500)}, false,
       "|Incoming Call from Alice is failed|" + kPlaceholderInfo, 1, 0, "-", 0},
      {"answeredOnAnotherDeviceIsMissed", "CP2",
       {answer({{"status", 200}, {"data", {{"validCall", true}, {"anotherResourceHandledThisCall", true}}}})}, false,
       R"(Alice|Missed Call|{"message_id":"CP2","type":"media_call"})", 1, 0, missedRow, 1},
      // Last: the renewed token stays in the shared settings.
      {"expiredTokenLogsInOnceThenChecksAgain", "CP3", {passThrough, answer(valid)}, true,
       "Alice|Incoming Video Call|" + kPlaceholderInfo, 2, 1, "-", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QorDefaults::setUnreadMissedCallCount(0);
    if (c.expireToken) control("/control/users/" + bob.name + "/expire-token", Json::object());
    for (const auto& a : c.answers) qortest::scriptAnswers(server(), a);
    const auto checksBefore = qortest::receivedRequests(server(), kValidate).size();
    const auto loginsBefore = qortest::receivedRequests(server(), "login").size();

    const auto run = runExtension(
        qortest::mediaCallPush({.callerJid = jid("alice5"), .users = jid(bob.name), .roomId = c.room}).dump());
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(run.has("done")) << run.output;
    EXPECT_EQ(shown(run), c.shown) << run.output;
    const auto checks = qortest::receivedRequests(server(), kValidate);
    ASSERT_EQ(checks.size() - checksBefore, c.checks);
    EXPECT_EQ(qortest::receivedRequests(server(), "login").size() - loginsBefore, c.logins);
    // The app reads the extension's row and count.
    EXPECT_EQ(qortest::describeCallLogRow(c.room), c.row);
    EXPECT_EQ(QorDefaults::unreadMissedCallCount(), c.unreadMissed);
    if (c.expireToken) {
      EXPECT_EQ(checks[checksBefore]["headers"]["authorization"], "<expired or unknown token>");
      EXPECT_EQ(checks.back()["headers"]["authorization"], "<token of " + bob.name + ">");
      EXPECT_NE(QorDefaults::authtoken(), bob.token) << "the app reads the token the extension renewed";
      EXPECT_FALSE(QorDefaults::authtoken().empty());
    }
  }
}

TEST_F(ExtensionCallPushes, BackToBackPushesWithASlowCheckEachGetTheirOwnAnswer) {
  const auto bob = makeUser("bob6", "Bob");
  appSignedIn(bob);
  QorDefaults::setUnreadMissedCallCount(0);
  // The first push's check is answered (valid) only after a long wait; the second push's check
  // gets the double's own answer (no such room: 400, a missed call).
  qortest::scriptAnswers(server(), {{"endpoint", std::string("POST ") + kValidate},
                                    {"stallMs", 20000},
                                    {"status", 200},
                                    {"body", {{"status", 200}, {"data", {{"validCall", true}}}}}});
  const std::vector<std::string> longLimit = {"--time-limit-ms", "120000"};
  const auto slow = startExtension(
      qortest::mediaCallPush({.callerJid = jid("alice6"), .users = jid(bob.name), .roomId = "SLOW6"}).dump(),
      longLimit);
  ASSERT_TRUE(slow);
  ASSERT_TRUE(qortest::waitUntil([] { return qortest::receivedRequests(server(), kValidate).size() == 1; },
                                 std::chrono::seconds(60)));
  const auto quick = startExtension(qortest::mediaCallPush({.callerName = "Carol",
                                                            .callerJid = jid("carol6"),
                                                            .users = jid(bob.name),
                                                            .roomId = "GONE6",
                                                            .type = "audio"})
                                        .dump(),
                                    longLimit);
  const auto second = finishExtension(*quick);
  EXPECT_TRUE(slow->running()) << "the second push was handled while the first one's check was still waiting";
  const auto first = finishExtension(*slow);

  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(shown(first), "Alice|Incoming Video Call|" + kPlaceholderInfo) << first.output;
  EXPECT_EQ(shown(second), R"(Carol|Missed Call|{"message_id":"GONE6","type":"media_call"})") << second.output;
  const auto checks = qortest::receivedRequests(server(), kValidate);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(roomOf(checks[0]), "<not read>") << "the scripted slow answer went to the first check";
  EXPECT_EQ(roomOf(checks[1]), "GONE6");
  EXPECT_EQ(qortest::describeCallLogRow("GONE6"), "MissedCall|" + jid("carol6") + "|" + jid(bob.name) + "|" +
                                                      jid(bob.name) + "," + jid("carol6") + "|audio|onetoone|ios");
  EXPECT_EQ(qortest::describeCallLogRow("SLOW6"), "-");
  EXPECT_EQ(QorDefaults::unreadMissedCallCount(), 1);
}
#endif

}  // namespace
