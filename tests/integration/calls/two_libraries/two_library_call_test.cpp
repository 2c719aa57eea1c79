// Two library instances calling each other in the private network, through the local back end:
// the call announcement over XMPP (prosody), the signalling double, the media double forwarding
// each side's media to the other, and coturn. Each side is a call peer process with its own
// device root (support/call_peers.h).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/call_peers.h"

namespace {

using json = nlohmann::json;
using qortest::CallPeer;

class TwoLibraryCall : public qortest::CallPeerTest {
 protected:
  // Waits until `peer` hears only silence from `from` (a track that is still there).
  static bool hearsSilence(CallPeer& peer, const std::string& from) {
    return qortest::pollUntil(
        [&] {
          const json r = receivedFrom(peer, from);
          return r.value("audioTracks", 0) > 0 && r.value("audioLevelDb", 0.0) < -90;
        },
        CallPeer::kWait);
  }
  // Waits until `peer` has decoded more than `beyond` video frames of `from`.
  static bool seesVideo(CallPeer& peer, const std::string& from, long beyond = 0) {
    return qortest::pollUntil([&] { return receivedFrom(peer, from).value("videoFrames", 0L) > beyond + 10; },
                              CallPeer::kWait);
  }
  // The packets the media double relayed to `peer`'s session from `from`'s feed (on every
  // subscriber handle of that feed in the session).
  static long relayedAudio(CallPeer& peer, const std::string& from) {
    const auto session = peer.ask("stats", "stats").value("session", std::int64_t{0});
    return mediaPackets(session, from, "subscriber", "audio");
  }

  // How often the peer's log (its events and what the library wrote to stderr) holds `text`.
  static int logCount(const CallPeer& peer, const std::string& text) {
    std::ifstream in(peer.logFile());
    std::stringstream all;
    all << in.rdbuf();
    const std::string log = all.str();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }

  // The row `peer` uploaded for the room to the back end's call history; {} before one.
  static json uploadedRow(const std::string& room, const CallPeer& peer) {
    const json all = json::parse(server().control("GET", "/control/calls/logs").body, nullptr, false);
    const std::string user = peer.jid().substr(0, peer.jid().find('@'));
    if (!all.is_object()) return json::object();
    for (const auto& row : all.value("stored", json::array())) {
      const std::string uploader = row.value("uploader", "");
      if (row.value("roomId", "") == room && (uploader == user || uploader == peer.jid())) return row;
    }
    return json::object();
  }
};

// A voice call from start to end: bob's screen rings with the name alice has on his device,
// alice hears that bob's device rings, bob answers, each side hears the other, alice hangs up and
// bob's call ends; each side keeps its row of the call and uploads it.
TEST_F(TwoLibraryCall, VoiceCallRingsConnectsCarriesAudioBothWaysAndEnds) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  bob.send("name " + alice.jid() + " Alice Liddell");

  alice.send("call " + bob.jid() + " audio");
  ASSERT_TRUE(alice.waitFor({{"event", "started"}, {"success", true}}));
  const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
  ASSERT_TRUE(payload);
  const std::string room = payload->value("room", "");
  ASSERT_FALSE(room.empty());
  EXPECT_EQ(payload->value("users", json::array()), json::array({bob.jid()}));
  EXPECT_TRUE(alice.waitFor({{"event", "payloadSent"}, {"success", true}}));

