// The media-server client's ICE states, as the engine reports them through the peer connection
// wrapper, under the test clock: RECONNECTED when the publisher's connection comes back after it
// was lost in a connected call (never for its first connected state), RECONNECTING and the tone,
// the 45 s reconnection timer and what stops it, another participant's media stopping and coming
// back (told once each way; the timer while nobody else's media comes), a released client
// ignoring them.
#include <gtest/gtest.h>

#include "unit/calls/client/vevor_fixture.h"

namespace {

using namespace quorvane;
using namespace qortest;
using Lines = std::vector<std::string>;
using State = RtcIceConnectionState;

class Ice : public VevorFixture {
 protected:
  void SetUp() override {
    VevorFixture::SetUp();
    openChannel({{21, kBob}, {22, kBob}});
    state = call([](Fields& f) {
      f.mRoomId = "R1";
      f.mCallType = CallType::Video;
      f.mCallDirection = CallDirection::Outgoing;
    });
    start(state);
    publish();
    serverOffer(21, kBob);
    events->take();
  }
  // The engine reports a state of a handle's connection; the events it led to.
  Lines report(std::int64_t handleId, State s) {
    auto pc = connectionOf(handleId);
    EXPECT_TRUE(pc) << handleId;
    if (pc) pc->ice(s);
    platform::MainLoop::runUntilIdle();
    return events->take();
  }
  void connectCall() {
    state->update([](Fields& f) { f.mIsCallConnected = true; });
  }
  Lines wait(std::chrono::seconds s) {
    advance(s);
    return events->take();
  }
  std::shared_ptr<GroupCallUtils> state;
  const std::string reconnected = "status RECONNECTED " + kOwnJid;
  const std::string reconnecting = "status RECONNECTING " + kOwnJid;
  const std::string toneStopped = "seam AudioManager.stopPlayingTone";
  const std::string tone = "seam AudioManager.playReconnectingTone";
  const std::string destroyed = "seam WebRtcCallService.destroyResources";
  const std::string bobReconnecting = "status RECONNECTING " + kBob;
  const std::string bobReconnected = "status RECONNECTED " + kBob;
  const std::string bobLost = "status CALL_TIME_OUT " + kBob;
};

// The publisher's first connected state is no reconnection, before or after the call connects;
// a loss before the call connected (nothing told) is none either.
TEST_F(Ice, PublisherConnectedReportsReconnectedOnlyAfterALossInAConnectedCall) {
  EXPECT_EQ(report(kPublisher, State::connected), Lines{});  // not connected yet: no tone
  EXPECT_EQ(report(kPublisher, State::disconnected), Lines{});
  EXPECT_EQ(report(kPublisher, State::connected), Lines{});
  connectCall();
  EXPECT_EQ(report(kPublisher, State::connected), Lines{toneStopped});
  // New, checking, completed and closed reach nobody.
  for (auto s : {State::newState, State::checking, State::completed, State::closed}) {
    EXPECT_EQ(report(kPublisher, s), Lines{});
  }
  // Lost, then back: told once; a further connected state is no change.
  EXPECT_EQ(report(kPublisher, State::disconnected), (Lines{reconnecting, tone}));
  EXPECT_EQ(report(kPublisher, State::connected), (Lines{toneStopped, reconnected}));
  EXPECT_EQ(report(kPublisher, State::connected), Lines{toneStopped});
}

TEST_F(Ice, DisconnectedWhileConnectedReportsReconnectingAndPlaysTheTone) {
  EXPECT_EQ(report(kPublisher, State::disconnected), Lines{});  // not connected yet
  connectCall();
  EXPECT_EQ(report(kPublisher, State::disconnected), (Lines{reconnecting, tone}));
  // During a signalling rejoin the tone also starts at once.
  client->isSignalServerRejoinedCalled = true;
  EXPECT_EQ(report(kPublisher, State::disconnected), (Lines{tone, reconnecting, tone}));
  EXPECT_EQ(report(kPublisher, State::connected), (Lines{toneStopped, reconnected}));
}

TEST_F(Ice, FailedStartsA45SecondTimerThatEndsTheCallUnlessConnectedComesFirst) {
  connectCall();
  EXPECT_EQ(report(kPublisher, State::failed), Lines{});
  EXPECT_EQ(wait(std::chrono::seconds(44)), Lines{});
  EXPECT_EQ(report(kPublisher, State::connected), (Lines{toneStopped, reconnected}));
  EXPECT_FALSE(client->reconnectionTimer->isValid());
  EXPECT_EQ(wait(std::chrono::seconds(60)), Lines{});

  EXPECT_EQ(report(kPublisher, State::failed), Lines{});
  // The own media lost: every other participant's connection is lost with it.
  EXPECT_EQ(wait(std::chrono::seconds(45)), (Lines{toneStopped, bobLost, destroyed}));
  EXPECT_EQ(wait(std::chrono::seconds(60)), Lines{});
}

// The timer counts from the first loss: a later failure neither restarts it nor stops it, and a
// connected state still stops it.
TEST_F(Ice, ASecondFailureKeepsThePendingTimer) {
  connectCall();
  report(kPublisher, State::disconnected);
  EXPECT_EQ(wait(std::chrono::seconds(25)), Lines{});
  report(kPublisher, State::failed);
  EXPECT_EQ(wait(std::chrono::seconds(19)), Lines{});
  EXPECT_EQ(wait(std::chrono::seconds(1)), (Lines{toneStopped, bobLost, destroyed}));

  report(kPublisher, State::failed);
  EXPECT_EQ(wait(std::chrono::seconds(10)), Lines{});
  report(kPublisher, State::failed);
  EXPECT_EQ(report(kPublisher, State::connected), (Lines{toneStopped, reconnected}));
  EXPECT_EQ(wait(std::chrono::seconds(90)), Lines{});
}

// The own connection fails before the call ever had media (negotiated, never connected: a relay
// that cannot be reached): nothing can come, so the attempt ends at once as a connection that
// could not be made, told about each other participant; no reconnection timer for a call that
// never connected. Before that, its silence ends nothing.
TEST_F(Ice, TheOwnConnectionFailingBeforeAnyMediaEndsTheCallAtOnceAsAConnectionNotMade) {
  CallParticipantsUtilities::shared().addCallUsers({kOwnJid, kBob});
  EXPECT_EQ(report(kPublisher, State::disconnected), Lines{});
  EXPECT_EQ(report(21, State::failed), Lines{});  // another participant's path alone ends nothing
  EXPECT_EQ(report(kPublisher, State::failed), (Lines{toneStopped, bobLost, destroyed}));
  EXPECT_FALSE(client->reconnectionTimer && client->reconnectionTimer->isValid());
  EXPECT_EQ(wait(std::chrono::seconds(60)), Lines{});
}

// The own path is awaited from the server's answer in a call that has had no media (SetUp's
// publish()) until the publisher's connection comes up; an attempt still waiting long past what
// a working path takes is failing. A renegotiation in a connected call awaits nothing.
TEST_F(Ice, TheOwnPathIsAwaitedFromTheAnswerUntilItComesUp) {
  const auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(state->fields().mOwnPathAwaitedSince);
  EXPECT_FALSE(state->fields().isOwnAttemptFailing(now));
  EXPECT_TRUE(state->fields().isOwnAttemptFailing(now + GroupCallUtils::kOwnPathFailingAfter));
  report(kPublisher, State::connected);
  EXPECT_FALSE(state->fields().mOwnPathAwaitedSince);
  EXPECT_FALSE(state->fields().isOwnAttemptFailing(now + GroupCallUtils::kOwnPathFailingAfter));
  connectCall();
  run([&] { client->onPublisherRemoteJsep(kPublisher, {{"type", "answer"}, {"sdp", "v=0 answer"}}); });
  EXPECT_FALSE(state->fields().mOwnPathAwaitedSince);
}

TEST_F(Ice, APublisherFailureWithAnotherConnectionOfTheDisplayStartsNoTimer) {
  // A second record under the own display (a second publisher handle of the same user).
  addHandle(12, kOwnJid);
  auto other = std::make_shared<VevorConnection>();
  other->handleId = 12;
  other->isPublisher = true;
  client->peerConnectionDict["12"] = other;
  connectCall();
  EXPECT_EQ(report(kPublisher, State::failed), Lines{});
  EXPECT_FALSE(client->reconnectionTimer);
  EXPECT_EQ(wait(std::chrono::seconds(50)), Lines{});
}

// bob's media stops (his connection silent: disconnected, then failed) and comes back: told once
// each way, and the call goes on; the reconnection timer runs while his media is lost (he is the
// only other participant), so when it does not come back the call ends as a lost connection.
TEST_F(Ice, AnotherParticipantsMediaLostIsToldOnceEachWayAndEndsTheCallIfItNeverComesBack) {
  // Before the call is connected nothing is told and no timer runs.
  EXPECT_EQ(report(21, State::disconnected), Lines{});
  EXPECT_EQ(wait(std::chrono::seconds(50)), Lines{});
  EXPECT_EQ(report(21, State::connected), Lines{});

  connectCall();
  EXPECT_EQ(report(21, State::connected), Lines{});  // his media was never lost
  EXPECT_EQ(report(21, State::disconnected), Lines{bobReconnecting});
  EXPECT_EQ(report(21, State::failed), Lines{});
  EXPECT_EQ(wait(std::chrono::seconds(44)), Lines{});
  EXPECT_EQ(report(21, State::connected), Lines{bobReconnected});
  EXPECT_EQ(report(21, State::connected), Lines{});
  EXPECT_EQ(wait(std::chrono::seconds(60)), Lines{});

  EXPECT_EQ(report(21, State::failed), Lines{bobReconnecting});
  EXPECT_EQ(wait(std::chrono::seconds(45)), (Lines{toneStopped, bobLost, destroyed}));
}

// A participant who leaves while his media is lost was dropped by the media server's time-out:
// told as a lost connection, not as a hang-up; one whose media flows leaves as a hang-up.
TEST_F(Ice, ALeavingAfterTheMediaWasLostIsALostConnection) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "media flowing");
    TearDown();
    SetUp();
    connectCall();
    if (silent) {
      EXPECT_EQ(report(21, State::disconnected), Lines{bobReconnecting});
    }
    run([&] { client->onLeaving("21"); });
    const Lines told = events->take();
    EXPECT_NE(std::find(told.begin(), told.end(), silent ? bobLost : "status DISCONNECTED " + kBob), told.end());
    EXPECT_EQ(std::find(told.begin(), told.end(), silent ? "status DISCONNECTED " + kBob : bobLost), told.end());
  }
}

