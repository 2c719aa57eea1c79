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

#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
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
  // A row that failed while the relay or the media server was paused (or the relay killed) leaves
  // it answering for the next, with the media server's usual session time-out.
  void TearDown() override {
    server().control("POST", "/control/turn/resume", "{}");
    server().control("POST", "/control/turn/start", "{}");  // 409 unless killed
    ::kill(server().mediaPid(), SIGCONT);
    server().control("POST", "/control/media/timeout", json{{"seconds", kSessionTimeout}}.dump());
    CallPeerTest::TearDown();
  }
  static constexpr int kSessionTimeout = 60;  // the media server's, by default

  // The call of the row, between `alice` (caller) and `bob`. A row that kills bob starts his app
  // again for the next call (`bobAgain`).
  struct Call {
    CallFaultScenarios& test;
    CallPeer& alice;
    CallPeer& bob;
    std::string room;
    CallPeer* bobAgain = nullptr;
  };

  // bob's app killed and started again on his device.
  CallPeer& restartBob(CallPeer& bob) {
    const std::string user = bob.user();
    stopPeer(bob);
    return restartPeer(user, "bob-again");
  }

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
  // The media server's session time-out: a session without a message for this long ends, and the
  // others hear its publisher leave.
  static void sessionTimeout(int seconds) {
    const auto answer = server().control("POST", "/control/media/timeout", json{{"seconds", seconds}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
  }

  // The media server's process stopped (SIGSTOP: nothing relayed, no answer, no error) or let go on.
  static void stallMediaServer(bool stall) {
    ASSERT_EQ(::kill(server().mediaPid(), stall ? SIGSTOP : SIGCONT), 0);
  }

  // ---- time, from the events' own stamps (ms of the system clock) ----
  static double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // When `peer` reported the first event matching `pattern` from `since` on, in s after `t0` (ms),
  // waiting up to `timeout`; -1 when it never came.
  static double secondsUntil(CallPeer& peer, const json& pattern, std::size_t since, double t0,
                             std::chrono::milliseconds timeout = CallPeer::kWait) {
    const auto event = peer.waitFor(pattern, since, timeout);
    return event ? (event->value("t", 0.0) - t0) / 1000 : -1;
  }
};

// One row: the fault made on a connected call (or, for a call that never connects, on the call
// as it rings: `connects` false), with its checks; the rows the call leaves.
struct Scenario {
  std::string name;
  bool connects;  // the fault comes once the call is connected with media both ways
  std::function<void(CallFaultScenarios::Call&)> fault;
  RowAfter alice;
  std::optional<RowAfter> bob;  // none: bob's app was killed during the call
};

std::ostream& operator<<(std::ostream& out, const Scenario& s) { return out << s.name; }

// A fault that stops the media both ways for `length` (made by `pause(true)`, undone by
// `pause(false)`): within 2 s each side's figures of the other say silence and no frames; with
// `toldReconnecting`, within 6 s each side hears RECONNECTING about the other and, once media
// flows again, RECONNECTED about the other, once; the fault never ends the call; media flows
// again after it; alice then hangs up and bob hears it as her hang-up (alice disconnected).
void mediaPausedThenResumed(CallFaultScenarios::Call& c, const std::function<void(bool)>& pause,
                            std::chrono::seconds length, bool toldReconnecting) {
  const auto a = c.alice.mark(), b = c.bob.mark();
  const double paused = CallFaultScenarios::nowMs();
  pause(true);
  if (::testing::Test::HasFatalFailure()) return;
  const bool stoppedAtAlice = CallFaultScenarios::mediaStopped(c.alice, c.bob.jid());
  const bool stoppedAtBob = CallFaultScenarios::mediaStopped(c.bob, c.alice.jid());
  const std::array sides{std::tuple{&c.alice, a, &c.bob}, std::tuple{&c.bob, b, &c.alice}};
  if (toldReconnecting) {
    for (auto [peer, since, other] : sides) {
      const double seconds = CallFaultScenarios::secondsUntil(
          *peer, {{"event", "status"}, {"status", "RECONNECTING"}, {"user", other->jid()}}, since, paused);
      EXPECT_GE(seconds, 0);
      EXPECT_LE(seconds, 6) << peer->logTail();
    }
  }
  const auto elapsed = std::chrono::milliseconds(static_cast<long>(CallFaultScenarios::nowMs() - paused));
  if (elapsed < length) std::this_thread::sleep_for(length - elapsed);
  const auto resumedAt = std::array{c.alice.mark(), c.bob.mark()};
  pause(false);
  EXPECT_TRUE(stoppedAtAlice && stoppedAtBob);
  EXPECT_TRUE(CallFaultScenarios::mediaFlows(c.alice, c.bob.jid())) << c.alice.logTail();
  EXPECT_TRUE(CallFaultScenarios::mediaFlows(c.bob, c.alice.jid())) << c.bob.logTail();
  if (toldReconnecting) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      auto [peer, since, other] = sides[i];
      const json back = {{"event", "status"}, {"status", "RECONNECTED"}, {"user", other->jid()}};
      EXPECT_TRUE(peer->waitFor(back, resumedAt[i], 20s)) << peer->jid() << " still hears " << other->jid()
                                                          << " reconnecting";
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(peer->matching(back, resumedAt[i]).size(), 1u) << peer->logTail();
    }
  }
  for (auto [peer, since, other] : sides) {
    EXPECT_TRUE(peer->matching({{"event", "status"}, {"status", "DISCONNECTED"}}, since).empty())
        << peer->jid() << ": the fault ended the call\n"
        << peer->logTail();
  }
  const auto bobBefore = c.bob.mark();
  c.alice.send("hangup");
  EXPECT_TRUE(c.bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", c.alice.jid()}}, bobBefore));
  EXPECT_TRUE(c.bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, bobBefore));
}

