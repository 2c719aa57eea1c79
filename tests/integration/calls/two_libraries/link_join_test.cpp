// A third library joining a call by its link: alice calls bob and bob answers (two call peers),
// carol (a third call peer) follows the room by the link alice's library shows, then joins it and
// gets the media of both (support/call_peers.h).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "support/call_peers.h"

namespace {

using json = nlohmann::json;
using qortest::CallPeer;

class LinkJoin : public qortest::CallPeerTest {
 protected:
  // alice's call with bob, connected, and the link alice's library gives for it.
  struct LinkedCall {
    std::string room, link;
  };
  static LinkedCall linkedCall(CallPeer& alice, CallPeer& bob) {
    LinkedCall call{connectedCall(alice, bob, "audio"), ""};
    if (call.room.empty()) return call;
    const json link = alice.ask("link", "link").value("link", json());
    if (link.is_string()) call.link = link.get<std::string>();
    return call;
  }

  // carol's subscription to `link`: the completion's answer ({"success", "code"}).
  // Its completion event, without the time every event carries.
  static json subscribe(CallPeer& carol, const std::string& link) {
    const auto since = carol.mark();
    carol.send("link-subscribe " + link + " Carol");
    json answer = carol.waitFor({{"event", "linkSubscribe"}}, since).value_or(json::object());
    answer.erase("t");
    return answer;
  }

  // The "subscribeRoom" requests the signalling double received after event `since`.
  static std::size_t subscriptionsSince(long since) {
    const json calls = json::parse(server().control("GET", "/control/calls?since=" + std::to_string(since)).body,
                                   nullptr, false);
    std::size_t n = 0;
    if (!calls.is_object()) return 0;
    for (const auto& e : calls.value("events", json::array())) n += e.value("event", "") == "subscribeRoom";
    return n;
  }
  static long signallingEventsSoFar() {
    const json calls = json::parse(server().control("GET", "/control/calls").body, nullptr, false);
    return calls.is_object() ? calls.value("next", 0L) : 0L;
  }

  // The logins the REST double received for `peer`'s user.
  static std::size_t loginsOf(const CallPeer& peer) {
    const json all = json::parse(server().control("GET", "/control/received?endpoint=login").body, nullptr, false);
    std::size_t n = 0;
    if (!all.is_object()) return 0;
    for (const auto& r : all.value("requests", json::array())) {
      const json body = r.value("body", json::object());
      n += body.is_object() && body.value("username", "") == peer.user();
    }
    return n;
  }
};

// carol previews alice's call with bob by its link: the users while it runs; an unknown link is
// refused before any subscription; an expired token costs one login; bob's leaving empties the
// list (the last user alone is no call to join); the link of the ended call is refused.
TEST_F(LinkJoin, PreviewFollowsTheUsersOfTheCallUntilItEnds) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  auto& carol = startPeer("carol");
  const auto call = linkedCall(alice, bob);
  ASSERT_FALSE(call.room.empty());
  ASSERT_GE(call.link.size(), 6u) << alice.logTail();

  carol.send("link-setup");
  auto since = carol.mark();
  const long beforeFirst = signallingEventsSoFar();
  EXPECT_EQ(subscribe(carol, call.link), (json{{"event", "linkSubscribe"}, {"success", true}, {"code", 0}}));
  ASSERT_TRUE(carol.waitFor({{"event", "linkSubscribed"}}, since));
  EXPECT_TRUE(carol.waitFor({{"event", "linkUsers"}, {"users", json::array({alice.jid(), bob.jid()})}}, since));
  // The library subscribes a second time a second after the lookup (its fallback for a socket id
  // that never came): let that one go out before counting.
  qortest::pollUntil([&] { return subscriptionsSince(beforeFirst) >= 2; }, std::chrono::seconds(5));

  // An unknown link: the lookup refuses it and no subscription goes out.
  const long signalling = signallingEventsSoFar();
  since = carol.mark();
  EXPECT_EQ(subscribe(carol, "zzzzzzzzzz"), (json{{"event", "linkSubscribe"}, {"success", false}, {"code", 100601}}));
  EXPECT_TRUE(carol.waitFor({{"event", "linkError"}, {"reason", "Call link is not valid"}}, since));
  EXPECT_EQ(subscriptionsSince(signalling), 0u);

  // An expired token: one login, then the lookup and the subscription succeed.
  server().control("POST", "/control/users/" + carol.user() + "/expire-token", "{}");
  const auto loginsBefore = loginsOf(carol);
  carol.send("link-setup");
  since = carol.mark();
  EXPECT_EQ(subscribe(carol, call.link).value("success", false), true) << carol.logTail();
  EXPECT_TRUE(carol.waitFor({{"event", "linkUsers"}, {"users", json::array({alice.jid(), bob.jid()})}}, since));
  EXPECT_EQ(loginsOf(carol), loginsBefore + 1);

  // bob hangs up: alice alone is reported as an empty list, twice.
  since = carol.mark();
  bob.send("hangup");
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}));
  ASSERT_TRUE(carol.waitFor({{"event", "linkUsers"}, {"users", json::array()}}, since));
  EXPECT_TRUE(qortest::pollUntil(
      [&] { return carol.matching({{"event", "linkUsers"}}, since).size() >= 2; }, CallPeer::kWait));
  for (const auto& e : carol.matching({{"event", "linkUsers"}}, since)) EXPECT_EQ(e["users"], json::array()) << e;

  // The call is over: its link is refused as ended.
  json answer;
  EXPECT_TRUE(qortest::pollUntil(
      [&] {
        answer = subscribe(carol, call.link);
        return !answer.value("success", true);
      },
      CallPeer::kWait));
  EXPECT_EQ(answer.value("code", 0), 100602) << answer;
}

// carol joins alice's call with bob by its link: alice's library reports carol joined, carol's
// join completes, and carol hears both while they hear her.
TEST_F(LinkJoin, JoinByLinkBringsTheThirdUserIntoTheCallWithMedia) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  auto& carol = startPeer("carol");
  const auto call = linkedCall(alice, bob);
  ASSERT_GE(call.link.size(), 6u) << alice.logTail();

  carol.send("link-setup");
  const auto since = carol.mark();
  ASSERT_EQ(subscribe(carol, call.link).value("success", false), true) << carol.logTail();
  ASSERT_TRUE(carol.waitFor({{"event", "linkUsers"}, {"users", json::array({alice.jid(), bob.jid()})}}, since));

  const auto aliceBefore = alice.mark(), bobBefore = bob.mark();
  carol.send("link-join");
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "USER_JOINED"}, {"user", carol.jid()}}, aliceBefore));
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "USER_JOINED"}, {"user", carol.jid()}}, bobBefore));
  EXPECT_EQ(carol.waitFor({{"event", "linkJoin"}}, since).value_or(json::object()).value("success", false), true)
      << carol.logTail();
  EXPECT_TRUE(carol.waitFor({{"event", "status"}, {"status", "CONNECTED"}}, since));
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}}, aliceBefore));
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "CONNECTED"}}, bobBefore));

  EXPECT_TRUE(hears(carol, alice.jid())) << peerLogs();
  EXPECT_TRUE(hears(carol, bob.jid())) << peerLogs();
  EXPECT_TRUE(hears(alice, carol.jid())) << peerLogs();
}

}  // namespace