TEST_F(Ice, ConnectedKeepsOneConnectionPerDisplay) {
  connectCall();
  // Bob's older record (no live connection) goes when his connection comes up.
  auto older = std::make_shared<VevorConnection>();
  older->handleId = 22;
  client->peerConnectionDict["22"] = older;
  EXPECT_EQ(report(21, State::connected), Lines{});
  EXPECT_EQ(client->peerConnectionDict.count("22"), 0u);
  EXPECT_EQ(client->peerConnectionDict.count("21"), 1u);
}

// The call service clears the client's delegate when it lets go of the client, and the client can
// still report after that (its channel and engine outlive the call service's hold on it): the
// call's reports (the tones here) keep reaching the call service.
TEST_F(Ice, TheCallsReportsStillReachTheCallServiceAfterItsDelegateWasCleared) {
  connectCall();
  client->delegate = nullptr;
  EXPECT_EQ(report(kPublisher, State::disconnected), (Lines{reconnecting, tone}));
  EXPECT_EQ(report(kPublisher, State::connected), (Lines{toneStopped, reconnected}));
  EXPECT_EQ(report(kPublisher, State::failed), Lines{});
  EXPECT_EQ(wait(std::chrono::seconds(45)), (Lines{toneStopped, bobLost, destroyed}));
}

