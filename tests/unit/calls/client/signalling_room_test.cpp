// The media-server client's set-up and its signalling-room events: the start in its order, the
// join by socket id (and the rejoin's two messages), the "created" decision table, the "join"
// answer handled once per (re)join with its sequences, "joined" by link, messages, subscription
// failures, the media-server room created, and release.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "calls/state/call_participants_utilities.h"
#include "calls/control/incoming_call_payload.h"
#include "calls/system/realm_call_log.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_utils.h"
#include "unit/calls/client/vevor_fixture.h"

namespace {

using namespace quorvane;
using namespace qortest;
using Lines = std::vector<std::string>;
using json = nlohmann::json;

class Room : public VevorFixture {
 protected:
  // Runs `f` on the main queue and takes the lines it sent out.
  Lines after(const std::function<void()>& f) {
    run(f);
    return events->take();
  }
  static void saveRow(const std::string& roomId, const std::optional<std::string>& users,
                      const std::string& type = "video", const std::string& mode = "onetoone") {
    CallLogManager::saveCallLog(RealmCallLog::makeCallLog(roomId, kOwnJid, kBob, 100, 200, 0, "ios", type,
                                                          "OutgoingCall", mode, users.value_or(""), std::nullopt));
    if (!users) {
      // A row without a user list.
      auto row = RealmCallLog::fetch(roomId);
      ASSERT_TRUE(row);
    }
  }
  static std::set<std::string> usersOf(const std::string& roomId) {
    auto row = RealmCallLog::fetch(roomId);
    std::set<std::string> out;
    if (!row || !row->userList) return out;
    std::string list = *row->userList, piece;
    std::stringstream in(list);
    while (std::getline(in, piece, ',')) out.insert(piece);
    return out;
  }
};

TEST_F(Room, StartOpensTheChannelOrAsksForAHandleAndWaitsWithoutAUrl) {
  auto state = call([](Fields& f) {
    f.mCallDirection = CallDirection::Outgoing;
    f.callUsers = std::vector<std::string>{kBob};
  });
  // No URL and no open socket: nothing goes out, nothing is reported.
  EXPECT_EQ(after([&] { client->initWebRTCClient(state); }), Lines{});
  EXPECT_EQ(client->webRTCQueue, &platform::DispatchQueue::serial("webRTCQueue"));
  EXPECT_EQ(client->factory, engine);
  EXPECT_EQ(channel->delegate, client);
  EXPECT_EQ(signalDelegate, client);
  EXPECT_EQ(CallManager::getCallUsersList(), Lines{kBob});  // the outgoing call's users

  CallManager::shared().setVevorWebSocketUrl("wss://media.example/");
  EXPECT_EQ(after([&] { client->initWebRTCClient(state); }), Lines{"vevor open wss://media.example/"});

  openChannel();
  channel->handleDict->clear();  // a session without a publisher handle yet
  EXPECT_EQ(after([&] { client->initWebRTCClient(state); }), Lines{"vevor attach"});
  // A publisher handle in this session: no second one.
  EXPECT_EQ(after([&] { client->initWebRTCClient(state); }), Lines{});
}

// The servers are pre-connected after a call ends, and the next call may start at any point of
// that connect: the call's start (the pre-connection no longer wanted) and its media client's
// start 300 ms later each fall anywhere between the socket's opening and the session's answer.
// Whatever the order, one publisher handle is attached, on the new session, and one room made.
// Before, the open socket whose session was unanswered had the client attach at once (naming the
// previous call's session, which the server still knows), and a session answered between the two
// starts attached one of its own before the client attached another: two rooms, two calling
// payloads.
TEST_F(Room, ACallStartedAtAnyPointOfThePreconnectionMakesOnePublisherHandleAndOneRoom) {
  enum Step { opens, answers, callStarts, clientStarts };
  const std::vector<std::pair<const char*, std::vector<Step>>> orders = {
      {"socket still opening", {callStarts, clientStarts, opens, answers, answers}},
      {"session unanswered at the client's start", {opens, callStarts, clientStarts, answers, answers}},
      {"session answered between the two starts", {opens, callStarts, answers, clientStarts, answers}},
      {"session answered before the call", {opens, answers, callStarts, clientStarts, answers}},
  };
  for (const auto& [name, steps] : orders) {
    SCOPED_TRACE(name);
    std::vector<json> out;
    channel->setSocketForTesting(WebSocketChannel::TestSocket{
        [](const std::string&) {}, [&](const std::string& text) { out.push_back(json::parse(text)); }, [] {}});
    CallManager::shared().setVevorWebSocketUrl("wss://media.example/");
    auto state = call([](Fields& f) {
      f.mCallDirection = CallDirection::Outgoing;
      f.callUsers = std::vector<std::string>{kBob};
    });
    channel->sessionId = 41;  // the previous call's session, still known to the server
    std::size_t answered = 0;
    std::int64_t nextHandle = 100;
    // Answers each "create" of a session (id 42) and each attach (a new handle) sent since the
    // last time; room creates are only counted.
    const auto answer = [&] {
      for (; answered < out.size(); ++answered) {
        const json request = out[answered];
        const std::string kind = request.value("vevor", "");
        if (kind != "create" && kind != "attach") continue;
        const std::int64_t id = kind == "create" ? 42 : nextHandle++;
        run([&] {
          channel->onSocketMessage(
              json{{"vevor", "success"}, {"transaction", request["transaction"]}, {"data", {{"id", id}}}}.dump());
        });
      }
    };
    // The pre-connection opens the channel; the steps follow in the row's order.
    CallManager::shared().setMakeConnectionsOnly(true);
    run([&] { channel->initWithURL("wss://media.example/", false); });
    for (const Step step : steps) {
      switch (step) {
        case opens: run([&] { channel->onSocketOpened(); }); break;
        case answers: answer(); break;
        case callStarts: CallManager::shared().setMakeConnectionsOnly(false); break;
        case clientStarts: run([&] { client->initWebRTCClient(state); }); break;
      }
    }

    std::vector<std::int64_t> attachSessions;
    int rooms = 0;
    for (const auto& request : out) {
      if (request.value("vevor", "") == "attach") attachSessions.push_back(request.value("session_id", std::int64_t{0}));
      if (request.contains("body") && request["body"].value("request", "") == "create") ++rooms;
    }
    EXPECT_EQ(attachSessions, std::vector<std::int64_t>{42});
    EXPECT_EQ(rooms, 1);
    run([&] {
      client->release();
      channel->closeSocketAndInvalidateTimer();
    });
    events->take();
  }
}

TEST_F(Room, ObserverJoinsByLinkConnectsOrReactsToTheKnownSocketId) {
  CallManager::shared().setOwnSocketId("S1");
  call([](Fields& f) {
    f.mRoomId = "R1";
    f.mCallType = CallType::Audio;
    f.isJoinedViaLink = true;
    f.mLocalUserSocketId = "L1";
  });
  EXPECT_EQ(after([&] { client->initWithSocketObserver(false); }),
            Lines{"signal join room=R1 jid=" + kOwnJid + " audio link"});
  EXPECT_EQ(client->currentSocketId, "L1");
  EXPECT_EQ(CallManager::shared().ownSocketId(), "L1");

  // Without an own JID nothing is joined.
  CallManager::shared().setOwnJID(std::nullopt);
  EXPECT_EQ(after([&] { client->initWithSocketObserver(true); }), Lines{});
  CallManager::shared().setOwnJID(kOwnJid);

  call([](Fields& f) { f.mRoomId = "R2"; });
  CallManager::shared().setOwnSocketId("S1");
  EXPECT_EQ(after([&] { client->initWithSocketObserver(false); }), Lines{});
  EXPECT_EQ(after([&] { client->initWithSocketObserver(true); }),
            Lines{"signal join room=R2 jid=" + kOwnJid + " video call"});
  signalConnected = false;
  EXPECT_EQ(after([&] { client->initWithSocketObserver(true); }), Lines{"signal connect"});
}

TEST_F(Room, ASocketIdDuringARejoinSendsAttendedThenReconnectionSuccess) {
  call([](Fields& f) {
    f.mRoomId = "R1";
    f.mCallType = CallType::Video;
    f.mIsCallConnected = true;
  });
  CallManager::shared().setOwnSocketId("OLD");
  run([&] { client->socketError(); });
  EXPECT_TRUE(client->isSignalServerRejoinedCalled);
  EXPECT_EQ(after([&] { client->socketIdCreated("NEW"); }),
            (Lines{"msg ATTENDED callType=\"video\" from=NEW room=R1",
                   "msg SOCKET_RECONNECT oldSocketId=\"OLD\" newSocketId=\"NEW\" callType=\"video\" from=NEW room=R1",
                   "signal join room=R1 jid=" + kOwnJid + " video call"}));
  EXPECT_EQ(client->currentSocketId, "NEW");
  EXPECT_EQ(CallManager::shared().ownSocketId(), "NEW");

  // As the room control runs it: the new id is stored as the own one before the client hears it;
  // the old one is the id the client joined with.
  run([&] { client->socketError(); });
  CallManager::shared().setOwnSocketId("NEWER");
  const auto lines = after([&] { client->socketIdCreated("NEWER"); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "msg SOCKET_RECONNECT oldSocketId=\"NEW\" newSocketId=\"NEWER\" callType=\"video\" from=NEWER room=R1");

  // No call state: an empty room and "video"; no own JID: nothing at all.
  callservicestate::setCurrent(nullptr);
  run([&] { client->isSignalServerRejoinedCalled = false; });
  EXPECT_EQ(after([&] { client->socketIdCreated("S2"); }), Lines{"signal join room= jid=" + kOwnJid + " video call"});
  CallManager::shared().setOwnJID(std::nullopt);
  EXPECT_EQ(after([&] { client->socketIdCreated("S3"); }), Lines{});
  EXPECT_EQ(client->currentSocketId, "S2");
}

TEST_F(Room, CreatedDecisionTable) {
  struct Case {
    bool hasState;
    std::optional<CallDirection> direction;
    bool connected, rejoin;
    const char* reaction;
  };
  const auto in = CallDirection::Incoming, out = CallDirection::Outgoing;
  const Case cases[] = {
      {false, {}, false, false, "svc created"},      {true, in, false, false, "svc createdForIncoming"},
      {true, in, true, false, "svc createdForIncoming"}, {true, in, true, true, "svc createdForIncoming"},
      {true, out, true, true, "svc createdForIncoming"}, {true, {}, true, true, "svc createdForIncoming"},
      {true, in, false, true, "svc created"},        {true, out, false, false, "svc created"},
      {true, out, false, true, "svc created"},       {true, {}, false, true, "svc created"},
      {true, out, true, false, "svc created"},       {true, {}, true, false, "svc created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reaction) + " state=" + std::to_string(c.hasState) + " connected=" +
                 std::to_string(c.connected) + " rejoin=" + std::to_string(c.rejoin));
    callservicestate::setCurrent(nullptr);
    std::shared_ptr<GroupCallUtils> state;
    if (c.hasState) state = call([&](Fields& f) {
        f.mCallDirection = c.direction;
        f.mIsCallConnected = c.connected;
      });
    client->isSignalServerRejoinedCalled = c.rejoin;
    EXPECT_EQ(after([&] { client->socketRoomCreated({{"roomLink", "https://l/x"}, {"id", "P1"}}); }),
              Lines{c.reaction});
    if (state) {
      const bool created = std::string(c.reaction) == "svc created";
      EXPECT_EQ(state->fields().mRoomLink, created ? std::optional<std::string>("https://l/x") : std::nullopt);
      EXPECT_EQ(state->fields().myId, created ? std::optional<std::string>("P1") : std::nullopt);
    }
  }
}

TEST_F(Room, CreatedAddsTheClientsOwnCallUsersAndIgnoresMistypedValues) {
  auto state = call([](Fields& f) { f.callUsers = std::vector<std::string>{kBob, kCarol}; });
  EXPECT_EQ(after([&] { client->socketRoomCreated({{"roomLink", 5}, {"id", json::array()}}); }), Lines{"svc created"});
  EXPECT_EQ(state->fields().mRoomLink, std::nullopt);
  EXPECT_EQ(CallManager::getCallUsersList(), (Lines{kBob, kCarol}));
}

TEST_F(Room, FirstJoinSendsMutesAddsPeersStartsTheRingingTimerOnce) {
  auto state = call([](Fields& f) {
    f.mRoomId = "R1";
    f.mCallDirection = CallDirection::Outgoing;
  });
  client->currentSocketId = "S1";
  WebRTCTrackManager::shared().isVideoMuted = true;
  const json join = {{"id", "P1"},
                     {"roomLink", "https://l/r1"},
                     {"jid", kOwnJid},
                     {"peers", {{{"jid", kBob}, {"status", "RECEIVED"}, {"isAudioMute", true}}}}};
  client->isJoinAnswerAwaited = true;  // the answer to our own join
  EXPECT_EQ(after([&] { client->socketRoomJoin(join); }),
            (Lines{"msg AUDIO_MUTE isMute=false from=S1 room=R1", "msg VIDEO_MUTE isMute=true from=S1 room=R1",
                   "svc created"}));
  EXPECT_EQ(state->fields().myId, "P1");
  EXPECT_EQ(state->fields().mRoomLink, "https://l/r1");
  EXPECT_EQ(CallManager::getCallUsersList(), Lines{kBob});
  const auto list = CallParticipantsUtilities::shared().callParticipantsArray().value_or(
      std::vector<CallParticipantsStatus>{});
  const auto own = std::find_if(list.begin(), list.end(), [](const auto& p) { return p.remoteUserJId == kOwnJid; });
  ASSERT_NE(own, list.end());
  EXPECT_EQ(own->isRemoteVideoMuted, true);
  EXPECT_EQ(own->isRemoteAudioMuted, false);

  // A second answer is ignored until a socket id re-arms it (outgoing call).
  EXPECT_EQ(after([&] { client->socketRoomJoin(join); }), Lines{});
  advance(std::chrono::seconds(30));
  // The ring-out ends the outgoing call once: the tone, the ENDED message, the upload, the teardown.
  EXPECT_EQ(events->take(), (Lines{"seam AudioManager.stopPlayingTone", "seam AudioManager.audioManagerDelegate",
                                   "msg ENDED callType=\"\" from= room=R1", "seam CallLogManager.syncCallLogs",
                                   "seam WebRtcCallService.destroyResourcesKeepRoom(false)"}));
  run([&] { client->socketIdCreated("S2"); });
  events->take();
  EXPECT_EQ(after([&] { client->socketRoomJoin(join); }).size(), 3u);
}

TEST_F(Room, JoinAfterASocketErrorMergesTheCallLogAndReplaysRemoteMutesWithoutRinging) {
  auto state = call([](Fields& f) {
    f.mRoomId = "R1";
    f.mCallType = CallType::Audio;
    f.mCallDirection = CallDirection::Incoming;
    f.mIsCallConnected = true;
  });
  CallManager::shared().setGroupId(std::string("G1"));
  saveRow("R1", kBob + "," + kBob);
  client->currentSocketId = "S1";
  client->isJoinAnswerAwaited = true;
  run([&] { client->socketRoomJoin({{"jid", kOwnJid}}); });  // the first join
  advance(std::chrono::seconds(31));
  events->take();
  EXPECT_EQ(after([&] { client->socketRoomJoin({{"jid", kOwnJid}}); }), Lines{});  // handled already

  run([&] { client->socketError(); });
  client->isJoinAnswerAwaited = true;  // the join under the new socket id went out
  const json rejoin = {{"jid", kOwnJid},
                       {"peers",
                        {{{"jid", kBob}, {"status", "ATTENDED"}, {"isAudioMute", true}},
                         {{"jid", kCarol}, {"status", "ATTENDED"}, {"isVideoMute", true}}}}};
  EXPECT_EQ(after([&] { client->socketRoomJoin(rejoin); }),
            (Lines{"msg AUDIO_MUTE isMute=false from=S1 room=R1", "msg VIDEO_MUTE isMute=false from=S1 room=R1",
                   // the participant list reports the changed statuses while the call is
                   // connected (the own record's is the same as at the first join)
                   "status CONNECTED " + kBob, "status CONNECTED " + kCarol,
                   "mute ACTION_REMOTE_AUDIO_MUTE " + kBob, "mute ACTION_REMOTE_VIDEO_UN_MUTE " + kBob,
                   "mute ACTION_REMOTE_AUDIO_UN_MUTE " + kCarol, "mute ACTION_REMOTE_VIDEO_MUTE " + kCarol}));
  // The call goes on: the service is not told of a room to start the call in (an incoming call
  // would be reported to the call screen again, an outgoing one placed again).
  EXPECT_FALSE(client->isSignalServerRejoinedCalled);
  EXPECT_EQ(usersOf("R1"), (std::set<std::string>{kBob, kCarol}));
  auto row = RealmCallLog::fetch("R1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->callType, "audio");
  EXPECT_EQ(row->callMode, "onetoone");
  EXPECT_EQ(row->endTime, 0);
  advance(std::chrono::seconds(31));
  EXPECT_EQ(events->take(), Lines{});  // no ringing timer after a rejoin
  (void)state;
}

TEST_F(Room, JoinWhileAnotherCallsRoomIsRecordedEndsThatCallAsBusyAndNothingElse) {
  call([](Fields& f) { f.mRoomId = "R1"; });
  struct Case {
    bool row;
    std::string type;
    Lines expected;
  };
  // The busy end answers ENGAGED to the refused room and ends its row (made with the current call's
  // type when the refused call had none), so the missed-call notice follows in every case.
  const Case cases[] = {
      {true, "audio", {}},
      {true, "video", {}},
      {false, "video", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string other = "OTHER" + std::to_string(++n);
    if (c.row) saveRow(other, kCarol, c.type);
    CallManager::shared().setTempRoomId(other);
    CallManager::shared().setTempIsGroupCall(true);
    client->didReceivedSocketResponse = false;
    client->isJoinAnswerAwaited = true;
    EXPECT_EQ(after([&] { client->socketRoomJoin({{"jid", kOwnJid}, {"peers", {{{"jid", kBob}}}}}); }),
              (Lines{"seam CallManager.endCallAsBusy", "msg ENGAGED callType=\"\" from= room=" + other,
                     "seam CallManager.showLocalNotification( " + c.type + ")"}));
    EXPECT_EQ(CallManager::shared().tempRoomId(), std::nullopt);
    EXPECT_FALSE(CallManager::shared().tempIsGroupCall());
    EXPECT_EQ(CallManager::getCallUsersList(), Lines{});
  }
}

// A "join" is the answer to this device's own createAndJoinRoom: one that comes while none is
// awaited (here after the room's "created", the call connected) is dropped. Acted on, it would add
// the user it names, restart the ringing timer and have the host send that user the call.
TEST_F(Room, UnsolicitedJoinDuringAConnectedCallIsDroppedAndLogged) {
  auto state = call([](Fields& f) {
    f.mRoomId = "R1";
    f.mCallDirection = CallDirection::Outgoing;
  });
  EXPECT_EQ(after([&] { client->socketIdCreated("S1"); }), Lines{"signal join room=R1 jid=" + kOwnJid + " video call"});
  EXPECT_EQ(after([&] { client->socketRoomCreated({{"roomLink", "https://l/r1"}, {"id", "P1"}}); }),
            Lines{"svc created"});
  state->update([](Fields& f) { f.mIsCallConnected = true; });
  const auto before = CallManager::getCallUsersList();
  const json forged = {{"jid", kOwnJid}, {"peers", {{{"jid", kCarol}, {"status", "RECEIVED"}}}}};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(after([&] { client->socketRoomJoin(forged); }), Lines{});
  EXPECT_EQ(CallManager::getCallUsersList(), before);
  EXPECT_FALSE(client->didReceivedSocketResponse);
  advance(std::chrono::seconds(31));
  EXPECT_EQ(events->take(), Lines{});  // no ringing timer was started
  // The next join of our own is answered and handled as ever.
  run([&] { client->socketIdCreated("S2"); });
  events->take();
  EXPECT_FALSE(after([&] { client->socketRoomJoin(forged); }).empty());
  EXPECT_EQ(CallManager::getCallUsersList(), Lines{kCarol});
  CallManager::invalidateRingingTimer();
}

// A room holds at most 8 publishers: a longer peer list in a "join" is cut to that many.
TEST_F(Room, JoinNamingMorePeersThanTheRoomHoldsIsCut) {
  call([](Fields& f) { f.mRoomId = "R1"; });
  json peers = json::array();
  Lines named;
  for (int i = 0; i < 40; ++i) {
    named.push_back("user" + std::to_string(i) + "@chat.example");
    peers.push_back({{"jid", named.back()}, {"status", "RECEIVED"}});
  }
  client->isJoinAnswerAwaited = true;
  run([&] { client->socketRoomJoin({{"jid", kOwnJid}, {"peers", peers}}); });
  events->take();
  EXPECT_EQ(CallManager::getCallUsersList(), (Lines{named.begin(), named.begin() + 8}));
  CallManager::invalidateRingingTimer();
}

// Two calls refused during a call, the second before the first one's join was answered: each
// refused caller hears "ENGAGED", one after the other; the current call's caller, users and group
// stay as they were.
TEST_F(Room, CallsRefusedWithinOneJoinRoundTripAreEachAnsweredEngaged) {
  call([](Fields& f) {
    f.mRoomId = "R1";
    f.isOnGoingVideoCall = true;
    f.mCallDirection = CallDirection::Incoming;
  });
  auto& m = CallManager::shared();
  m.setGroupId(std::string("team"));
  m.setIncomingCallJid(kBob);
  CallManager::setIncomingUserJidArr({kBob});
  const auto calling = [](const std::string& room, const std::string& caller) {
    return json{{"call_status", "CALLING"}, {"room_id", room}, {"call_mode", "onetoone"},
                {"call_type", "audio"},     {"Jid", caller},   {"group_id", "other"}};
  };
  const auto joinN2 = after([&] { incomingcall::handleIncomingCallPayload(calling("N2", kCarol), std::make_shared<GroupCallUtils>()); });
  EXPECT_NE(std::find(joinN2.begin(), joinN2.end(), "seam SignalServerManager.createAndJoinRoom(N2 " + kOwnJid + " video call)"), joinN2.end())
      << ::testing::PrintToString(joinN2);
  // The second comes before N2's join is answered: it waits its turn.
  const auto waiting = after([&] { incomingcall::handleIncomingCallPayload(calling("N3", "dave@chat.example"), std::make_shared<GroupCallUtils>()); });
  for (const auto& line : waiting) EXPECT_EQ(line.find("createAndJoinRoom"), std::string::npos) << line;
  EXPECT_EQ(m.tempRoomId(), "N2");
  // A second delivery of the waiting call is dropped.
  EXPECT_EQ(after([&] { incomingcall::handleIncomingCallPayload(calling("N3", "dave@chat.example"), std::make_shared<GroupCallUtils>()); }), Lines{});

  for (const std::string room : {"N2", "N3"}) {
    SCOPED_TRACE(room);
    client->didReceivedSocketResponse = false;  // as the busy join leaves it
    client->isJoinAnswerAwaited = true;
    const auto lines = after([&] { client->socketRoomJoin({{"jid", kOwnJid}}); });
    ASSERT_GE(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "msg ENGAGED callType=\"\" from= room=" + room);
    const bool next = std::find(lines.begin(), lines.end(),
                                "seam SignalServerManager.createAndJoinRoom(N3 " + kOwnJid + " video call)") != lines.end();
    EXPECT_EQ(next, room == "N2") << ::testing::PrintToString(lines);
    EXPECT_GT(RealmCallLog::fetch(room)->endTime, 0);
  }
  EXPECT_EQ(m.tempRoomId(), std::nullopt);
  // The current call's record is untouched.
  EXPECT_EQ(m.groupId(), "team");
  EXPECT_EQ(m.incomingCallJid(), kBob);
  EXPECT_EQ(CallManager::incomingUserJidArr(), Lines{kBob});
  CallManager::setIncomingUserJidArr({});
}

// The refused caller hung up before the busy join reached the server: the room was made anew for
// this device ("created"). That answers the busy join (ENGAGED, which also leaves the room); the
// incoming call going on is not ended, as a "created" for its own room would end it.
TEST_F(Room, BusyJoinAnsweredWithCreatedAnswersTheRefusedCallAndKeepsTheCurrentOne) {
  auto state = call([](Fields& f) {
    f.mRoomId = "R1";
    f.isOnGoingAudioCall = true;
    f.mCallDirection = CallDirection::Incoming;
    f.mIsCallConnected = true;
  });
  saveRow("N4", kCarol, "audio");
  CallManager::shared().setTempRoomId(std::string("N4"));
  client->isJoinAnswerAwaited = true;
  EXPECT_EQ(after([&] { client->socketRoomCreated({{"room", "N4"}, {"id", "P9"}, {"roomLink", "https://l/n4"}}); }),
            (Lines{"seam CallManager.endCallAsBusy", "msg ENGAGED callType=\"\" from= room=N4",
                   "seam CallManager.showLocalNotification( audio)"}));
  EXPECT_EQ(CallManager::shared().tempRoomId(), std::nullopt);
  EXPECT_EQ(state->fields().mRoomLink, std::nullopt);
  EXPECT_TRUE(state->fields().mIsCallConnected);
}

TEST_F(Room, JoinByLinkAnswersTheCallAndCompletesTheWaitingRequest) {
  struct Case {
    std::optional<std::string> waiting, ours;
    const char* completion;
  };
  const Case cases[] = {
      {"https://l/a", "https://l/a", "seam LinkManager.completionHandler(true)"},
      {std::nullopt, std::nullopt, "seam LinkManager.completionHandler(true)"},
      {"https://l/a", "https://l/b", "seam LinkManager.completionHandler(false Another Call attended ErrorCode : 403)"},
      {"https://l/a", std::nullopt, "seam LinkManager.completionHandler(false Another Call attended ErrorCode : 403)"},
      {std::nullopt, "https://l/b", "seam LinkManager.completionHandler(false Another Call attended ErrorCode : 403)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.completion);
    call([&](Fields& f) {
      f.mRoomId = "R1";
      f.isJoinedViaLink = true;
      f.mRoomLink = c.ours;
    });
    linkRoomLink = c.waiting;
    client->didReceivedSocketResponse = false;
    client->isJoinAnswerAwaited = true;
    const auto lines = after([&] { client->socketRoomJoin({{"jid", kOwnJid}}); });
    ASSERT_GE(lines.size(), 3u);
    // Call control answers the call (its own steps follow), then the waiting request completes.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "seam CallManager.callDidAnswered"), lines.end());
    EXPECT_EQ((Lines{lines.end() - 2, lines.end()}), (Lines{c.completion, "seam LinkManager.resetData"}));
    CallManager::invalidateRingingTimer();
  }
}

TEST_F(Room, JoinedByLinkReportsTheUserTurnsAudioToVideoAndLogsOneToMany) {
  struct Case {
    std::optional<CallType> before;
    std::optional<bool> videoMute;
    CallType after;
  };
  const Case cases[] = {{CallType::Audio, true, CallType::Audio},
                        {CallType::Audio, std::nullopt, CallType::Video},  // joins with the flag false
                        {CallType::Audio, false, CallType::Video},
                        {CallType::Video, true, CallType::Video},
                        {std::nullopt, true, CallType::Video}};
  for (const auto& c : cases) {
    auto state = call([&](Fields& f) {
      f.mRoomId = "R1";
      f.mCallType = c.before;
    });
    saveRow("R1", kBob);
    json joined = {{"jid", kCarol}, {"joinMode", "link"}};
    if (c.videoMute) joined["isVideoMute"] = *c.videoMute;
    EXPECT_EQ(after([&] { client->socketRoomJoined(joined); }), Lines{"status USER_JOINED " + kCarol});
    EXPECT_EQ(state->fields().mCallType, c.after);
    EXPECT_EQ(usersOf("R1"), (std::set<std::string>{kBob, kCarol}));
    EXPECT_EQ(RealmCallLog::fetch("R1")->callMode, "onetomany");
  }
  // Joined for a call: the participant only. Without a jid: nothing.
  EXPECT_EQ(after([&] { client->socketRoomJoined({{"jid", "dave@chat.example"}}); }), Lines{});
  EXPECT_EQ(after([&] { client->socketRoomJoined({{"joinMode", "link"}}); }), Lines{});
  EXPECT_EQ(CallManager::getCallUsersList(), (Lines{kCarol, "dave@chat.example"}));
}

TEST_F(Room, MessagesReachTheServiceAndOnlyAFullSubscriptionFailureEndsTheCall) {
  EXPECT_EQ(after([&] {
              client->socketMessageReceived({{"from", "S9"}, {"type", "ATTENDED"}, {"payload", {{"a", 1}}}, {"room", "R1"}});
              client->socketMessageReceived({{"from", 4}, {"payload", "text"}});
            }),
            (Lines{"svc message S9 ATTENDED {\"a\":1} R1", "svc message   {} "}));
  EXPECT_EQ(after([&] {
              client->subscribedToRoom(true, {{"reason", "r"}, {"message", "m"}});
              client->subscribedToRoom(false, {{"reason", "r"}});
              client->subscribedToRoom(false, {{"message", "m"}});
              client->subscribedToRoom(false, {{"reason", 1}, {"message", "m"}});
            }),
            Lines{});
  EXPECT_EQ(after([&] { client->subscribedToRoom(false, {{"reason", "r"}, {"message", "m"}}); }),
            (Lines{"status DISCONNECTED ", "seam CallManager.disconnectCall", "seam AudioManager.audioManagerDelegate",
                   "seam WebRtcCallService.destroyResourcesKeepRoom(false)"}));
}

TEST_F(Room, MediaRoomCreatedStoresTheRoomEnablesTracksAndJoinsTheSignallingRoom) {
  auto state = call([](Fields& f) { f.mCallType = CallType::Video; });
  auto& tracks = WebRTCTrackManager::shared();
  tracks.isVideoMuted = true;
  tracks.isAudioMuted = true;
  CallManager::shared().setOwnSocketId("S1");
  EXPECT_EQ(after([&] { client->onRoomCreated("ROOM9"); }),
            Lines{"signal join room=ROOM9 jid=" + kOwnJid + " video call"});
  EXPECT_EQ(CallDefaults::roomId(), "ROOM9");
  EXPECT_EQ(state->fields().mRoomId, "ROOM9");
  EXPECT_FALSE(tracks.isVideoMuted);
  EXPECT_FALSE(tracks.isAudioMuted);
  EXPECT_TRUE(localVideo->enabled);
  EXPECT_TRUE(localAudio->enabled);

  // An audio call leaves the video muted; a rejoining channel or no socket connects instead.
  call([](Fields& f) { f.mCallType = CallType::Audio; });
  tracks.isVideoMuted = true;
  localVideo->enabled = false;
  channel->isRejoinCalled = true;
  EXPECT_EQ(after([&] { client->onRoomCreated("ROOM9"); }), Lines{"signal connect"});
  EXPECT_TRUE(tracks.isVideoMuted);
  EXPECT_FALSE(localVideo->enabled);
  channel->isRejoinCalled = false;
  signalConnected = false;
  EXPECT_EQ(after([&] { client->onRoomCreated("ROOM9"); }), Lines{"signal connect"});
  CallDefaults::setRoomId("");
}

TEST_F(Room, ReleaseClosesEverythingAndDisconnectsTheCallServers) {
  openChannel({{21, kBob}});
  auto state = call([](Fields& f) { f.mCallType = CallType::Video; });
  start(state);
  publish();
  serverOffer(21, kBob);
  state->update([](Fields& f) { f.mIsCallConnected = true; });  // a failure then arms the timer
  auto publisher = connectionOf(kPublisher);
  auto bob = connectionOf(21);
  ASSERT_TRUE(publisher && bob);
  run([&] { client->onIceFailed(client->peerConnectionDict["11"]); });
  auto timer = client->reconnectionTimer;
  ASSERT_TRUE(timer);
  client->isSignalServerRejoinedCalled = true;
  run([&] { client->release(); });
  EXPECT_TRUE(publisher->closed);
  EXPECT_TRUE(bob->closed);
  EXPECT_FALSE(client->publisherPeerConnection);
  EXPECT_TRUE(client->peerConnectionDict.empty());
  EXPECT_FALSE(client->factory);
  EXPECT_FALSE(client->reconnectionTimer);
  EXPECT_FALSE(timer->isValid());
  EXPECT_FALSE(client->isSignalServerRejoinedCalled);
  EXPECT_EQ(client->webRTCQueue, nullptr);
  advance(std::chrono::seconds(50));
  for (const auto& line : events->take()) EXPECT_EQ(line.find("destroyResources"), std::string::npos) << line;
}

}  // namespace