  const auto incoming = bob.waitFor({{"event", "incoming"}});
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->value("handle", ""), "Alice Liddell");
  EXPECT_EQ(incoming->value("video", true), false);
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "RINGING"}, {"user", bob.jid()}}));
  {
    const json row = bob.ask("row " + room, "row")["row"];
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row.value("callState", ""), "MissedCall");  // until answered
  }

  bob.send("answer");
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", bob.jid()}}));
  ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}}));
  EXPECT_TRUE(hears(alice, bob.jid())) << alice.logTail();
  EXPECT_TRUE(hears(bob, alice.jid())) << bob.logTail();
  // The media server keeps relaying both ways.
  const long toBob = relayedAudio(bob, alice.jid()), toAlice = relayedAudio(alice, bob.jid());
  EXPECT_TRUE(qortest::pollUntil(
      [&] { return relayedAudio(bob, alice.jid()) > toBob + 20 && relayedAudio(alice, bob.jid()) > toAlice + 20; },
      CallPeer::kWait));

  const auto beforeEnd = bob.mark();
  alice.send("hangup");
  ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, beforeEnd));
  ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}));

  // Rows: outgoing at alice, incoming at bob, each with its start and end.
  struct Expected {
    CallPeer* peer;
    std::string state;
  };
  for (const auto& [peer, state] : {Expected{&alice, "OutgoingCall"}, Expected{&bob, "IncomingCall"}}) {
    SCOPED_TRACE(peer->jid());
    json row;
    // The end time is written when the call's end runs, after the status reached the host.
    ASSERT_TRUE(qortest::pollUntil(
        [&, peer = peer] {
          row = peer->ask("row " + room, "row")["row"];
          return row.is_object() && row.value("endTime", 0.0) > 0;
        },
        CallPeer::kWait))
        << row.dump();
    EXPECT_EQ(row.value("callState", ""), state);
    EXPECT_EQ(row.value("fromUser", ""), alice.jid());
    EXPECT_EQ(row.value("callType", ""), "audio");
    EXPECT_EQ(row.value("callMode", ""), "onetoone");
    EXPECT_GT(row.value("startTime", 0.0), 0);
    EXPECT_GE(row.value("endTime", 0.0), row.value("startTime", 0.0));
  }

  // The caller's final row reaches the server's call history as an outgoing call (1). (The
  // callee's row is not uploaded at the end of a call it did not end itself.)
  json upload;
  EXPECT_TRUE(qortest::pollUntil(
      [&] {
        upload = uploadedRow(room, alice);
        return upload.value("endTime", 0L) > 0;
      },
      CallPeer::kWait))
      << server().control("GET", "/control/calls/logs").body;
  EXPECT_EQ(upload.value("callState", -1), 1);
  EXPECT_EQ(upload.value("fromUser", ""), alice.jid());
  EXPECT_EQ(upload.value("toUser", ""), bob.jid());
  EXPECT_GT(upload.value("startTime", 0L), 0);
}

// The status events each side hears for a plain call, voice and then video, in order, each about
// the participant whose status changed: a status is told once per change, and the own user's media
// coming up the first time is no reconnection. At the callee the caller's end is told as her
// disconnection, then as the call's.
TEST_F(TwoLibraryCall, EachSideHearsEachStatusChangeOnceAboutItsParticipant) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  const auto heard = [&](const CallPeer& peer, std::size_t since) {
    std::vector<std::string> out;
    for (const auto& e : peer.matching({{"event", "status"}}, since)) {
      const std::string user = e.value("user", "");
      const std::string who = user.empty() ? "" : user == alice.jid() ? "alice" : user == bob.jid() ? "bob" : user;
      out.push_back(e.value("status", "") + " " + who);
    }
    return out;
  };
  const std::vector<std::string> atAlice = {"CALLING ", "RINGING bob", "CONNECTED bob", "DISCONNECTED "};
  const std::vector<std::string> atBob = {"ATTENDED ", "CONNECTED alice", "DISCONNECTED alice", "DISCONNECTED "};
  for (const std::string kind : {"audio", "video"}) {
    SCOPED_TRACE(kind);
    const auto a = alice.mark(), b = bob.mark();
    alice.send("call " + bob.jid() + " " + kind);
    const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}}, a);
    ASSERT_TRUE(payload);
    ASSERT_TRUE(bob.waitFor({{"event", "incoming"}}, b));
    bob.send("answer");
    ASSERT_TRUE(hears(alice, bob.jid())) << alice.logTail();
    ASSERT_TRUE(hears(bob, alice.jid())) << bob.logTail();
    if (kind == "video") {
      ASSERT_TRUE(seesVideo(alice, bob.jid())) << alice.logTail();
      ASSERT_TRUE(seesVideo(bob, alice.jid())) << bob.logTail();
    }
    const auto bobBeforeEnd = bob.mark();
    alice.send("hangup");
    ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}, bobBeforeEnd));
    ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, a));
    // Late reports (a rejoin's connected report comes 1.5 s after the media) would land by now.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(heard(alice, a), atAlice) << alice.logTail();
    EXPECT_EQ(heard(bob, b), atBob) << bob.logTail();
  }
}

