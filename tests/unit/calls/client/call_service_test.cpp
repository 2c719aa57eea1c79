// The call service's start, calling payload, room and remote-video events, teardown and the
// actions the call state hands over (rows, payload, timers), and the call-control seams that now
// reach it.
#include <gtest/gtest.h>

#include "quorvane/qor_defaults.h"
#include "unit/calls/client/call_service_fixture.h"

namespace {

using namespace quorvane;
using namespace qortest;
using Lines = std::vector<std::string>;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Calls the call service directly and checks what it sends the host, stores in the call log,
// changes in the call state and schedules on the fake clock. The fixture hands the service its
// client, channel and signalling exit, so the order of a teardown can be read from the recorded
// lines. Delays are tested from both sides, just before and at the due time. Service, CallManager
// and call log are shared objects, so tests that loop clear rows, clients and pending
// reconnections before the next pass.
const std::string kDave = "dave@chat.example";

// Adds an order check on recorded lines and a shortcut for an outgoing call that has no media
// client yet.
class Service : public CallServiceFixture {
 protected:
  // Lines before `later` in `lines` (both present).
  static bool before(const Lines& lines, const std::string& earlier, const std::string& later) {
    // Compares whole lines at their first occurrence. A line that is missing gives false, so a
    // true result also proves that both were recorded.
    const auto a = std::find(lines.begin(), lines.end(), earlier);
    const auto b = std::find(lines.begin(), lines.end(), later);
    return a != lines.end() && b != lines.end() && a < b;
  }
  // Uses serviceCall, which sets the call state without making a client. Tests that need a client
  // use serviceCallWithClient or start one themselves.
  static std::shared_ptr<GroupCallUtils> outgoing(const std::vector<std::string>& users, CallType type, CallMode mode) {
    return serviceCall([&](Fields& f) {
      f.mRoomId = kRoom;
      f.mCallerJid = kOwnJid;
      f.mCallDirection = CallDirection::Outgoing;
      f.mCallType = type;
      f.mCallMode = mode;
      f.usersList = users;
    });
  }
};

// ---------------------------------------------------------------- start

TEST_F(Service, ObserverAndClientStartUnlessOnlyConnecting) {
  // With this flag set, initWithObserver makes the client and sets its delegate but doesn't start
  // it.
  CallManager::shared().setMakeConnectionsOnly(true);
  run([] { service().initWithObserver(); });
  ASSERT_TRUE(service().hasMediaClient());
  // The client comes from the makeClient function the fixture put into the service, so it is the
  // very object the test holds.
  EXPECT_EQ(service().vevorWebRtc(), client);
  EXPECT_EQ(client->delegate, WebRtcCallService::shared());
  EXPECT_EQ(signalDelegate, nullptr);  // made, not started
  run([] { service().initWebRtcClient(); });
  // The flag also holds back initWebRtcClient; a queue that is still null shows that the media
  // side did not start.
  EXPECT_EQ(client->webRTCQueue, nullptr);

  CallManager::shared().setMakeConnectionsOnly(false);
  run([] { service().initWithObserver(); });
  EXPECT_EQ(signalDelegate, client);  // follows the signalling room

  // Without a call the client gets a new empty call state; with one, that state.
  run([] { service().initWebRtcClient(); });
  ASSERT_NE(client->groupCallUtils, nullptr);
  // The room id is an empty text, not an unset value. Code that looks only for a missing id would
  // take this for a real room.
  EXPECT_EQ(client->groupCallUtils->fields().mRoomId, std::optional<std::string>(""));
  EXPECT_NE(client->webRTCQueue, nullptr);
  auto state = outgoing({kBob}, CallType::Audio, CallMode::ONE_TO_ONE);
  run([] { service().initWebRtcClient(); });
  // Starting again with the same client swaps its empty state for the call's own object, so client
  // and service share one state.
  EXPECT_EQ(client->groupCallUtils, state);
}

// ---------------------------------------------------------------- calling payload

TEST_F(Service, CallingPayloadAndTheNewOutgoingRow) {
  // One calling payload with the row it should leave behind.
  struct Case {
    const char* name;
    std::vector<std::string> users;
    CallType type;
    CallMode mode;
    // None and an empty list both give a CALLING payload; a list with someone in it gives
    // INVITEUSERS and writes no new row.
    std::optional<std::vector<std::string>> invited;
    std::string payload;
    std::string toUser;  // "" for no new row
    std::string rowMode;
  };
  // In "three users" the payload names Bob alone, because he is the one in the participant list,
  // while the row names all three from usersList.
  const std::vector<Case> cases = {
      {"one user",
       {kBob},
       CallType::Audio,
       CallMode::ONE_TO_ONE,
       std::nullopt,
       "payload CALLING onetoone audio users=" + kBob + " invited=",
       kBob,
       "onetoone"},
      {"three users",
       {kBob, kCarol, kDave},
       CallType::Video,
       CallMode::ONE_TO_MANY,
       std::vector<std::string>{},
       "payload CALLING onetomany video users=" + kBob + " invited=",
       kBob + "," + kCarol + "," + kDave,
       "onetomany"},
      {"an invitation",
       {kBob},
       CallType::Video,
       CallMode::MANY_TO_MANY,
       std::vector<std::string>{kCarol},
       "payload INVITEUSERS manytomany video users=" + kBob + " invited=" + kCarol,
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The group id goes into the call state here and into CallManager below, as both payload and
    // row are checked for it.
    outgoing(c.users, c.type, c.mode)->update([&](Fields& f) {
      f.mInvitedUsersList = c.invited;
      f.mGroupId = "team";
      f.mRoomLink = "link-1";
    });
    CallManager::shared().setGroupId("team");
    // The payload's users come from this list, so it holds Bob in every case, whatever the case's
    // usersList says.
    setParticipants({{kBob, "Trying to Connect"}});
    run([] { service().requestToFormCallingPayload(); });
    // Fixes the order as well: the host hears the CALLING status before the payload, and nothing
    // further.
    EXPECT_EQ(events->take(), (Lines{"status CALLING ", c.payload}));
    const auto r = row();
    ASSERT_EQ(r.has_value(), !c.toUser.empty());
    if (r) {
      EXPECT_EQ(r->toUser, c.toUser);
      EXPECT_EQ(r->userList, c.toUser);
      EXPECT_EQ(r->fromUser, kOwnJid);
      EXPECT_EQ(r->callState, "OutgoingCall");
      EXPECT_EQ(r->callMode, c.rowMode);
      EXPECT_EQ(r->callType, c.type == CallType::Audio ? "audio" : "video");
      EXPECT_EQ(r->callerDevice, "ios");
      EXPECT_EQ(r->groupId, "team");
      // Call time is a present time in microseconds, while start and end stay 0 until the call is
      // answered and ended.
      EXPECT_GT(r->callTime, 1e15);
      EXPECT_EQ(r->startTime, 0);
      EXPECT_EQ(r->endTime, 0);
      // The cases share one room id, so the row has to go before the invitation case checks that
      // none was written.
      CallLogManager::removeCallLog(*r);
    }
    // The recorded line shows just part of the payload; the rest is read from the last details
    // object the host received.
    const auto& d = serviceHost->details.back();
    EXPECT_EQ(d.roomId, kRoom);
    EXPECT_EQ(d.groupId, "team");
    EXPECT_EQ(d.callFrom, kOwnJid);
    EXPECT_EQ(d.roomLink, "link-1");
    EXPECT_EQ(d.status, "call_status");
    // The payload carries its times as text, so a call that has not started sends "0" and not a
    // number.
    EXPECT_EQ(d.callTime, "0");
    EXPECT_EQ(d.startTime, "0");
    EXPECT_EQ(d.endTime, "0");
    // Tests presence, not content: even an empty text in one of the three would fail.
    EXPECT_FALSE(d.toUser || d.sessionStatus || d.callID);
  }
}

// Without a call state the payload is still sent, with defaults: many-to-many, video, empty room
// and group ids, no room link and no users. No row is written.
TEST_F(Service, CallingPayloadWithoutACall) {
  CallManager::setMyInfo("Me", "https://img.example/me.png");
  run([] { service().requestToFormCallingPayload(); });
  EXPECT_EQ(events->take(), (Lines{"status CALLING ", "payload CALLING manytomany video users= invited="}));
  const auto& d = serviceHost->details.back();
  EXPECT_EQ(d.roomId, "");
  EXPECT_EQ(d.groupId, "");
  EXPECT_EQ(d.roomLink, std::nullopt);
  EXPECT_EQ(d.displayName, "Me");
  EXPECT_EQ(d.imageUrl, "https://img.example/me.png");
  EXPECT_FALSE(row().has_value());
  // CallManager keeps these values beyond this test, and CallServiceFixture's TearDown has no step
  // of its own for them, so they are emptied here.
  CallManager::setMyInfo("", "");
}

// ---------------------------------------------------------------- the client's events

TEST_F(Service, RoomCreatedByDirection) {
  // During a media rejoin: nothing.
  auto state = outgoing({kBob}, CallType::Audio, CallMode::ONE_TO_ONE);
  // A room created as part of a media rejoin belongs to a call already under way; sending a
  // calling payload then would ring the callees again.
  channel->isRejoinCalled = true;
  run([] { service().onSocketRoomCreated(); });
  EXPECT_TRUE(events->take().empty());
  channel->isRejoinCalled = false;

  // Outgoing: the calling payload, then the 30 s ringing timer.
  run([] { service().onSocketRoomCreated(); });
  EXPECT_TRUE(has(events->take(), "payload CALLING onetoone audio"));
  // Stops one second short of the limit, so that 29 s shows no time-out and the next second, the
  // 30th, brings it.
  advance(29s);
  EXPECT_FALSE(has(events->take(), "seam AudioManager.stopPlayingTone"));
  advance(1s);
  EXPECT_TRUE(has(events->take(), "seam AudioManager.stopPlayingTone"));  // the ringing time-out
  // The calling payload wrote this row. It is removed so that the check at the end shows the
  // incoming call wrote none.
  CallLogManager::removeCallLog(*row());

  // Incoming: the acknowledgement (the permission check of an incoming call), no payload.
  state = serviceCall([](Fields& f) {
    f.mRoomId = kRoom;
    f.mCallDirection = CallDirection::Incoming;
    f.mCallType = CallType::Audio;
  });
  run([] { service().onSocketRoomCreated(); });
  const auto lines = events->take();
  // A prefix is enough here: what matters is that the permission check was reached, not which of
  // its calls came first.
  EXPECT_TRUE(has(lines, "seam QorPermissionProvider."));
  EXPECT_FALSE(has(lines, "payload"));
  EXPECT_FALSE(row().has_value());
}

// The call ends in both passes; the missed-call notice comes only when CallManager marks it as a
// VoIP call.
TEST_F(Service, RoomCreatedForIncomingEndsTheCall) {
  for (const bool voip : {false, true}) {
    SCOPED_TRACE(voip);
    serviceCallWithClient([](Fields& f) {
      f.mRoomId = kRoom;
      // The word "video" in the expected notice comes from this type.
      f.mCallType = CallType::Video;
    });
    CallManager::shared().setIsVoipCall(voip);
    run([] { service().onSocketRoomCreatedForIncoming(); });
    const auto lines = events->take();
    EXPECT_EQ(has(lines, "seam CallManager.showLocalNotification( video)"), voip);
    EXPECT_TRUE(has(lines, "signal exit room=" + kRoom));
    EXPECT_EQ(callservicestate::current(), nullptr);
    // Lets the reconnection that follows the teardown run before the second pass makes a new
    // client.
    advance(1s);
  }
}

TEST_F(Service, RemoteVideoKeepsHoldAndSkipsTheOwnUser) {
  // `stored` tells whether the host should hear of the track. The status is checked in every case,
  // also for the own user.
  struct Case {
    std::string user;
    std::optional<std::string> status;
    std::string statusAfter;
    bool stored;
  };
  // A hold survives the arrival of video; ringing, no status and an unknown text all become
  // Connected. The own user's status changes too, but no track is reported for them.
  const std::vector<Case> cases = {
      {kBob, "Call on hold", "Call on hold", true}, {kBob, "Ringing", "Connected", true},
      {kBob, std::nullopt, "Connected", true},      {kBob, "no such status", "Connected", true},
      {kOwnJid, "Ringing", "Connected", false},
  };
  serviceCall([](Fields& f) { f.mRoomId = kRoom; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " " + c.status.value_or("none"));
    CallParticipantsStatus p;
    p.remoteUserJId = c.user;
    p.remoteCallStatus = c.status;
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::vector<CallParticipantsStatus>{p});
    // The track itself may be null here, as the test looks at the participant's status and the
    // report to the host.
    run([&] { service().onRemoteVideoTrackAdded(c.user, nullptr); });
    EXPECT_EQ(CallParticipantsUtilities::shared().getCallStatus(c.user), c.statusAfter);
    EXPECT_EQ(events->take(), c.stored ? Lines{"remote video " + c.user} : Lines{});
  }
  run([] { service().onUserConnected(kBob); });
  EXPECT_EQ(events->take(), (Lines{"status CONNECTED " + kBob}));
}

// ---------------------------------------------------------------- teardown

TEST_F(Service, TeardownReleasesEverythingInOrderThenReconnects) {
  // Two other users, so that the teardown starts from a group call with an open channel.
  openChannel({{21, kBob}, {22, kCarol}});
  auto state = serviceCallWithClient([](Fields& f) {
    f.mRoomId = kRoom;
    f.mIsCallConnected = true;
    f.mCallType = CallType::Video;
  });
  // A second call state for the same room, held by CallManager alone. The teardown has to reset
  // both it and the service's, which the two reset checks below tell apart.
  auto managers = std::make_shared<GroupCallUtils>();
  managers->update([](Fields& f) { f.mRoomId = kRoom; });
  CallManager::shared().setGroupCallUtils(managers);
  CallManager::shared().setTempRoomId("OTHER");
  setParticipants(group(kConnected, kConnected));
  channel->isRejoinCalled = true;
  // Started so that its absence can be checked at the end: a timer that survived would fire within
  // the last 30 s.
  run([] { CallManager::initiateRingingTimer(); });
  events->take();

  run([] { service().destroyResources(false); });
  const auto lines = events->take();
  // The system call screen is told first, then the signalling room is left, and the link data is
  // cleared after that.
  EXPECT_TRUE(before(lines, "seam CallKitManager.endCall", "signal exit room=" + kRoom + " jid=" + kOwnJid));
  EXPECT_TRUE(has(lines, "vevor leave"));
  EXPECT_TRUE(before(lines, "signal exit room=" + kRoom + " jid=" + kOwnJid, "seam LinkManager.resetData"));
  // The reconnection must be scheduled, not run within the teardown, or the servers would be
  // connected again while the old client is being released.
  EXPECT_FALSE(has(lines, "seam WebRtcCallService.initWithObserver"));
  EXPECT_FALSE(state->fields().mIsCallConnected);
  EXPECT_EQ(state->fields().mRoomId, std::nullopt);     // reset
  EXPECT_EQ(managers->fields().mRoomId, std::nullopt);  // reset
  EXPECT_EQ(callservicestate::current(), nullptr);
  EXPECT_FALSE(service().hasMediaClient());
  EXPECT_EQ(client->delegate, nullptr);
  EXPECT_EQ(client->webRTCQueue, nullptr);  // released
  EXPECT_FALSE(channel->isRejoinCalled);
  EXPECT_FALSE(channel->isSessionCreated);  // socket closed
  EXPECT_EQ(CallManager::shared().tempRoomId(), std::nullopt);
  EXPECT_FALSE(CallParticipantsUtilities::shared().callParticipantsArray().has_value());
  EXPECT_EQ(WebRTCTrackManager::shared().localVideoTrack, nullptr);

  // The call servers come back 0.5 s later, once; a second teardown changes nothing.
  run([] { service().destroyResources(false); });
  // With no call left the silent form does nothing, and in particular schedules no second
  // reconnection.
  EXPECT_TRUE(events->take().empty());
  run([] { service().destroyResources(); });  // only the host hears of it
  EXPECT_EQ(events->take(), (Lines{"status DISCONNECTED "}));
  // 499 ms and then 1 ms pin the delay to exactly 500 ms, counted from the first teardown.
  advance(499ms);
  EXPECT_FALSE(has(events->take(), "seam WebRtcCallService.initWithObserver"));
  advance(1ms);
  const auto later = events->take();
  // Counted instead of searched for: three teardown requests were made, and one reconnection may
  // come of them.
  EXPECT_EQ(std::count(later.begin(), later.end(), "seam WebRtcCallService.initWithObserver"), 1);
  advance(30s);  // the ringing timer was stopped
  EXPECT_TRUE(events->take().empty());
}

TEST_F(Service, TeardownKeepingTheRoomsStillClosesTheSocket) {
  openChannel({{21, kBob}});
  serviceCallWithClient([](Fields& f) { f.mRoomId = kRoom; });
  setParticipants(oneToOne(kConnected));
  // The variant used when the call goes on at the own user's other device, where leaving the rooms
  // would be wrong.
  run([] { service().destroyResourcesKeepingRoom(); });
  const auto lines = events->take();
  // front() asks for more than presence: the host hears of the end before any other step is
  // recorded.
  EXPECT_EQ(lines.front(), "status DISCONNECTED ");
  EXPECT_FALSE(has(lines, "signal exit"));
  EXPECT_FALSE(has(lines, "vevor leave"));
  EXPECT_FALSE(has(lines, "vevor destroy"));
  // Keeping the rooms concerns the leave messages alone; the channel's session is closed as in a
  // full teardown.
  EXPECT_FALSE(channel->isSessionCreated);
  EXPECT_EQ(callservicestate::current(), nullptr);
}

TEST_F(Service, TeardownWithTheEndMessageAndTheLastRow) {
  serviceCallWithClient([](Fields& f) {
    f.mRoomId = kRoom;
    f.mCallType = CallType::Audio;
  });
  // Call time 1000, start 5000 and end 0, so the end time found below was written by the teardown.
  storeRow(1000, 5000, "OutgoingCall");
  run([] { service().destroyResources(); });
  const auto lines = events->take();
  EXPECT_EQ(lines.front(), "status DISCONNECTED ");
  // The end message has to go out while the own user is still in the signalling room, so it must
  // come before the exit line.
  EXPECT_TRUE(before(lines, "msg ENDED callType=\"audio\" from= room=" + kRoom,
                     "signal exit room=" + kRoom + " jid=" + kOwnJid));
  EXPECT_GT(row()->endTime, 1e15);
  EXPECT_EQ(callservicestate::current(), nullptr);
}

// A call torn down without its end message (the peer's host gone, every socket cut) still closes
// its row when it had started; a row that never started is left as it is.
TEST_F(Service, ATeardownClosesTheRowOfACallThatStarted) {
  struct Case {
    const char* name;
    double startTime;
    bool closed;
  };
  // The row that never started first: a start is never taken back afterwards.
  for (const auto& c : {Case{"never started", 0, false}, Case{"started", 1000, true}}) {
    SCOPED_TRACE(c.name);
    serviceCallWithClient([](Fields& f) {
      f.mRoomId = kRoom;
      f.mCallType = CallType::Audio;
      // Both cases claim a connected phase, so the one thing that decides whether the row is
      // closed is its start time.
      f.phase = CallPhase::connected;
    });
    storeRow(500, c.startTime, "OutgoingCall");
    // Both cases use the same room's row and it isn't removed between them. This makes sure the
    // second case begins with an open row too.
    ASSERT_EQ(row()->endTime, 0);
    run([] { service().destroyResources(false); });
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->startTime, c.startTime);
    if (c.closed) {
      EXPECT_GT(row()->endTime, 1e15);
    } else {
      // Without a start the end stays 0, so a call that was not answered doesn't gain an end time
      // from the silent teardown.
      EXPECT_EQ(row()->endTime, 0);
    }
    EXPECT_EQ(callservicestate::current(), nullptr);
    events->take();
  }
}

