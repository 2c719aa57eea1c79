// Calls under the faults real networks make, one row of a table each: two call peers (library
// processes) in the private network on the local back end with coturn and the media double. Each
// row connects a call and checks that media flows both ways (audio heard, video frames decoded),
// makes its fault through the back end's controls, checks what each side hears and when (the media
// figures included: a check of "heard" must fail when nothing arrives), how the call ends and with
// which reason, both sides' call-log rows, and that the next call between the same two connects
// with media.
//
// A row is a name, the fault (a function that makes it and checks what follows, in time order),
// and what the call's end leaves: the row's call state and whether it was answered at each side.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "support/call_peers.h"

namespace {

using json = nlohmann::json;
using qortest::CallPeer;
using namespace std::chrono_literals;

// What a side's call-log row says once the call is over.
struct RowAfter {
  std::string callState;  // "OutgoingCall", "IncomingCall", "MissedCall"
  bool answered;          // a start time (and an end time not before it); otherwise start 0
};

class CallFaultScenarios : public qortest::CallPeerTest {
 public:
  // A row that failed while the relay was paused leaves it answering for the next.
  void TearDown() override {
    server().control("POST", "/control/turn/resume", "{}");
    CallPeerTest::TearDown();
  }

  // The call of the row, between `alice` (caller) and `bob`.
  struct Call {
    CallPeer& alice;
    CallPeer& bob;
    std::string room;
  };

  // ---- media, as each side's stats report it ----
  static json from(CallPeer& peer, const std::string& jid) { return receivedFrom(peer, jid); }
  static long frames(CallPeer& peer, const std::string& jid) { return from(peer, jid).value("videoFrames", 0L); }
  static double level(CallPeer& peer, const std::string& jid) { return from(peer, jid).value("audioLevelDb", -127.0); }

  // `peer` hears `jid` and decodes its video (frames keep coming), within the usual wait.
  static bool mediaFlows(CallPeer& peer, const std::string& jid) {
    const long before = frames(peer, jid);
    return qortest::pollUntil([&] { return level(peer, jid) > kAudibleDb && frames(peer, jid) > before + 10; },
                              CallPeer::kWait);
  }
  // Within 2 s of a stop, `peer`'s figures of `jid` say so: the level is silence (-127) and no
  // frame is decoded over a further second.
  static bool mediaStopped(CallPeer& peer, const std::string& jid) {
    if (!qortest::pollUntil([&] { return level(peer, jid) == -127; }, 2s)) {
      ADD_FAILURE() << peer.jid() << " still hears " << jid << " at " << level(peer, jid) << " dB";
      return false;
    }
    const long before = frames(peer, jid);
    std::this_thread::sleep_for(1s);
    const long after = frames(peer, jid);
    EXPECT_EQ(after, before) << peer.jid() << " still decodes frames of " << jid;
    return after == before && level(peer, jid) == -127;
  }

  // A video call from alice that bob answers (each step waited for after the events so far: the
  // next call's must not be taken for the earlier call's); media both ways. The room, or "".
  static std::string connectWithMedia(CallPeer& alice, CallPeer& bob) {
    const auto a = alice.mark(), b = bob.mark();
    alice.send("call " + bob.jid() + " video");
    const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}}, a);
    if (!payload || !bob.waitFor({{"event", "incoming"}}, b)) return "";
    bob.send("answer");
    if (!alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", bob.jid()}}, a)) return "";
    if (!bob.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}}, b)) return "";
    const std::string room = payload->value("room", "");
    if (room.empty()) return "";
    EXPECT_TRUE(mediaFlows(alice, bob.jid())) << alice.logTail();
    EXPECT_TRUE(mediaFlows(bob, alice.jid())) << bob.logTail();
    return room;
  }

  // The row of `room` at `peer` once its end time is written (the end runs after the status
  // reached the host); checked against `after`.
  static void expectRow(CallPeer& peer, const std::string& room, const RowAfter& after) {
    SCOPED_TRACE(peer.jid() + " row of " + room);
    json row;
    ASSERT_TRUE(qortest::pollUntil(
        [&] {
          row = peer.ask("row " + room, "row")["row"];
          return row.is_object() && (after.answered ? row.value("endTime", 0.0) > 0 : true);
        },
        CallPeer::kWait))
        << row.dump();
    EXPECT_EQ(row.value("callState", ""), after.callState) << row.dump();
    if (after.answered) {
      EXPECT_GT(row.value("startTime", 0.0), 0) << row.dump();
      EXPECT_GE(row.value("endTime", 0.0), row.value("startTime", 0.0)) << row.dump();
    } else {
      EXPECT_EQ(row.value("startTime", -1.0), 0) << row.dump();
    }
  }

  // ---- faults ----
  static void turn(const char* what) {
    const auto answer = server().control("POST", std::string("/control/turn/") + what, "{}");
    ASSERT_EQ(answer.status, 200) << what << ": " << answer.body;
  }
  // Cuts signalling sockets through the back end's control ({"socketId"} or {"all": true}).
  static void dropSignalling(const json& which) {
    const auto answer = server().control("POST", "/control/calls/drop", which.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
  }
  // The signalling socket `jid` has in `room` ("" when none).
  static std::string socketIn(const std::string& room, const std::string& jid) {
    const json doc = json::parse(server().control("GET", "/control/calls").body, nullptr, false);
    if (!doc.is_object()) return "";
    for (const auto& r : doc.value("rooms", json::array()))
      if (r.value("room", "") == room)
        for (const auto& m : r.value("members", json::array()))
          if (m.value("jid", "") == jid) return m.value("id", "");
    return "";
  }
};

