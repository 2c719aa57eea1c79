// A live call's push with two library processes: alice (a call peer) calls bob while his app is not
// running (his device registered its push token earlier, then his app stopped). The back end's
// outbox holds the call pushes for bob's device; the test hands each to bob's notification
// extension (the example extension host, on bob's device root) as his push channel would. Alice
// gives up before anyone answers; bob's app then starts on the same device root and lists the
// missed call once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <unistd.h>

#include "support/call_peers.h"
#include "support/devserver_controls.h"
#include "support/extension_host_process.h"

namespace {

using Json = nlohmann::json;

constexpr char kValidate[] = "users/calls/validateCall";

class LiveCallPush : public qortest::CallPeerTest {
 protected:
  // Waits for the "media_call" push with `status` for `room` among the pushes queued for `token`.
  static std::optional<qortest::QueuedPush> awaitCallPush(const std::string& token, const std::string& room,
                                                          const std::string& status) {
    std::optional<qortest::QueuedPush> found;
    qortest::pollUntil(
        [&] {
          for (const auto& p : server().takePushes(token)) {
            const Json payload = Json::parse(p.payload, nullptr, false);
            if (p.kind == "media_call" && payload.is_object() && payload.value("room_id", "") == room &&
                payload.value("call_status", "") == status)
              found = p;
          }
          return found.has_value();
        },
        std::chrono::seconds(60));
    return found;
  }

  // Runs bob's extension for one push on his device root and waits for its end.
  qortest::ExtensionHostProcess::Outcome runExtension(const std::filesystem::path& deviceRoot, const std::string& name,
                                                      const std::string& payload) {
#ifdef QOR_EXTENSION_HOST
    qortest::ExtensionHostProcess extension(QOR_EXTENSION_HOST, server(), deviceRoot, work.path(), name, payload,
                                            {"--rest-ca", server().caFile().string()});
    qortest::pollUntil([&] { return !extension.running(); }, std::chrono::seconds(90));
    return extension.finish();
#else
    (void)deviceRoot;
    (void)name;
    (void)payload;
    return {};
#endif
  }

  // The "users/callLogs" requests of `method` that `user` sent.
  static std::vector<Json> callLogRequests(const std::string& method, const std::string& user) {
    std::vector<Json> out;
    for (const auto& r : qortest::receivedRequests(server(), "users/callLogs"))
      if (r.value("method", "") == method && r["headers"].value("authorization", "") == "<token of " + user + ">")
        out.push_back(r);
    return out;
  }

  qortest::TempDir work;
};

TEST_F(LiveCallPush, CallerGivesUpBeforeBobsAppRunsAndTheAppListsTheMissedCallOnce) {
#ifndef QOR_EXTENSION_HOST
  GTEST_SKIP() << "built without the example hosts (QOR_BUILD_EXAMPLES)";
#endif
  const std::string token = "live-push-" + std::to_string(::getpid());
  auto& alice = startPeer("alice");
  auto& bobApp = startPeer("bob", {"--push-token", token});
  const std::string bob = bobApp.user();
  const std::string bobJid = bobApp.jid();
  const auto bobRoot = bobApp.deviceRoot();
  // Bob's app stops (without logging out: his device stays registered).
  stopPeer(bobApp);
  server().takePushes(token);

  alice.send("call " + bobJid + " audio");
  const auto calling = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
  ASSERT_TRUE(calling);
  const std::string room = calling->value("room", "");
  ASSERT_FALSE(room.empty());

  // The ringing push: the extension checks the call (still valid) and shows the incoming call.
  const auto ringingPush = awaitCallPush(token, room, "CALLING");
  ASSERT_TRUE(ringingPush) << "no CALLING push for " << room;
  EXPECT_EQ(ringingPush->user, bob);
  const Json ringingPayload = Json::parse(ringingPush->payload);
  EXPECT_EQ(ringingPayload.value("caller_id", ""), alice.jid());
  EXPECT_EQ(ringingPayload["aps"].value("mutable-content", 0), 1);
  const std::string alert = ringingPayload["aps"].value("alert", "");
  const std::string caller = alert.substr(0, alert.find(':'));
  ASSERT_FALSE(caller.empty());
  const auto ringing = runExtension(bobRoot, "ringing", ringingPush->payload);
  EXPECT_EQ(ringing.status, 0) << ringing.output;
  EXPECT_TRUE(ringing.has("title " + caller)) << ringing.output;
  EXPECT_TRUE(ringing.has("body Incoming Audio Call")) << ringing.output;
  EXPECT_TRUE(ringing.has(R"(userInfo {"message_id":"xx000xx","type":"media_call"})")) << ringing.output;
  auto checks = qortest::receivedRequests(server(), kValidate);
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back()["body"].value("roomId", ""), room);
  EXPECT_EQ(checks.back()["headers"].value("authorization", ""), "<token of " + bob + ">");

  // Alice gives up: the push of the ended call gives the missed call.
  alice.send("hangup");
  const auto endedPush = awaitCallPush(token, room, "ENDED");
  ASSERT_TRUE(endedPush) << "no ENDED push for " << room << "\n" << alice.logTail();
  const auto ended = runExtension(bobRoot, "ended", endedPush->payload);
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_TRUE(ended.has("title " + caller)) << ended.output;
  EXPECT_TRUE(ended.has("body Missed Call")) << ended.output;
  EXPECT_TRUE(ended.has("sound default")) << ended.output;
  EXPECT_TRUE(ended.has(R"(userInfo {"message_id":")" + room + R"(","type":"media_call"})")) << ended.output;
  checks = qortest::receivedRequests(server(), kValidate);
  EXPECT_EQ(checks.back()["body"].value("roomId", ""), room);

  // Alice's call side uploads the call it made; bob's app, started again on the same device root,
  // syncs the call logs after its login and finds the extension's row already stored: listed and
  // counted once.
  EXPECT_TRUE(qortest::pollUntil([&] { return !callLogRequests("POST", alice.user()).empty(); },
                                 std::chrono::seconds(60)))
      << alice.logTail();
  auto& app = restartPeer(bob, bob + "-again");
  EXPECT_TRUE(qortest::pollUntil([&] { return !callLogRequests("GET", bob).empty(); }, std::chrono::seconds(60)))
      << app.logTail();
  Json row;
  EXPECT_TRUE(qortest::pollUntil(
      [&] {
        row = app.ask("row " + room, "row")["row"];
        // The server's copy knows when alice ended the call; the extension's row does not.
        return row.is_object() && row.value("endTime", 0.0) > 0;
      },
      std::chrono::seconds(60)))
      << "the sync merged the server's row into the extension's\n" << row.dump() << app.logTail();
  ASSERT_TRUE(row.is_object()) << app.logTail();
  EXPECT_EQ(row.value("callState", ""), "MissedCall");
  EXPECT_EQ(row.value("fromUser", ""), alice.jid());
  EXPECT_EQ(row.value("callType", ""), "audio");
  const Json history = app.ask("history", "history")["calls"];
  int listed = 0;
  for (const auto& call : history) listed += call.value("callId", "") == room ? 1 : 0;
  EXPECT_EQ(listed, 1) << history.dump();
  EXPECT_EQ(app.ask("counts", "counts").value("unreadMissed", -1), 1) << app.logTail();
}

}  // namespace