// In-call actions between the two libraries during a connected voice call: each reaches the other
// side as its event, and the media follow (muted audio is silence at the other side; a switch to
// video carries frames both ways).
TEST_F(TwoLibraryCall, InCallActionsReachTheOtherSideAndTheMediaFollow) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  ASSERT_FALSE(connectedCall(alice, bob, "audio").empty());
  ASSERT_TRUE(hears(bob, alice.jid())) << bob.logTail();

  // Mute and unmute: bob is told, and hears silence, then alice again.
  auto since = bob.mark();
  alice.send("mute audio on");
  EXPECT_TRUE(alice.waitFor({{"event", "mute"}, {"mute", "ACTION_LOCAL_AUDIO_MUTE"}, {"user", alice.jid()}}));
  EXPECT_TRUE(bob.waitFor({{"event", "mute"}, {"mute", "ACTION_REMOTE_AUDIO_MUTE"}, {"user", alice.jid()}}, since));
  EXPECT_TRUE(hearsSilence(bob, alice.jid())) << bob.logTail();
  since = bob.mark();
  alice.send("mute audio off");
  EXPECT_TRUE(bob.waitFor({{"event", "mute"}, {"mute", "ACTION_REMOTE_AUDIO_UN_MUTE"}, {"user", alice.jid()}}, since));
  EXPECT_TRUE(hears(bob, alice.jid())) << bob.logTail();

  // Hold and resume: alice's own events, bob's view of alice.
  since = bob.mark();
  alice.send("hold");
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "ON_HOLD"}, {"user", ""}}));
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "ON_HOLD"}, {"user", alice.jid()}}, since));
  since = bob.mark();
  alice.send("resume");
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "ON_RESUME"}, {"user", ""}}));
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "ON_RESUME"}, {"user", alice.jid()}}, since));

  // A switch to video asked by alice while bob's camera is refused to the app: bob's library
  // answers it as declined (after its permission alert) and his host is never asked.
  bob.send("permission camera denied");
  since = bob.mark();
  auto aliceSince = alice.mark();
  alice.send("video-request");
  EXPECT_TRUE(alice.waitFor({{"event", "videoRequest"}, {"asked", true}}, aliceSince));
  EXPECT_TRUE(alice.waitFor(
      {{"event", "action"}, {"action", "ACTION_VIDEO_CALL_CONVERSION_REJECTED"}, {"user", bob.jid()}}, aliceSince));
  EXPECT_TRUE(bob.matching({{"event", "action"}, {"action", "ACTION_VIDEO_CALL_CONVERSION"}}, since).empty())
      << bob.logTail();
  bob.send("permission camera granted");

  // A switch to video asked by alice and declined by bob: the call stays a voice call.
  since = bob.mark();
  aliceSince = alice.mark();
  alice.send("video-request");
  EXPECT_TRUE(alice.waitFor({{"event", "videoRequest"}, {"asked", true}}, aliceSince));
  ASSERT_TRUE(bob.waitFor({{"event", "action"}, {"action", "ACTION_VIDEO_CALL_CONVERSION"}, {"user", alice.jid()}}, since));
  bob.send("video-decline");
  EXPECT_TRUE(alice.waitFor(
      {{"event", "action"}, {"action", "ACTION_VIDEO_CALL_CONVERSION_REJECTED"}, {"user", bob.jid()}}, aliceSince));

  // Asked again and accepted: frames of each side reach the other. Each host turns its own
  // video on as it asks or accepts (a voice call starts with the own video muted, and the
  // publisher offered again while it is muted asks the media server not to relay video).
  const long aliceSaw = receivedFrom(alice, bob.jid()).value("videoFrames", 0L);
  const long bobSaw = receivedFrom(bob, alice.jid()).value("videoFrames", 0L);
  since = bob.mark();
  aliceSince = alice.mark();
  alice.send("mute video off");
  alice.send("video-request");
  ASSERT_TRUE(bob.waitFor({{"event", "action"}, {"action", "ACTION_VIDEO_CALL_CONVERSION"}, {"user", alice.jid()}}, since));
  bob.send("mute video off");
  bob.send("video-accept");
  EXPECT_TRUE(alice.waitFor(
      {{"event", "action"}, {"action", "ACTION_VIDEO_CALL_CONVERSION_ACCEPTED"}, {"user", bob.jid()}}, aliceSince));
  EXPECT_TRUE(seesVideo(bob, alice.jid(), bobSaw)) << bob.logTail();
  EXPECT_TRUE(seesVideo(alice, bob.jid(), aliceSaw)) << alice.logTail();
  // Voice still flows after the switch: each side's renewed subscriber connection keeps the other's
  // audio beside the new video.
  EXPECT_TRUE(hears(bob, alice.jid())) << bob.logTail();
  EXPECT_TRUE(hears(alice, bob.jid())) << alice.logTail();

  alice.send("hangup");
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", alice.jid()}}, since));
}