// One row: the fault made on a connected call (or, for a call that never connects, on the call
// as it rings: `connects` false), with its checks; the rows the call leaves.
struct Scenario {
  std::string name;
  bool connects;  // the fault comes once the call is connected with media both ways
  std::function<void(CallFaultScenarios::Call&)> fault;
  RowAfter alice, bob;
};

std::ostream& operator<<(std::ostream& out, const Scenario& s) { return out << s.name; }

// The relay stops answering for 8 s (coturn paused), then answers again: within 2 s each side's
// figures of the other say silence and no frames; the call is not ended by the pause; media flows
// again after it; alice then hangs up and bob hears it as her hang-up (alice disconnected).
void relayPausedThenResumed(CallFaultScenarios::Call& c) {
  const auto a = c.alice.mark(), b = c.bob.mark();
  CallFaultScenarios::turn("pause");
  const bool stoppedAtAlice = CallFaultScenarios::mediaStopped(c.alice, c.bob.jid());
  const bool stoppedAtBob = CallFaultScenarios::mediaStopped(c.bob, c.alice.jid());
  std::this_thread::sleep_for(5s);
  CallFaultScenarios::turn("resume");
  EXPECT_TRUE(stoppedAtAlice && stoppedAtBob);
  EXPECT_TRUE(CallFaultScenarios::mediaFlows(c.alice, c.bob.jid())) << c.alice.logTail();
  EXPECT_TRUE(CallFaultScenarios::mediaFlows(c.bob, c.alice.jid())) << c.bob.logTail();
  for (auto [peer, since] : {std::pair{&c.alice, a}, std::pair{&c.bob, b}}) {
    EXPECT_TRUE(peer->matching({{"event", "status"}, {"status", "DISCONNECTED"}}, since).empty())
        << peer->jid() << ": the pause ended the call\n"
        << peer->logTail();
  }
  const auto bobBefore = c.bob.mark();
  c.alice.send("hangup");
  EXPECT_TRUE(c.bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", c.alice.jid()}}, bobBefore));
  EXPECT_TRUE(c.bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, bobBefore));
}

// bob declines the ringing call: alice hears his refusal (busy, by bob) and neither side ever
// reports the call connected.
void calleeDeclines(CallFaultScenarios::Call& c) {
  ASSERT_TRUE(c.bob.waitFor({{"event", "incoming"}}));
  c.bob.send("decline");
  EXPECT_TRUE(c.alice.waitFor({{"event", "action"}, {"action", "ACTION_REMOTE_BUSY"}, {"user", c.bob.jid()}}));
  EXPECT_TRUE(c.alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}));
  for (auto* peer : {&c.alice, &c.bob})
    EXPECT_TRUE(peer->matching({{"event", "status"}, {"status", "CONNECTED"}}).empty()) << peer->logTail();
}