TEST_F(Service, ATeardownIsNeverReEntered) {
  serviceCallWithClient([](Fields& f) { f.mRoomId = kRoom; });
  // The system call screen ends the call while the teardown runs (its end action, a second busy).
  int reentries = 0;
  // The hook set here records the seam lines itself, since the checks read them from the same
  // recorder.
  qortest::callside::setCallHook([&](const qortest::callside::SideCall& call) {
    events->add("seam " + call.name);
    // Re-enters at one step only, in the middle of the teardown, while the call state is still
    // set.
    if (call.name != "CallKitManager.endCall") return;
    ++reentries;
    // Three ways back in: the silent teardown, the one with the end message, and a BUSY from the
    // own user, which would normally end the call too.
    service().destroyResources(false);
    service().destroyResources();
    service().didReceiveSocketMessage("sock", "BUSY", {{"userJid", kOwnJid}}, kRoom);
  });
  run([] { service().destroyResources(false); });
  const auto lines = events->take();
  // If a nested call got through it would reach this hook again, so 1 shows that all three were
  // turned away.
  EXPECT_EQ(reentries, 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "signal exit room=" + kRoom + " jid=" + kOwnJid), 1);
  EXPECT_EQ(callservicestate::current(), nullptr);
  // The next call's teardown runs again.
  serviceCallWithClient([](Fields& f) { f.mRoomId = "NEXT"; });
  // The block on re-entry must be lifted once a teardown is done, or the next call could not be
  // ended.
  run([] { service().destroyResources(false); });
  EXPECT_TRUE(has(events->take(), "signal exit room=NEXT"));
}

