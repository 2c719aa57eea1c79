// Call pushes in the second process: the double knows no such call (400), so the extension
// writes a "MissedCall" row into the shared call-log database while the app writes rows of its
// own; the app then lists it, and sees the missed-call count and the badge the extension raised.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "calls/system/realm_call_log.h"
#include "extension_process_fixture.h"
#include "platform/application.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/qor_defaults.h"

namespace {

using namespace quorvane;
using Json = nlohmann::json;

class ExtensionProcess : public qortest::ExtensionProcessFixture {};

#ifdef QOR_EXTENSION_HOST
TEST_F(ExtensionProcess, MissedCallRowOfTheExtensionIsListedByTheApp) {
  auto& server = qortest::DevServer::shared();
  const auto bob = makeUser("bob", "Bob");
  appSignedIn(bob);
  QorDefaults::setUnreadMissedCallCount(0);
  platform::Application::setBadgeNumber(2);

  const Json push = {{"type", "media_call"},
                     {"aps", {{"alert", "Alice: Incoming audio call"}, {"mutable-content", 1}}},
                     {"room_id", "GONE1"},
                     {"call_status", "CALLING"},
                     {"call_type", "audio"},
                     {"call_mode", "onetoone"},
                     {"users", "bob@" + server.domain()},
                     {"caller_id", "alice@" + server.domain()}};
  const auto extension = startExtension(push.dump());
  // The app writes call rows of its own meanwhile.
  long own = 0;
  while (extension->output().find("host: done") == std::string::npos && own < 20000) {
    CallLogManager::saveCallLog(RealmCallLog::makeCallLog("own" + std::to_string(own % 50), QorDefaults::myJid(),
                                                          "carol@" + server.domain(), 1e15 + own, 0, 0, "ios",
                                                          "audio", "OutgoingCall", "onetoone", "", std::nullopt));
    ++own;
    if (own % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string out = extension->output();
  ASSERT_NE(out.find("host: done"), std::string::npos) << out;
  EXPECT_NE(out.find("host: title Alice\n"), std::string::npos) << out;
  EXPECT_NE(out.find("host: body Missed Call\n"), std::string::npos) << out;
  EXPECT_NE(out.find("host: badge 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(host: userInfo {"message_id":"GONE1","type":"media_call"})"), std::string::npos) << out;
  EXPECT_TRUE(qortest::waitUntil([&] { return !extension->running(); }, std::chrono::seconds(60)));
  EXPECT_EQ(extension->finish().status, 0);

  bool listed = false;
  for (const auto& entry : CallLogManager::getAllCallLogs()) listed = listed || entry.callLogId() == "GONE1";
  EXPECT_TRUE(listed) << "the extension's row is listed by the app";
  const auto row = RealmCallLog::fetch("GONE1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->callState, "MissedCall");
  EXPECT_EQ(row->fromUser, "alice@" + server.domain());
  EXPECT_EQ(QorDefaults::unreadMissedCallCount(), 1) << "counted in the shared settings";
  EXPECT_GT(own, 0);
}
#endif

}  // namespace