// The callee's signalling socket cut for about a second (the back end drops its transport; bob's
// client reconnects under a new id and rejoins the room). The call goes on with media both ways
// and nobody is told anything about it: no second incoming call on bob's screen, nobody ringing
// again at alice, no answered participant's status set back, and no ringing time-out ending the
// call 30 s on. alice then hangs up and bob hears it.
void calleeSignallingBlip(CallFaultScenarios::Call& c) {
  const std::string bobSocket = CallFaultScenarios::socketIn(c.room, c.bob.jid());
  ASSERT_FALSE(bobSocket.empty());
  const auto a = c.alice.mark(), b = c.bob.mark();
  CallFaultScenarios::dropSignalling({{"socketId", bobSocket}});
  EXPECT_TRUE(qortest::pollUntil(
      [&] {
        const std::string now = CallFaultScenarios::socketIn(c.room, c.bob.jid());
        return !now.empty() && now != bobSocket;
      },
      CallPeer::kWait))
      << c.bob.logTail();
  // Past the ringing time-out of any timer the rejoin could have armed.
  std::this_thread::sleep_for(32s);
  EXPECT_TRUE(CallFaultScenarios::mediaFlows(c.alice, c.bob.jid())) << c.alice.logTail();
  EXPECT_TRUE(CallFaultScenarios::mediaFlows(c.bob, c.alice.jid())) << c.bob.logTail();
  EXPECT_TRUE(c.bob.matching({{"event", "incoming"}}, b).empty()) << c.bob.logTail();
  for (auto [peer, since, other] : {std::tuple{&c.alice, a, &c.bob}, std::tuple{&c.bob, b, &c.alice}}) {
    SCOPED_TRACE(peer->jid());
    for (const char* status : {"DISCONNECTED", "RINGING", "CALLING", "ATTENDED", "CONNECTED"})
      EXPECT_TRUE(peer->matching({{"event", "status"}, {"status", status}}, since).empty()) << peer->logTail();
    const json users = peer->ask("users", "users");
    EXPECT_EQ(users.value("statuses", json::object()).value(other->jid(), ""), "CONNECTED") << users.dump();
  }
  const auto bobBefore = c.bob.mark();
  c.alice.send("hangup");
  EXPECT_TRUE(c.bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", c.alice.jid()}}, bobBefore));
  EXPECT_TRUE(c.bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, bobBefore));
}

// Every signalling socket cut at once: the room is gone from the signalling server, so the side
// that rejoins first finds it made anew and ends the call; its end takes the media room with it
// (or its feed), and the other side ends as soon as the media server says so. Both sides end,
// within seconds (never the 45 s of a failed connection, never a call left open).
void everySignallingSocketCut(CallFaultScenarios::Call& c) {
  const auto a = c.alice.mark(), b = c.bob.mark();
  const auto cut = std::chrono::steady_clock::now();
  CallFaultScenarios::dropSignalling({{"all", true}});
  for (auto [peer, since] : {std::pair{&c.alice, a}, std::pair{&c.bob, b}}) {
    EXPECT_TRUE(peer->waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, since, 20s));
    EXPECT_TRUE(peer->matching({{"event", "incoming"}}, since).empty()) << peer->logTail();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - cut, 20s * qortest::timeoutScale());
}

class CallFaultScenario : public CallFaultScenarios, public ::testing::WithParamInterface<Scenario> {};

TEST_P(CallFaultScenario, EachSideHearsTheFaultTrulyAndTheNextCallConnects) {
  const Scenario& s = GetParam();
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  Call call{alice, bob, ""};
  if (s.connects) {
    call.room = connectWithMedia(alice, bob);
  } else {
    alice.send("call " + bob.jid() + " video");
    const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
    if (payload) call.room = payload->value("room", "");
  }
  ASSERT_FALSE(call.room.empty()) << peerLogs();
  s.fault(call);
  expectRow(alice, call.room, s.alice);
  expectRow(bob, call.room, s.bob);

  // The next call between the same two connects, with media both ways, and ends cleanly.
  SCOPED_TRACE("the next call");
  const auto a = alice.mark(), b = bob.mark();
  const std::string next = connectWithMedia(alice, bob);
  ASSERT_FALSE(next.empty()) << peerLogs();
  EXPECT_NE(next, call.room);
  alice.send("hangup");
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, b));
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, a));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CallFaultScenario,
    ::testing::Values(
        Scenario{"RelayPausedThenResumed", true, relayPausedThenResumed, {"OutgoingCall", true}, {"IncomingCall", true}},
        Scenario{"CalleeDeclines", false, calleeDeclines, {"OutgoingCall", false}, {"MissedCall", false}},
        Scenario{"CalleeSignallingBlip", true, calleeSignallingBlip, {"OutgoingCall", true}, {"IncomingCall", true}},
        Scenario{"EverySignallingSocketCut", true, everySignallingSocketCut, {"OutgoingCall", true},
                 {"IncomingCall", true}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