// The relay stops answering for about 8 s (coturn paused), then answers again.
void relayPausedThenResumed(CallFaultScenarios::Call& c) {
  mediaPausedThenResumed(c, [](bool paused) { CallFaultScenarios::turn(paused ? "pause" : "resume"); }, 8s, false);
}

// The media server stalls for a little over 30 s (its process stopped: nothing relayed, no
// answer, no error; long enough for every silent path to count as failed), then goes on:
// "Reconnecting" is told within 6 s and clears once media flows again.
void mediaServerStalledThenResumed(CallFaultScenarios::Call& c) {
  mediaPausedThenResumed(c, CallFaultScenarios::stallMediaServer, 32s, true);
}

// bob's app is killed (SIGKILL) during the call with the media server's session time-out set to
// `sessionTimeout`: within 6 s of his media stopping alice hears RECONNECTING about him; when
// nothing comes back she hears CALL_TIME_OUT about bob (the connection was lost) within
// [`lostFrom`, `lostBy`] s of the kill, never that he hung up; bob's app is then started again.
void calleeKilled(CallFaultScenarios::Call& c, int sessionTimeout, double lostFrom, double lostBy) {
  CallFaultScenarios::sessionTimeout(sessionTimeout);
  const auto a = c.alice.mark();
  const double killed = CallFaultScenarios::nowMs();
  c.bob.kill();
  EXPECT_TRUE(CallFaultScenarios::mediaStopped(c.alice, c.bob.jid()));
  const double reconnecting = CallFaultScenarios::secondsUntil(
      c.alice, {{"event", "status"}, {"status", "RECONNECTING"}, {"user", c.bob.jid()}}, a, killed);
  EXPECT_GE(reconnecting, 0);
  EXPECT_LE(reconnecting, 6) << c.alice.logTail();
  const double lost = CallFaultScenarios::secondsUntil(
      c.alice, {{"event", "status"}, {"status", "CALL_TIME_OUT"}, {"user", c.bob.jid()}}, a, killed, 90s);
  EXPECT_GE(lost, lostFrom) << c.alice.logTail();
  EXPECT_LE(lost, lostBy) << c.alice.logTail();
  EXPECT_TRUE(c.alice.matching({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", c.bob.jid()}}, a).empty())
      << "alice was told bob hung up\n" << c.alice.logTail();
  EXPECT_TRUE(c.alice.matching({{"event", "action"}, {"action", "ACTION_REMOTE_HANGUP"}}, a).empty()) << c.alice.logTail();
  c.bobAgain = &c.test.restartBob(c.bob);
}

// The media server keeps bob's session longer than the reconnection timer: the timer (45 s,
// armed when his media was found lost) ends the call about 50 s after the kill, and alice hears
// DISCONNECTED for the call after CALL_TIME_OUT about bob.
void calleeKilledMidCall(CallFaultScenarios::Call& c) {
  const auto a = c.alice.mark();
  calleeKilled(c, 120, 45, 58);
  EXPECT_TRUE(c.alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, a));
}

// The media server drops bob's session (its time-out, 40 s here) before the reconnection timer
// runs out: his leaving is told as the lost connection it is; the call is over for alice (her row
// closed).
void calleeKilledAndDroppedByTheMediaServer(CallFaultScenarios::Call& c) { calleeKilled(c, 40, 6, 44); }

// The relay killed during the call. The call in progress: within 2 s each side's figures of the
// other say silence and no frames, within 6 s each hears RECONNECTING about the other, and when
// nothing comes back each side hears CALL_TIME_OUT about the other (the connection was lost, no
// hang-up) and the call end, by the reconnection timers (45 s from the loss). Then a call placed
// at once while the relay is down (the first call's end, its teardown's later steps and the call
// screen's end action, may still be under way): bob answers, but no media path can be made, so
// neither side ever reports anybody connected, and the attempt ends with alice hearing
// CALL_TIME_OUT about bob within the engine's time for a path that never connects (30 s after it
// was negotiated); both rows of that call closed. As soon as that attempt has ended, the relay is
// started again and the side that ended last calls the other at once: that call connects with
// media both ways. The table's next call follows.
void relayKilledThenStartedAgain(CallFaultScenarios::Call& c) {
  auto& alice = c.alice;
  auto& bob = c.bob;
  const auto a = alice.mark(), b = bob.mark();
  const double killed = CallFaultScenarios::nowMs();
  CallFaultScenarios::turn("kill");
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_TRUE(CallFaultScenarios::mediaStopped(alice, bob.jid()));
  EXPECT_TRUE(CallFaultScenarios::mediaStopped(bob, alice.jid()));
  for (auto [peer, since, other] : {std::tuple{&alice, a, &bob}, std::tuple{&bob, b, &alice}}) {
    const double reconnecting = CallFaultScenarios::secondsUntil(
        *peer, {{"event", "status"}, {"status", "RECONNECTING"}, {"user", other->jid()}}, since, killed);
    EXPECT_GE(reconnecting, 0) << peer->logTail();
    EXPECT_LE(reconnecting, 6) << peer->logTail();
  }
  // Each side's reconnection timer ends the call for it, or the other side's end message does
  // when it comes first while this side's own media is lost: both are the lost connection, so
  // each side hears CALL_TIME_OUT about the other and never that the other hung up; both ends
  // come by the timers.
  for (auto [peer, since, other] : {std::tuple{&alice, a, &bob}, std::tuple{&bob, b, &alice}}) {
    SCOPED_TRACE(peer->jid());
    const double ended = CallFaultScenarios::secondsUntil(
        *peer, {{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, since, killed, 70s);
    EXPECT_GE(ended, 40) << peer->logTail();
    EXPECT_LE(ended, 58) << peer->logTail();
    EXPECT_EQ(peer->matching({{"event", "status"}, {"status", "CALL_TIME_OUT"}, {"user", other->jid()}}, since).size(),
              1u)
        << peer->logTail();
    EXPECT_TRUE(peer->matching({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", other->jid()}}, since).empty())
        << peer->jid() << " was told " << other->jid() << " hung up\n"
        << peer->logTail();
    EXPECT_TRUE(peer->matching({{"event", "action"}, {"action", "ACTION_REMOTE_HANGUP"}}, since).empty())
        << peer->logTail();
  }

  // The next call, placed at once (the end's teardown, the call screen's end action and the call
  // servers' reconnection may still be under way: none of them may touch it), while the relay is
  // still down.
  SCOPED_TRACE("a call while the relay is down");
  const auto a2 = alice.mark(), b2 = bob.mark();
  const double placed = CallFaultScenarios::nowMs();
  alice.send("call " + bob.jid() + " video");
  const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}}, a2);
  ASSERT_TRUE(payload) << alice.logTail();
  const std::string room = payload->value("room", "");
  ASSERT_FALSE(room.empty());
  ASSERT_TRUE(bob.waitFor({{"event", "incoming"}}, b2)) << bob.logTail();
  // This call's end is looked for from here on: the first call's teardown reports its end once
  // more when the call screen's end action runs, which may come after the marks above (it came
  // 0.16 s after them once, and the waits below took it for this call's end).
  const auto a2call = alice.mark(), b2call = bob.mark();
  bob.send("answer");
  // Each side's own attempt fails on its own (the relay cannot be reached). The side whose attempt
  // fails first tells CALL_TIME_OUT and sends its end message; which side that is depends on
  // timing (a callee who answers at once may be first). The other side, its own attempt waiting
  // for a path far longer than a working one takes, tells that end as the same connection that
  // could not be made: CALL_TIME_OUT, never a hang-up. The first comes within the engine's
  // connection time.
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, a2call, 60s))
      << alice.logTail();
  ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, b2call, 20s))
      << bob.logTail();
  double firstTimeOut = -1;
  for (auto [peer, since, other] : {std::tuple{&alice, a2, &bob}, std::tuple{&bob, b2, &alice}}) {
    SCOPED_TRACE(peer->jid());
    const auto timedOut =
        peer->matching({{"event", "status"}, {"status", "CALL_TIME_OUT"}, {"user", other->jid()}}, since);
    EXPECT_EQ(timedOut.size(), 1u) << peer->logTail();
    for (const auto& event : timedOut) {
      const double t = (event.value("t", 0.0) - placed) / 1000;
      if (firstTimeOut < 0 || t < firstTimeOut) firstTimeOut = t;
    }
    EXPECT_TRUE(peer->matching({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", other->jid()}}, since).empty())
        << peer->jid() << " was told " << other->jid() << " hung up\n"
        << peer->logTail();
  }
  EXPECT_GE(firstTimeOut, 0) << alice.logTail() << bob.logTail();
  EXPECT_LE(firstTimeOut, 40) << alice.logTail() << bob.logTail();
  CallPeer* endedLast = &alice;
  double lastEnd = 0;
  for (auto [peer, since] : {std::pair{&alice, a2call}, std::pair{&bob, b2call}}) {
    const double end = CallFaultScenarios::secondsUntil(
        *peer, {{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, since, placed, 20s);
    EXPECT_GE(end, 0) << peer->logTail();
    if (end >= lastEnd) {
      lastEnd = end;
      endedLast = peer;
    }
    EXPECT_TRUE(peer->matching({{"event", "status"}, {"status", "CONNECTED"}}, since).empty())
        << peer->jid() << " reported a call without media connected\n"
        << peer->logTail();
  }

  // Again a call placed at once, by the side whose attempt ended last (its end's later steps may
  // still be under way there), with the relay started again meanwhile (the new call reaches it
  // only once its room is made): it connects with media both ways and is never ended by them.
  {
    SCOPED_TRACE("a call placed at once after the attempt's end, the relay back");
    CallPeer& caller = *endedLast;
    CallPeer& callee = endedLast == &alice ? bob : alice;
    const auto a3 = alice.mark(), b3 = bob.mark();
    std::string again;
    std::thread place([&] { again = CallFaultScenarios::connectWithMedia(caller, callee); });
    CallFaultScenarios::turn("start");
    place.join();
    ASSERT_FALSE(again.empty()) << alice.logTail() << bob.logTail();
    for (auto [peer, since] : {std::pair{&alice, a3}, std::pair{&bob, b3}})
      EXPECT_TRUE(peer->matching({{"event", "action"}, {"action", "ACTION_LOCAL_HANGUP"}}, since).empty())
          << peer->jid() << ": the new call was ended\n"
          << peer->logTail();
    const auto a4 = alice.mark(), b4 = bob.mark();
    caller.send("hangup");
    for (auto [peer, since] : {std::pair{&alice, a4}, std::pair{&bob, b4}})
      EXPECT_TRUE(peer->waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, since))
          << peer->logTail();
  }
  CallFaultScenarios::expectRow(alice, room, {"OutgoingCall", true});
  CallFaultScenarios::expectRow(bob, room, {"IncomingCall", true});
}

// alice hangs up, and bob calls her back as soon as his library tells him she hung up, while
// his own end of the call (the call screen's end action and audio deactivation, the call servers'
// disconnection and reconnection: all on later turns) is still under way: none of it touches the
// new call, which rings, is answered and connects with media both ways, and stays up until bob
// hangs up.
void calleeCallsBackAtOnce(CallFaultScenarios::Call& c) {
  const auto b = c.bob.mark();
  c.alice.send("hangup");
  ASSERT_TRUE(c.bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", c.alice.jid()}}, b))
      << c.bob.logTail();
  const auto a2 = c.alice.mark(), b2 = c.bob.mark();
  const std::string again = CallFaultScenarios::connectWithMedia(c.bob, c.alice);
  ASSERT_FALSE(again.empty()) << c.bob.logTail() << c.alice.logTail();
  EXPECT_NE(again, c.room);
  // (The first call's own DISCONNECTED for the call may still come after the marks.)
  for (auto [peer, since, other] : {std::tuple{&c.alice, a2, &c.bob}, std::tuple{&c.bob, b2, &c.alice}}) {
    EXPECT_TRUE(peer->matching({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", other->jid()}}, since).empty())
        << peer->jid() << ": the new call was ended\n"
        << peer->logTail();
    EXPECT_TRUE(peer->matching({{"event", "action"}, {"action", "ACTION_LOCAL_HANGUP"}}, since).empty())
        << peer->logTail();
  }
  const auto a3 = c.alice.mark();
  c.bob.send("hangup");
  EXPECT_TRUE(c.alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", c.bob.jid()}}, a3));
  EXPECT_TRUE(c.alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, a3));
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
  Call call{*this, alice, bob, ""};
  if (s.connects) {
    call.room = connectWithMedia(alice, bob);
  } else {
    alice.send("call " + bob.jid() + " video");
    const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
    if (payload) call.room = payload->value("room", "");
  }
  ASSERT_FALSE(call.room.empty()) << peerLogs();
  s.fault(call);
  if (HasFatalFailure()) return;
  expectRow(alice, call.room, s.alice);
  if (s.bob) expectRow(bob, call.room, *s.bob);
  CallPeer& bobNext = call.bobAgain ? *call.bobAgain : bob;

  // The next call between the same two connects, with media both ways, and ends cleanly.
  SCOPED_TRACE("the next call");
  const auto a = alice.mark(), b = bobNext.mark();
  const std::string next = connectWithMedia(alice, bobNext);
  ASSERT_FALSE(next.empty()) << peerLogs();
  EXPECT_NE(next, call.room);
  alice.send("hangup");
  EXPECT_TRUE(bobNext.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, b));
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, a));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CallFaultScenario,
    ::testing::Values(
        Scenario{"RelayPausedThenResumed", true, relayPausedThenResumed, {"OutgoingCall", true},
                 RowAfter{"IncomingCall", true}},
        Scenario{"CalleeCallsBackAtOnce", true, calleeCallsBackAtOnce, {"OutgoingCall", true},
                 RowAfter{"IncomingCall", true}},
        Scenario{"CalleeDeclines", false, calleeDeclines, {"OutgoingCall", false}, RowAfter{"MissedCall", false}},
        Scenario{"CalleeSignallingBlip", true, calleeSignallingBlip, {"OutgoingCall", true},
                 RowAfter{"IncomingCall", true}},
        Scenario{"EverySignallingSocketCut", true, everySignallingSocketCut, {"OutgoingCall", true},
                 RowAfter{"IncomingCall", true}},
        Scenario{"CalleeKilledMidCall", true, calleeKilledMidCall, {"OutgoingCall", true}, std::nullopt},
        Scenario{"CalleeKilledAndDroppedByTheMediaServer", true, calleeKilledAndDroppedByTheMediaServer,
                 {"OutgoingCall", true}, std::nullopt},
        Scenario{"MediaServerStalledThenResumed", true, mediaServerStalledThenResumed, {"OutgoingCall", true},
                 RowAfter{"IncomingCall", true}},
        Scenario{"RelayKilledThenStartedAgain", true, relayKilledThenStartedAgain, {"OutgoingCall", true},
                 RowAfter{"IncomingCall", true}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