// Calls that never connect: declined, rung out, and refused by a callee busy in another call.
TEST_F(TwoLibraryCall, DeclinedCallEndsAsBusyWithBothRows) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  alice.send("call " + bob.jid() + " audio");
  const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
  ASSERT_TRUE(payload);
  const std::string room = payload->value("room", "");
  ASSERT_TRUE(bob.waitFor({{"event", "incoming"}}));
  bob.send("decline");
  ASSERT_TRUE(alice.waitFor({{"event", "action"}, {"action", "ACTION_REMOTE_BUSY"}, {"user", bob.jid()}}));
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", ""}}));
  EXPECT_TRUE(bob.matching({{"event", "status"}, {"status", "CONNECTED"}}).empty());

  // alice's row: an outgoing call that never started, ended; bob's: the call he did not take.
  json row;
  EXPECT_TRUE(qortest::pollUntil(
      [&] {
        row = alice.ask("row " + room, "row")["row"];
        return row.is_object() && row.value("endTime", 0.0) > 0;
      },
      CallPeer::kWait))
      << row.dump();
  EXPECT_EQ(row.value("callState", ""), "OutgoingCall");
  EXPECT_EQ(row.value("startTime", -1.0), 0);
  EXPECT_EQ(row.value("toUser", ""), bob.jid());
  row = bob.ask("row " + room, "row")["row"];
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row.value("fromUser", ""), alice.jid());
  EXPECT_EQ(row.value("callState", ""), "MissedCall");
  EXPECT_EQ(row.value("startTime", -1.0), 0);
}