TEST_F(Ice, AReleasedClientIgnoresEveryState) {
  connectCall();
  auto publisher = connectionOf(kPublisher);
  auto record = client->peerConnectionDict["11"];
  run([&] { client->release(); });
  events->take();
  // The wrapper is untied at release, so call the client as a late event would.
  run([&] {
    client->onIceConnected(record);
    client->onIceDisConnected(record);
    client->onIceFailed(record);
  });
  EXPECT_EQ(events->take(), Lines{});
  EXPECT_EQ(wait(std::chrono::seconds(50)), Lines{});
  EXPECT_TRUE(publisher->closed);
}

TEST_F(Ice, AFailedSetUpWithoutAConnectionIsAFailedPublisher) {
  // The engine makes no connection: the wrapper reports a failed state for the new record.
  struct NoConnections : FakeFactory {
    std::shared_ptr<RtcPeerConnection> createPeerConnection(const RtcConfiguration&, const RtcMediaConstraints&,
                                                            std::shared_ptr<RtcPeerConnectionObserver>) override {
      return nullptr;
    }
  };
  run([&] { client->clearPeerConnectionDictionary(); });
  client->factory = std::make_shared<NoConnections>();
  connectCall();
  run([&] { client->onPublisherJoined(kPublisher); });
  EXPECT_EQ(events->take(), Lines{});
  EXPECT_TRUE(client->reconnectionTimer && client->reconnectionTimer->isValid());
  EXPECT_EQ(wait(std::chrono::seconds(45)), (Lines{toneStopped, destroyed}));
}

}  // namespace