TEST_F(Service, CallControlSeamsReachTheService) {
  // While a test's hook is set it gets the call service's steps in place of the service.
  serviceCall([](Fields& f) { f.mRoomId = kRoom; });
  // CallFloors::service() is the route the call-control code takes. With a hook set the step is
  // only recorded, so the call below is still there.
  run([] { CallFloors::service().destroyResources(false); });
  EXPECT_EQ(events->take(), (Lines{"seam WebRtcCallService.destroyResourcesKeepRoom(false)"}));
  EXPECT_NE(callservicestate::current(), nullptr);
  // Without one they forward.
  qortest::callside::setCallHook(nullptr);
  // Keeps initWithObserver to making the client without starting it, which is all this check
  // needs.
  CallManager::shared().setMakeConnectionsOnly(true);
  run([] { CallFloors::service().initWithObserver(); });
  EXPECT_TRUE(CallFloors::service().hasMediaClient());
  run([] { CallFloors::service().clearDidReceivedSocketResponse(); });
  EXPECT_FALSE(client->didReceivedSocketResponse);
  run([] { CallFloors::service().destroyResources(false); });
  EXPECT_EQ(callservicestate::current(), nullptr);
  EXPECT_FALSE(CallFloors::service().hasMediaClient());
}

// ---------------------------------------------------------------- actions

