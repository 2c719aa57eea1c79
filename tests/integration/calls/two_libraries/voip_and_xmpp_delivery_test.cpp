// One call brought twice to the callee's library: by the XMPP call announcement and by the VoIP
// push the back end queues for his device. Bob's device registers a VoIP token; alice calls him;
// the test takes the push from the back end's outbox and hands it to bob's library as his host's
// push channel would, before or after the announcement reached it. Either way bob's screen rings
// once, his call-log row is written once, alice hears no busy answer, the second delivery is
// dropped with a log line, and the call connects with audio both ways when bob answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/call_peers.h"

namespace {

using json = nlohmann::json;
using qortest::CallPeer;

enum class First { voipPush, xmpp };

class OneCallTwoDeliveries : public qortest::CallPeerTest, public ::testing::WithParamInterface<First> {
 protected:
  void SetUp() override {
    CallPeerTest::SetUp();
    if (IsSkipped()) return;
    // The back end pushes a call to a callee that is online too, as it does when his session is
    // one it cannot tell apart from a sleeping device's.
    setPushWhenOnline(true);
  }
  void TearDown() override {
    if (qortest::inPrivateNetwork()) setPushWhenOnline(false);
    CallPeerTest::TearDown();
  }
  static void setPushWhenOnline(bool on) {
    const auto answer = server().control("POST", "/control/config", json{{"pushWhenOnline", on}}.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
  }

  static std::string userOf(const CallPeer& peer) { return peer.jid().substr(0, peer.jid().find('@')); }

  // The back end holds `token` as one of the peer's VoIP tokens.
  static bool hasVoipToken(const CallPeer& peer, const std::string& token) {
    const json user = json::parse(server().control("GET", "/control/users/" + userOf(peer)).body, nullptr, false);
    if (!user.is_object()) return false;
    for (const auto& device : user.value("devices", json::array()))
      if (device.value("voipDeviceToken", "") == token) return true;
    return false;
  }

  // The "CALLING" push of `room` queued for `token` (its payload text), waiting for it.
  static std::optional<std::string> takeCallingPush(const std::string& token, const std::string& room) {
    std::optional<std::string> found;
    qortest::pollUntil(
        [&] {
          for (const auto& push : server().takePushes(token)) {
            const json payload = json::parse(push.payload, nullptr, false);
            if (push.channel == "voip" && push.kind == "media_call" && payload.is_object() &&
                payload.value("room_id", "") == room && payload.value("call_status", "") == "CALLING")
              found = push.payload;
          }
          return found.has_value();
        },
        CallPeer::kWait);
    return found;
  }

  // The peer's log (its events and what the library wrote to stderr) holds `text`.
  static bool logHas(const CallPeer& peer, const std::string& text) {
    std::ifstream in(peer.logFile());
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
  }

  static json rowOf(CallPeer& peer, const std::string& room) { return peer.ask("row " + room, "row")["row"]; }
};

TEST_P(OneCallTwoDeliveries, RingsOnceAndConnects) {
  const bool pushFirst = GetParam() == First::voipPush;
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  const std::string token = "voip-" + userOf(bob);
  bob.send("voip-token " + token);
  ASSERT_TRUE(qortest::pollUntil([&] { return hasVoipToken(bob, token); }, CallPeer::kWait))
      << server().control("GET", "/control/users/" + userOf(bob)).body << bob.logTail();

  // The push wakes a device whose chat session is closed: its announcement waits on the server
  // until the session is back.
  if (pushFirst) {
    const auto since = bob.mark();
    bob.send("xmpp off");
    ASSERT_TRUE(bob.waitFor({{"event", "disconnected"}}, since));
  }

  alice.send("call " + bob.jid() + " audio");
  const auto announced = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
  ASSERT_TRUE(announced);
  const std::string room = announced->value("room", "");
  ASSERT_FALSE(room.empty());
  const auto push = takeCallingPush(token, room);
  ASSERT_TRUE(push) << "no VoIP push for " << room;
  const std::string dropped = "Call payload of a call already known (" + room + "): dropped";

  if (pushFirst) {
    bob.send("voip-push " + *push);
    ASSERT_TRUE(bob.waitFor({{"event", "incoming"}}));
  } else {
    ASSERT_TRUE(bob.waitFor({{"event", "incoming"}}));
  }
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "RINGING"}, {"user", bob.jid()}}));
  const json rung = rowOf(bob, room);
  ASSERT_TRUE(rung.is_object());
  EXPECT_EQ(rung.value("callState", ""), "MissedCall");

  // The second delivery.
  const auto beforeSecond = bob.mark();
  if (pushFirst) {
    bob.send("xmpp on");
    ASSERT_TRUE(bob.waitFor({{"event", "connected"}}, beforeSecond));
  } else {
    bob.send("voip-push " + *push);
    ASSERT_TRUE(bob.waitFor({{"event", "voipPush"}}, beforeSecond));
  }
  EXPECT_TRUE(qortest::pollUntil([&] { return logHas(bob, dropped); }, CallPeer::kWait)) << bob.logTail();
  // Nothing of it reached bob's host, his screen or his row.
  EXPECT_TRUE(bob.matching({{"event", "incoming"}}, beforeSecond).empty()) << bob.logTail();
  EXPECT_TRUE(bob.matching({{"event", "status"}}, beforeSecond).empty()) << bob.logTail();
  EXPECT_EQ(rowOf(bob, room), rung);

  bob.send("answer");
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", bob.jid()}}));
  ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}}));
  EXPECT_TRUE(hears(alice, bob.jid())) << alice.logTail();
  EXPECT_TRUE(hears(bob, alice.jid())) << bob.logTail();

  EXPECT_EQ(bob.matching({{"event", "incoming"}}).size(), 1u) << bob.logTail();
  for (const char* refusal : {"ACTION_REMOTE_ENGAGED", "ACTION_REMOTE_BUSY"})
    EXPECT_TRUE(alice.matching({{"event", "action"}, {"action", refusal}}).empty()) << refusal << alice.logTail();
  const json answered = rowOf(bob, room);
  EXPECT_EQ(answered.value("callState", ""), "IncomingCall");
  EXPECT_EQ(answered.value("callTime", 0.0), rung.value("callTime", -1.0));

  const auto beforeEnd = bob.mark();
  alice.send("hangup");
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", alice.jid()}}, beforeEnd));
}

INSTANTIATE_TEST_SUITE_P(BothOrders, OneCallTwoDeliveries, ::testing::Values(First::voipPush, First::xmpp),
                         [](const ::testing::TestParamInfo<First>& info) {
                           return info.param == First::voipPush ? std::string("VoipPushFirst") : std::string("XmppFirst");
                         });

}  // namespace
