// Calls of more than two library instances (support/call_peers.h): a group call in which one
// callee declines while the others talk, and a user invited into the call going on; and a call
// to a user signed in on two devices, answered on the second one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/call_peers.h"

namespace {

using json = nlohmann::json;
using qortest::CallPeer;

class GroupCall : public qortest::CallPeerTest {
 protected:
  // The participants `peer`'s library lists for the current call (its own JID included).
  static std::set<std::string> participants(CallPeer& peer) {
    std::set<std::string> out;
    for (const auto& jid : peer.ask("users", "users").value("all", json::array()))
      if (jid.is_string()) out.insert(jid.get<std::string>());
    return out;
  }
  // Waits until `peer` lists exactly `expected`.
  static bool listsExactly(CallPeer& peer, const std::set<std::string>& expected) {
    return qortest::pollUntil([&] { return participants(peer) == expected; }, CallPeer::kWait);
  }

  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= text.size();) {
      const auto comma = std::min(text.find(',', at), text.size());
      out.push_back(text.substr(at, comma - at));
      at = comma + 1;
    }
    return out;
  }

  // The signalling double's events about `room` after event `since`.
  static std::vector<json> signallingEvents(const std::string& room, long since) {
    const json calls = json::parse(server().control("GET", "/control/calls?since=" + std::to_string(since)).body,
                                   nullptr, false);
    std::vector<json> out;
    if (!calls.is_object()) return out;
    for (const auto& e : calls.value("events", json::array())) {
      const json args = e.value("args", json::array());
      if (!args.empty() && args[0].is_object() && args[0].value("room", "") == room) out.push_back(e);
    }
    return out;
  }
  static long signallingEventsSoFar() {
    const json calls = json::parse(server().control("GET", "/control/calls").body, nullptr, false);
    return calls.is_object() ? calls.value("next", 0L) : 0L;
  }
  // The signalling socket ids that joined `room` as `jid`.
  static std::set<std::string> socketsOf(const std::vector<json>& events, const std::string& jid) {
    std::set<std::string> out;
    for (const auto& e : events) {
      const json& a = e["args"][0];
      const std::string who = a.value("jid", "");
      if (e.value("event", "") == "createAndJoinRoom" && who.substr(0, who.find('/')) == jid)
        out.insert(e.value("socketId", ""));
    }
    return out;
  }
};

// alice calls bob and carol together; bob answers and carol declines: carol drops out of the
// participants at alice and bob while their call goes on with audio both ways. alice then
// invites dave, whose device rings; he answers and hears both while they hear him.
TEST_F(GroupCall, DecliningCalleeLeavesTheGroupCallAndAnInvitedUserJoinsIt) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  auto& carol = startPeer("carol");
  auto& dave = startPeer("dave");

  alice.send("call-group team" + alice.user() + " audio " + bob.jid() + " " + carol.jid());
  ASSERT_TRUE(alice.waitFor({{"event", "started"}, {"success", true}}));
  const auto calling = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
  ASSERT_TRUE(calling);
  const std::string room = calling->value("room", "");
  ASSERT_FALSE(room.empty());
  EXPECT_EQ(calling->value("users", std::set<std::string>()), (std::set<std::string>{bob.jid(), carol.jid()}));
  ASSERT_TRUE(bob.waitFor({{"event", "incoming"}}));
  ASSERT_TRUE(carol.waitFor({{"event", "incoming"}}));
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "RINGING"}, {"user", bob.jid()}}));
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "RINGING"}, {"user", carol.jid()}}));

  bob.send("answer");
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", bob.jid()}}));
  ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}}));

  // carol declines: both others are told, she leaves their lists, her own call ends.
  auto aliceSince = alice.mark(), bobSince = bob.mark();
  carol.send("decline");
  ASSERT_TRUE(alice.waitFor({{"event", "action"}, {"action", "ACTION_REMOTE_BUSY"}, {"user", carol.jid()}}, aliceSince));
  EXPECT_TRUE(bob.waitFor({{"event", "action"}, {"action", "ACTION_REMOTE_BUSY"}, {"user", carol.jid()}}, bobSince));
  EXPECT_TRUE(carol.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}));
  EXPECT_TRUE(listsExactly(alice, {alice.jid(), bob.jid()})) << alice.logTail();
  EXPECT_TRUE(listsExactly(bob, {alice.jid(), bob.jid()})) << bob.logTail();
  // The call goes on.
  EXPECT_TRUE(hears(alice, bob.jid())) << peerLogs();
  EXPECT_TRUE(hears(bob, alice.jid())) << peerLogs();
  EXPECT_TRUE(alice.matching({{"event", "status"}, {"status", "DISCONNECTED"}}, aliceSince).empty());
  EXPECT_TRUE(bob.matching({{"event", "status"}, {"status", "DISCONNECTED"}}, bobSince).empty());

  // alice invites dave: the invitation goes out as such, the members are told, dave's device rings.
  aliceSince = alice.mark();
  bobSince = bob.mark();
  alice.send("invite " + dave.jid());
  EXPECT_EQ(alice.waitFor({{"event", "invited"}}, aliceSince).value_or(json::object()).value("success", false), true);
  const auto invitation = alice.waitFor({{"event", "payload"}, {"callStatus", "INVITEUSERS"}}, aliceSince);
  ASSERT_TRUE(invitation);
  EXPECT_EQ(invitation->value("room", ""), room);
  EXPECT_TRUE(alice.waitFor({{"event", "action"}, {"action", "ACTION_INVITE_USERS"}, {"user", ""}}, aliceSince));
  EXPECT_TRUE(bob.waitFor({{"event", "action"}, {"action", "ACTION_INVITE_USERS"}, {"user", ""}}, bobSince));
  ASSERT_TRUE(dave.waitFor({{"event", "incoming"}}));
  {
    const json row = alice.ask("row " + room, "row")["row"];
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row.value("callMode", ""), "onetomany");
    EXPECT_EQ(row.value("callState", ""), "OutgoingCall");
    const auto users = split(row.value("userList", ""));
    EXPECT_EQ(std::set<std::string>(users.begin(), users.end()),
              (std::set<std::string>{bob.jid(), carol.jid(), dave.jid()}))
        << row.dump();
  }
  EXPECT_TRUE(participants(alice).count(dave.jid()));

  dave.send("answer");
  ASSERT_TRUE(dave.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}}));
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", dave.jid()}}, aliceSince));
  EXPECT_TRUE(hears(dave, alice.jid())) << peerLogs();
  EXPECT_TRUE(hears(dave, bob.jid())) << peerLogs();
  EXPECT_TRUE(hears(alice, dave.jid())) << peerLogs();
  EXPECT_TRUE(hears(bob, dave.jid())) << peerLogs();
  EXPECT_TRUE(listsExactly(alice, {alice.jid(), bob.jid(), dave.jid()})) << alice.logTail();
}