TEST_F(Service, MakeCallForAnIncomingCallStartsTheObserverAtOnce) {
  // Not yet known to the service or to CallManager, so finding it in both afterwards shows that
  // handleAction installed it.
  auto state = std::make_shared<GroupCallUtils>();
  state->update([](Fields& f) {
    f.mRoomId = kRoom;
    f.mCallDirection = CallDirection::Incoming;
  });
  // Set on purpose: handling the action has to clear it, as otherwise the client would be made but
  // not started as observer.
  CallManager::shared().setMakeConnectionsOnly(true);
  run([&] { service().handleAction(CallAction::ACTION_SHOW_CALL_UI, state); });
  EXPECT_EQ(callservicestate::current(), state);
  EXPECT_EQ(CallManager::shared().groupCallUtils(), state);
  EXPECT_FALSE(CallManager::shared().makeConnectionsOnly());
  EXPECT_TRUE(service().hasMediaClient());
  EXPECT_EQ(signalDelegate, client);  // started as socket observer
  const auto lines = events->take();
  EXPECT_FALSE(has(lines, "screen present"));
  EXPECT_FALSE(has(lines, "seam CallKitManager.reportOutgoingCall"));
  // Well past the 300 ms after which an outgoing call starts its client, so a delayed media start
  // would show here.
  advance(1s);
  EXPECT_EQ(client->webRTCQueue, nullptr);  // no media start
}