TEST_F(TwoLibraryCall, UnansweredCallRingsOutIntoAMissedCallNotice) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  EXPECT_EQ(bob.ask("counts", "counts").value("unreadMissed", -1), 0);
  alice.send("call " + bob.jid() + " video");
  const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
  ASSERT_TRUE(payload);
  const std::string room = payload->value("room", "");
  ASSERT_TRUE(bob.waitFor({{"event", "incoming"}, {"video", true}}));
  // Nobody answers: after the 30 s ringing time-out bob gets the missed-call notice, and alice's call ends.
  const auto missed = bob.waitFor({{"event", "missed"}}, 0, std::chrono::seconds(90));
  ASSERT_TRUE(missed);
  EXPECT_EQ(missed->value("callType", ""), "video call");
  EXPECT_EQ(missed->value("oneToOne", true), false);  // the delegate's first argument: "false" while active
  // alice's call ends at her own time-out (a rung-out call reports no DISCONNECTED to its host):
  // her row gets its end, never a start.
  json row;
  EXPECT_TRUE(qortest::pollUntil(
      [&] {
        row = alice.ask("row " + room, "row")["row"];
        return row.is_object() && row.value("endTime", 0.0) > 0;
      },
      std::chrono::seconds(90)))
      << row.dump();
  EXPECT_EQ(row.value("startTime", -1.0), 0);
  const json counts = bob.ask("counts", "counts");
  EXPECT_EQ(counts.value("unreadMissed", -1), 1);
  EXPECT_EQ(counts.value("badge", -1), 1);
  EXPECT_TRUE(bob.matching({{"event", "status"}, {"status", "CONNECTED"}}).empty());
}

TEST_F(TwoLibraryCall, CalleeInAnotherCallAnswersEngaged) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  auto& carol = startPeer("carol");
  ASSERT_FALSE(connectedCall(carol, bob, "audio").empty());

  const auto bobSince = bob.mark();
  alice.send("call " + bob.jid() + " audio");
  ASSERT_TRUE(alice.waitFor({{"event", "action"}, {"action", "ACTION_REMOTE_ENGAGED"}, {"user", bob.jid()}}))
      << bob.logTail();
  // bob's screen never rang for alice, and his call with carol goes on.
  EXPECT_TRUE(bob.matching({{"event", "incoming"}}, bobSince).empty());
  EXPECT_TRUE(bob.matching({{"event", "status"}, {"status", "DISCONNECTED"}}, bobSince).empty());
  EXPECT_TRUE(hears(bob, carol.jid()));
  EXPECT_TRUE(alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}));
  carol.send("hangup");
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}, {"user", carol.jid()}}, bobSince));
}

// A hostile signalling server (the back end's control sends what it likes on alice's socket): a
// "join" that answers no join of alice's, during her connected call with bob, naming carol among
// many peers. alice drops it: carol is not added, no calling payload goes to her, and the call
// with bob goes on with its media.
TEST_F(TwoLibraryCall, UnsolicitedSignallingJoinDuringAConnectedCallIsDropped) {
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");
  const std::string room = connectedCall(alice, bob, "audio");
  ASSERT_FALSE(room.empty());
  ASSERT_TRUE(hears(alice, bob.jid())) << alice.logTail();

  // alice's socket: her member record in the room.
  std::string aliceSocket;
  const json doc = json::parse(server().control("GET", "/control/calls").body, nullptr, false);
  for (const auto& r : doc.value("rooms", json::array()))
    if (r.value("room", "") == room)
      for (const auto& m : r.value("members", json::array()))
        if (m.value("jid", "") == alice.jid()) aliceSocket = m.value("id", "");
  ASSERT_FALSE(aliceSocket.empty()) << doc.dump();

  const std::string carol = "carol@" + alice.jid().substr(alice.jid().find('@') + 1);
  json peers = json::array({{{"id", "forged-carol"}, {"jid", carol}, {"status", "RECEIVED"}}});
  for (int i = 0; i < 20; ++i)
    peers.push_back({{"id", "forged-" + std::to_string(i)}, {"jid", "u" + std::to_string(i) + "@forged.example"}});
  const json forged = {{"id", aliceSocket}, {"jid", alice.jid()}, {"room", room}, {"roomLink", "forged"}, {"peers", peers}};
  const auto since = alice.mark();
  const std::string kDropped = "no join of ours awaits its answer: dropped";
  const int droppedBefore = logCount(alice, kDropped);
  const std::string body = json{{"socketId", aliceSocket}, {"event", "join"}, {"args", json::array({forged})}}.dump();
  ASSERT_EQ(server().control("POST", "/control/calls/emit", body).status, 200);

  // The drop is logged; nothing of it reaches the call.
  EXPECT_TRUE(qortest::pollUntil([&] { return logCount(alice, kDropped) > droppedBefore; },
                                 CallPeer::kWait))
      << alice.logTail();
  const json users = alice.ask("users", "users");
  for (const auto& u : users.value("all", json::array())) EXPECT_NE(u.get<std::string>(), carol) << users.dump();
  EXPECT_EQ(users.value("all", json::array()).size(), 2u) << users.dump();  // alice and bob
  EXPECT_TRUE(alice.matching({{"event", "payload"}}, since).empty());
  EXPECT_TRUE(alice.matching({{"event", "status"}, {"status", "DISCONNECTED"}}, since).empty());
  EXPECT_TRUE(hears(alice, bob.jid()));
  EXPECT_TRUE(hears(bob, alice.jid()));
  alice.send("hangup");
  EXPECT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}));
}