// bob is signed in on two devices; alice's call rings on both. The second answers: the first
// hears it from bob's own JID and ends its side of the call without leaving the signalling room
// (no "exit"), keeping its unanswered row, while alice and bob's second device talk.
TEST_F(GroupCall, AnswerOnTheOtherDeviceEndsTheFirstWithoutLeavingTheRoom) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  auto& bobToo = startOtherDevice(bob, "second");
  const long signallingBefore = signallingEventsSoFar();

  alice.send("call " + bob.jid() + " audio");
  const auto calling = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
  ASSERT_TRUE(calling);
  const std::string room = calling->value("room", "");
  ASSERT_TRUE(bob.waitFor({{"event", "incoming"}}));
  ASSERT_TRUE(bobToo.waitFor({{"event", "incoming"}}));
  // Both devices are in the room before one answers.
  ASSERT_TRUE(qortest::pollUntil(
      [&] { return socketsOf(signallingEvents(room, signallingBefore), bob.jid()).size() == 2; }, CallPeer::kWait));

  const auto bobSince = bob.mark();
  bobToo.send("answer");
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", bob.jid()}}));
  ASSERT_TRUE(bobToo.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}}));
  ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, bobSince));
  EXPECT_TRUE(hears(alice, bob.jid())) << peerLogs();
  EXPECT_TRUE(hears(bobToo, alice.jid())) << peerLogs();
  EXPECT_TRUE(bob.matching({{"event", "status"}, {"status", "CONNECTED"}}).empty());
  EXPECT_TRUE(bob.matching({{"event", "missed"}}).empty());

  // Which socket is which device: the second device's socket sent the answer.
  const auto events = signallingEvents(room, signallingBefore);
  std::string answering;
  for (const auto& e : events) {
    const json& a = e["args"][0];
    if (e.value("event", "") == "message" && a.value("type", "") == "ATTENDED") answering = e.value("socketId", "");
  }
  auto bobSockets = socketsOf(events, bob.jid());
  ASSERT_EQ(bobSockets.erase(answering), 1u) << "no answer from a socket of bob's";
  ASSERT_EQ(bobSockets.size(), 1u);
  const std::string firstDevice = *bobSockets.begin();

  // alice ends the call with the second device; the first device never left the room itself.
  alice.send("hangup");
  ASSERT_TRUE(bobToo.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", alice.jid()}}));
  std::set<std::string> exited;
  ASSERT_TRUE(qortest::pollUntil(
      [&] {
        exited.clear();
        for (const auto& e : signallingEvents(room, signallingBefore))
          if (e.value("event", "") == "exit") exited.insert(e.value("socketId", ""));
        return exited.count(answering) > 0;
      },
      CallPeer::kWait));
  EXPECT_EQ(exited.count(firstDevice), 0u);

  // The first device keeps the row of the call it did not take.
  const json row = bob.ask("row " + room, "row")["row"];
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row.value("fromUser", ""), alice.jid());
  EXPECT_EQ(row.value("callState", ""), "MissedCall");
  EXPECT_EQ(row.value("startTime", -1.0), 0);
}

}  // namespace