// An outgoing call presents its screen at once and waits 300 ms before making the client.
TEST_F(Service, MakeCallForAnOutgoingCallShowsTheScreenAndStartsTheClientLater) {
  auto state = std::make_shared<GroupCallUtils>();
  state->update([](Fields& f) {
    f.mRoomId = kRoom;
    f.mCallDirection = CallDirection::Outgoing;
    f.mInvitedUsersList = std::vector<std::string>{kCarol, kDave};
  });
  // A row as a first call to Bob would have left it, for the action to extend.
  storeRow(1000, 0, "OutgoingCall", kBob, "onetoone");
  CallManager::shared().setMakeConnectionsOnly(true);
  run([&] { service().handleAction(CallAction::ACTION_SHOW_CALL_UI, state); });
  EXPECT_FALSE(CallManager::shared().makeConnectionsOnly());
  EXPECT_TRUE(before(events->take(), "screen present", "seam CallKitManager.reportOutgoingCall(Bob)"));
  // The invited users are appended to the stored ones, in order. The mode stays "onetoone"
  // although there are now three, unlike with ACTION_INVITE_USERS.
  EXPECT_EQ(row()->userList, kBob + "," + kCarol + "," + kDave);
  EXPECT_EQ(row()->callMode, "onetoone");
  EXPECT_EQ(row()->callState, "OutgoingCall");
  EXPECT_EQ(row()->callType, "video");
  EXPECT_FALSE(service().hasMediaClient());
  // 299 ms without a client and one with it at 300 ms pin the delay.
  advance(299ms);
  EXPECT_FALSE(service().hasMediaClient());
  advance(1ms);
  ASSERT_TRUE(service().hasMediaClient());
  EXPECT_EQ(client->groupCallUtils, state);
  EXPECT_NE(client->webRTCQueue, nullptr);
}