// Calls one after another leave nothing behind in the caller's process. alice calls bob, who
// answers at once, and hangs up, QOR_REPEATED_CALLS times (10 unless set; the 100-call run is the
// same test with the variable set), audio calls unless QOR_REPEATED_CALL_TYPE is "video". After
// each call alice's threads, descriptors, timers and GStreamer pipelines come back to at most what
// they were after the second call; her resident memory over the last five calls is within 4 MiB
// of what it was over the five up to the tenth (or up to the middle one of a shorter run; medians),
// except under ASan, whose quarantine keeps freed memory; each call leaves its correct row;
// LeakSanitizer finds nothing at the end. Each call's counts are printed, for the figures.
TEST_F(TwoLibraryCall, CallsOneAfterAnotherLeaveNothingBehind) {
  const char* configured = std::getenv("QOR_REPEATED_CALLS");
  const int calls = std::max(3, configured ? std::atoi(configured) : 10);
  const int rssReferenceCall = std::min(10, std::max(2, calls / 2));
  const char* configuredType = std::getenv("QOR_REPEATED_CALL_TYPE");
  const std::string callType = configuredType && std::string(configuredType) == "video" ? "video" : "audio";
  auto& alice = startPeer("alice");
  auto& bob = startPeer("bob");

  // Threads, descriptors, timers and pipelines: none above the reference. (Pools of threads and
  // kept connections may shrink between calls; a leak only adds.)
  const std::vector<std::string> counted = {"threads", "fds", "timers", "pipelines"};
  const auto withinCounts = [&](const json& now, const json& limit) {
    return std::all_of(counted.begin(), counted.end(),
                       [&](const std::string& k) { return now.value(k, 1L << 30) <= limit.value(k, -1L); });
  };
  json reference = json::object(), last = json::object();
  // Resident and heap sizes after each call: a sample moves by a few MiB from call to call (the
  // allocator's arenas, the engine's pools), so growth is judged between medians of five calls.
  std::vector<long> rss, heap;
  const auto medianOfFive = [](const std::vector<long>& v, int lastCall) {
    const int to = std::min<int>(lastCall, static_cast<int>(v.size())), from = std::max(0, to - 5);
    std::vector<long> window(v.begin() + from, v.begin() + to);
    if (window.empty()) return 0L;
    std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
    return window[window.size() / 2];
  };
  std::vector<std::string> rooms;
  for (int i = 1; i <= calls; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    const auto a = alice.mark(), b = bob.mark();
    alice.send("call " + bob.jid() + " " + callType);
    ASSERT_TRUE(alice.waitFor({{"event", "started"}, {"success", true}}, a));
    const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}}, a);
    ASSERT_TRUE(payload);
    rooms.push_back(payload->value("room", ""));
    ASSERT_TRUE(bob.waitFor({{"event", "incoming"}}, b));
    bob.send("answer");
    ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", bob.jid()}}, a));
    ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}}, b));
    if (i == 1 || i == calls) {
      EXPECT_TRUE(hears(alice, bob.jid())) << alice.logTail();
      EXPECT_TRUE(hears(bob, alice.jid())) << bob.logTail();
    }
    alice.send("hangup");
    ASSERT_TRUE(alice.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, a));
    ASSERT_TRUE(bob.waitFor({{"event", "status"}, {"status", "DISCONNECTED"}}, b));
    for (CallPeer* peer : {&alice, &bob}) {
      ASSERT_TRUE(qortest::pollUntil(
          [&] {
            const json row = peer->ask("row " + rooms.back(), "row")["row"];
            return row.is_object() && row.value("endTime", 0.0) > 0;
          },
          CallPeer::kWait))
          << peer->jid();
    }
    if (i <= 2) {
      // The reference: the counts after the second call once they stop moving (the same in three
      // samples 0.3 s apart), when every pool and kept connection has been used at least once.
      int steady = 0;
      ASSERT_TRUE(qortest::pollUntil(
          [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const json now = alice.ask("resources", "resources");
            steady = withinCounts(now, last) && withinCounts(last, now) ? steady + 1 : 0;
            last = now;
            return steady >= 2;
          },
          CallPeer::kWait));
      reference = last;
      EXPECT_GE(reference.value("pipelines", -1L), 0) << "the engine's pipelines are not counted";
    } else {
      EXPECT_TRUE(qortest::pollUntil(
          [&] {
            last = alice.ask("resources", "resources");
            return withinCounts(last, reference);
          },
          CallPeer::kWait))
          << "after the second call " << reference.dump() << ", now " << last.dump();
    }
    rss.push_back(last.value("rssKiB", 0L));
    heap.push_back(last.value("heapKiB", 0L));
    std::printf("call %d: %s\n", i, last.dump().c_str());
    std::fflush(stdout);
  }

  std::set<std::string> distinct(rooms.begin(), rooms.end());
  EXPECT_EQ(distinct.size(), rooms.size());
  for (const auto& room : rooms) {
    SCOPED_TRACE(room);
    const json row = alice.ask("row " + room, "row")["row"];
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row.value("callState", ""), "OutgoingCall");
    EXPECT_EQ(row.value("fromUser", ""), alice.jid());
    EXPECT_EQ(row.value("toUser", ""), bob.jid());
    EXPECT_EQ(row.value("callType", ""), callType);
    EXPECT_GT(row.value("startTime", 0.0), 0);
    EXPECT_GE(row.value("endTime", 0.0), row.value("startTime", 0.0));
  }

  const long rssReference = medianOfFive(rss, rssReferenceCall), rssLast = medianOfFive(rss, calls);
  const long heapReference = medianOfFive(heap, rssReferenceCall), heapLast = medianOfFive(heap, calls);
  const long grown = rssLast - rssReference;
  std::printf("resident memory (median of five calls): %ld KiB at call %d, %ld KiB at call %d (%+ld KiB)\n",
              rssReference, rssReferenceCall, rssLast, calls, grown);
  // For the figures, not asserted: the allocator's bytes in use at the same two calls tell memory
  // the process keeps from pages the allocator holds on to.
  std::printf("heap in use (median of five calls): %ld KiB at call %d, %ld KiB at call %d (%+ld KiB)\n",
              heapReference, rssReferenceCall, heapLast, calls, heapLast - heapReference);
  if (!last.value("sanitized", true)) {
    EXPECT_LE(grown, 4 * 1024);
  }
  const json leaks = alice.ask("leakcheck", "leakcheck");
  EXPECT_FALSE(leaks.value("leaks", true)) << alice.logTail(300);
}

}  // namespace