TEST_F(Service, VideoConversionOffersOnThePublisherWhenThereIsAClient) {
  openChannel();
  auto state = call([](Fields& f) { f.mRoomId = kRoom; });
  run([&] { service().handleAction(CallAction::ACTION_VIDEO_CALL_CONVERSION, state); });
  // The service has no client yet, so the action must pass without touching the engine.
  EXPECT_TRUE(engine->connections.empty());  // no client: nothing
  serviceCallWithClient([](Fields& f) { f.mRoomId = kRoom; });
  start(state);
  publish();
  // Starting and publishing may have made offers already, so just the increase by one is checked.
  const int offers = engine->connections.front()->offers;
  run([&] { service().handleAction(CallAction::ACTION_VIDEO_CALL_CONVERSION, state); });
  EXPECT_EQ(engine->connections.front()->offers, offers + 1);
}

TEST_F(Service, InviteUsersByCallState) {
  // An invitation with the row, list and payload it should leave. `client` tells whether a media
  // client exists, which decides whether the invited users join the participant list.
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> users;
    std::optional<std::vector<std::string>> invited;
    bool storedRow;
    bool client;
    std::string userList;  // "" for no row
    std::string mode;
    Lines participants;
  };
  // In the first case Bob's row grows to Bob, Carol and Dave and becomes "onetomany". Without a
  // client the row grows likewise, but the list keeps Bob alone. Without invited users a new row
  // is built from usersList.
  const std::vector<Case> cases = {
      {"two invited into a stored one-to-one call",
       std::vector<std::string>{kBob},
       std::vector<std::string>{kCarol, kDave},
       true,
       true,
       kBob + "," + kCarol + "," + kDave,
       "onetomany",
       {kBob, kCarol, kDave}},
      {"invited without a media client",
       std::vector<std::string>{kBob},
       std::vector<std::string>{kCarol},
       true,
       false,
       kBob + "," + kCarol,
       "onetomany",
       {kBob}},
      {"no invited list writes a new outgoing row",
       std::vector<std::string>{kBob, kCarol},
       std::nullopt,
       false,
       true,
       kBob + "," + kCarol,
       "onetomany",
       {kBob}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a client the state is a fresh one that handleAction itself has to put in place.
    auto state = c.client ? serviceCallWithClient([](Fields&) {}) : std::make_shared<GroupCallUtils>();
    state->update([&](Fields& f) {
      f.mRoomId = kRoom;
      f.mCallerJid = kOwnJid;
      f.mCallType = CallType::Audio;
      f.usersList = c.users;
      f.mInvitedUsersList = c.invited;
    });
    if (c.storedRow) storeRow(1000, 0, "OutgoingCall", kBob, "onetoone");
    setParticipants({{kBob, "Connected"}});
    run([&] { service().handleAction(CallAction::ACTION_INVITE_USERS, state); });
    const auto lines = events->take();
    // No case sets a call mode, so the payload says manytomany while the row says onetomany: the
    // two are worked out separately. The payload's users are again those in the participant list.
    const std::string payload =
        c.invited ? "payload INVITEUSERS manytomany audio users=" + kBob + " invited=" + joinText(*c.invited, ",")
                  : "payload CALLING manytomany audio users=" + kBob + " invited=";
    EXPECT_TRUE(before(lines, payload, "action ACTION_INVITE_USERS ")) << payload;
    EXPECT_EQ(row()->userList, c.userList);
    EXPECT_EQ(row()->callMode, c.mode);
    EXPECT_EQ(row()->callType, c.storedRow ? "video" : "audio");  // a stored row keeps its type
    // An invitation widens userList but leaves toUser of a stored row at the first callee; a new
    // row has the same users in both.
    EXPECT_EQ(row()->toUser, c.storedRow ? kBob : c.userList);
    EXPECT_EQ(participantJids(), c.participants);
    if (c.participants.size() > 1) {
      EXPECT_EQ(CallParticipantsUtilities::shared().getCallStatus(kCarol),
                std::optional<std::string>("Trying to Connect"));
    }
    // Used up by the action, so the same people aren't invited again with the next one.
    EXPECT_EQ(state->fields().mInvitedUsersList, std::nullopt);
    // The ringing timer runs.
    advance(30s);
    EXPECT_TRUE(has(events->take(), "seam AudioManager.stopPlayingTone"));
    CallLogManager::removeCallLog(*row());
    // The second case must start without a client, so the one from the first is dropped here and
    // its follow-up work run by the advance.
    service().dropMediaClient();
    advance(1s);
    events->take();
  }
}

// The state has invited users but no usersList, which is not enough for an invitation: no payload,
// no row, no action line.
TEST_F(Service, InviteWithoutUsersAndOtherActionsOnlySetTheState) {
  auto state = std::make_shared<GroupCallUtils>();
  state->update([](Fields& f) {
    f.mRoomId = kRoom;
    f.mInvitedUsersList = std::vector<std::string>{kCarol};
  });
  for (const auto action :
       {CallAction::ACTION_INVITE_USERS, CallAction::ACTION_LOCAL_HANGUP, CallAction::ACTION_REMOTE_BUSY}) {
    SCOPED_TRACE(caseName(action));
    run([&] { service().handleAction(action, state); });
    EXPECT_EQ(callservicestate::current(), state);
    EXPECT_EQ(CallManager::shared().groupCallUtils(), state);
    EXPECT_TRUE(events->take().empty());
    EXPECT_FALSE(row().has_value());
    // Left in place, unlike after an invitation that was carried out, which empties the list.
    EXPECT_EQ(state->fields().mInvitedUsersList, std::optional<std::vector<std::string>>({kCarol}));
  }
  // An action without a call state clears the service's, not CallManager's.
  run([] { service().handleAction(CallAction::ACTION_INVITE_USERS, nullptr); });
  EXPECT_EQ(callservicestate::current(), nullptr);
  EXPECT_EQ(CallManager::shared().groupCallUtils(), state);
}

}  // namespace
