// The media-server client's peer connections: one per handle with its configuration, the
// publisher's tracks and offer, renegotiation, the answers to subscriber offers (reuse, one live
// connection per display), failed negotiation steps, trickle, remote streams and the connected
// call, feeds leaving.
#include <gtest/gtest.h>

#include "calls/state/call_participants_utilities.h"
#include "unit/calls/client/vevor_fixture.h"

namespace {

using namespace quorvane;
using namespace qortest;
using Lines = std::vector<std::string>;
using json = nlohmann::json;

// A remote stream with a fixed id and no audio tracks. Its video list alone varies, so a video
// report seen after a stream arrives comes from the tracks the test put in.
struct Stream : RtcMediaStream {
  std::string streamId() const override { return "S"; }
  std::vector<std::shared_ptr<RtcAudioTrack>> audioTracks() const override { return {}; }
  std::vector<std::shared_ptr<RtcVideoTrack>> videoTracks() const override { return videos; }
  std::vector<std::shared_ptr<RtcVideoTrack>> videos;
};

class Peers : public VevorFixture {
 protected:
  // Bob gets two subscriber handles and Carol one: a test can bring a second connection for the
  // same user (21, then 22) and use 31 to see that another user's connection is left alone.
  void SetUp() override {
    VevorFixture::SetUp();
    openChannel({{21, kBob}, {22, kBob}, {31, kCarol}});
  }
  // The returned state is the one the client was started with, so a test can read back what the
  // client writes to it, such as mIsCallConnected. "R1" is the room that shows up in the "vevor
  // start" lines.
  std::shared_ptr<GroupCallUtils> startCall(CallType type, CallDirection direction = CallDirection::Outgoing) {
    auto state = call([&](Fields& f) {
      f.mRoomId = "R1";
      f.mCallType = type;
      f.mCallDirection = direction;
    });
    start(state);
    return state;
  }
  // Plays the engine's callback through the connection's own observer, then drains the main loop
  // so that work posted there is done before the test takes the event lines.
  void addStream(std::int64_t handleId, std::vector<std::shared_ptr<RtcVideoTrack>> videos = {}) {
    auto stream = std::make_shared<Stream>();
    stream->videos = std::move(videos);
    auto pc = connectionOf(handleId);
    // A failed ASSERT returns from this helper only; the calling test runs on and fails at its
    // next expectation.
    ASSERT_TRUE(pc);
    pc->observer->onAddStream(stream);
    platform::MainLoop::runUntilIdle();
  }
  // The handle's connection reports its ICE connected (the engine: its media path is up).
  void pathUp(std::int64_t handleId) {
    auto pc = connectionOf(handleId);
    ASSERT_TRUE(pc);
    pc->ice(RtcIceConnectionState::connected);
    platform::MainLoop::runUntilIdle();
  }
};

TEST_F(Peers, EveryConnectionIsRelayOnlyWithEveryConfiguredServerAndTheOptionalConstraints) {
  const std::vector<RtcIceServer> servers = {{{"stun:s.example:3478"}, "", ""},
                                             {{"turn:t1.example:3478"}, "u1", "p1"},
                                             {{"turns:t2.example:5349"}, "u2", "p2"}};
  CallManager::shared().setIceServerList(servers);
  startCall(CallType::Video);
  serverOffer(21, kBob);
  auto pc = connectionOf(21);
  ASSERT_TRUE(pc);
  // With the relay policy ICE uses TURN-relayed candidates only, yet the STUN entry is passed on
  // too: three servers in, three out, in the given order with their own credentials.
  EXPECT_EQ(pc->configuration.iceTransportPolicy, RtcIceTransportPolicy::relay);
  ASSERT_EQ(pc->configuration.iceServers.size(), 3u);
  EXPECT_EQ(pc->configuration.iceServers[1].urls, std::vector<std::string>{"turn:t1.example:3478"});
  EXPECT_EQ(pc->configuration.iceServers[2].username, "u2");
  EXPECT_TRUE(pc->constraints.mandatory.empty());
  // The whole map is compared, so a constraint added to the client fails here just like one
  // changed or removed.
  EXPECT_EQ(pc->constraints.optional,
            (std::map<std::string, std::string>{{"DtlsSrtpKeyAgreement", "true"},
                                                {"googAutoGainControl", "false"},
                                                {"googEchoCancellation", "true"},
                                                {"googHighpassFilter", "false"},
                                                {"googNoiseSuppression", "true"}}));
  // No capture controller: the answer asks for no video.
  EXPECT_EQ(pc->askedToReceiveVideo, "false");
  // No configured server: none given.
  CallManager::shared().setIceServerList(std::nullopt);
  // The list was cleared while the call was running, so an empty list on Carol's connection shows
  // that the servers are read when a connection is made, not kept from the call's start.
  serverOffer(31, kCarol);
  EXPECT_TRUE(connectionOf(31)->configuration.iceServers.empty());
}

TEST_F(Peers, PublisherTracksFollowTheCallTypeAndTheLocalVideoFlag) {
  struct Case {
    CallType type;
    bool videoMuted;
    Lines tracks;
    bool reportsLocalVideo;
  };
  // The video track is left out in one case: an audio call with the video muted. A muted video
  // call still sends it, and so does an audio call whose video is unmuted.
  const Case cases[] = {{CallType::Video, true, {"video ARDAMSv0", "audio ARDAMSa0"}, true},
                        {CallType::Audio, false, {"video ARDAMSv0", "audio ARDAMSa0"}, true},
                        {CallType::Audio, true, {"audio ARDAMSa0"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(toRaw(c.type) + (c.videoMuted ? " muted" : " unmuted"));
    startCall(c.type);
    CallParticipantsUtilities::shared().addParticipant(kOwnJid);
    WebRTCTrackManager::shared().isVideoMuted = c.videoMuted;
    run([&] { client->onPublisherJoined(kPublisher); });
    auto pc = connectionOf(kPublisher);
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->sent, c.tracks);
    const auto lines = events->take();
    // Searched for instead of comparing the whole list, because the join sends other lines as
    // well, the configure message among them.
    const bool reported = std::find(lines.begin(), lines.end(), "local video " + kOwnJid + " ARDAMSv0") != lines.end();
    EXPECT_EQ(reported, c.reportsLocalVideo);
    // Despite its name, getRemoteVideoTrack also holds the local track, filed under the own JID.
    // It must be set in exactly the rows where the local video was reported.
    EXPECT_EQ(CallParticipantsUtilities::shared().getRemoteVideoTrack(kOwnJid) != nullptr, c.reportsLocalVideo);
    // The rows share one client, one publisher handle and the participant singleton. Both are
    // emptied here so that the next row's join starts without a connection or a track from this
    // one.
    run([&] { client->clearPeerConnectionDictionary(); });
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
  }
}

TEST_F(Peers, PublisherOffersConfiguresAndRenegotiatesOnTheSameConnection) {
  startCall(CallType::Video);
  run([&] { client->onPublisherJoined(kPublisher); });
  auto pc = connectionOf(kPublisher);
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->local->type, RtcSdpType::offer);
  auto lines = events->take();
  ASSERT_FALSE(lines.empty());
  // The configure message comes last because it needs the offer set as the local description
  // first; when that step fails, no configure goes out, as the next test shows.
  EXPECT_EQ(lines.back(), "vevor configure 11 video=true offer");
  EXPECT_EQ(client->publisherPeerConnection, pc);

  run([&] { client->onPublisherRemoteJsep(kPublisher, {{"type", "answer"}, {"sdp", "v=0 answer"}}); });
  EXPECT_EQ(pc->remote->sdp, "v=0 answer");

  // Renegotiation: the same connection, video false only while the local video is muted.
  WebRTCTrackManager::shared().isVideoMuted = true;
  run([&] { client->renegotiatePublisher(); });
  EXPECT_EQ(events->take(), Lines{"vevor configure 11 video=false offer"});
  WebRTCTrackManager::shared().isVideoMuted = false;
  // A direct offer reads the mute flag at the moment it is made, as renegotiatePublisher does:
  // muted gave video=false above, unmuted gives video=true again.
  run([&] { client->offerPeerConnection(kPublisher, true); });
  EXPECT_EQ(events->take(), Lines{"vevor configure 11 video=true offer"});
  EXPECT_EQ(engine->connections.size(), 1u);
  // One offer from the join, one from renegotiatePublisher and one from offerPeerConnection, all
  // on the single connection.
  EXPECT_EQ(pc->offers, 3);

  // A join while the channel rejoins starts from no connection.
  channel->isRejoinCalled = true;
  run([&] { client->onPublisherJoined(kPublisher); });
  channel->isRejoinCalled = false;
  EXPECT_TRUE(pc->closed);
  // The engine's list keeps closed connections too, so 2 means the closed publisher plus its
  // replacement.
  EXPECT_EQ(engine->connections.size(), 2u);
}

TEST_F(Peers, FailedPublisherStepsEndTheCallsMediaAndSendNothing) {
  struct Case {
    // The four slots, in order: creating an offer, creating an answer, setting the local
    // description, setting the remote one. A text in a slot makes that step fail.
    EngineScript script;
    json answer;
    const char* what;
  };
  const json good = {{"type", "answer"}, {"sdp", "v=0"}};
  const Case cases[] = {{{"no offer", "", "", ""}, good, "offer"},
                        {{"", "", "bad local", ""}, good, "local"},
                        {{"", "", "", "bad remote"}, good, "remote"},
                        {{}, json{{"type", "answer"}}, "unreadable answer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startCall(CallType::Video);
    *engine->script = c.script;
    run([&] { client->onPublisherJoined(kPublisher); });
    run([&] { client->onPublisherRemoteJsep(kPublisher, c.answer); });
    const auto lines = events->take();
    const bool configured = std::find(lines.begin(), lines.end(), "vevor configure 11 video=true offer") != lines.end();
    // The comparison takes the full line, so a "destroyResourcesKeepRoom(false)", which a leaving
    // last feed causes, would not count as this end.
    const bool ended = std::find(lines.begin(), lines.end(), "seam WebRtcCallService.destroyResources") != lines.end();
    EXPECT_TRUE(ended);
    // The first two rows fail before the offer can be sent. In the other two the offer is already
    // out and the server's answer is what fails, so the configure line is expected together with
    // the end of the media.
    EXPECT_EQ(configured, std::string(c.what) == "remote" || std::string(c.what) == "unreadable answer");
    run([&] { client->clearPeerConnectionDictionary(); });
  }
  // Without a factory nothing is made and nothing is sent.
  *engine->script = {};
  client->factory = nullptr;
  run([&] { client->onPublisherJoined(kPublisher); });
  EXPECT_EQ(events->take(), Lines{});
  // Without a factory a record is still kept under the handle, with no connection in it. Code that
  // finds an entry in the dictionary must therefore check its connection as well.
  EXPECT_EQ(client->peerConnectionDict.count("11"), 1u);
  EXPECT_FALSE(client->peerConnectionDict["11"]->connection);
}

TEST_F(Peers, SubscriberOfferIsAnsweredAndAReofferReusesTheConnectionAndReportsItsVideo) {
  startCall(CallType::Video);
  serverOffer(21, kBob);
  auto pc = connectionOf(21);
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->remote->sdp, "v=0 server");
  EXPECT_EQ(pc->local->type, RtcSdpType::answer);
  EXPECT_EQ(events->take(), Lines{"vevor start 21 room=\"R1\" answer"});
  EXPECT_FALSE(client->peerConnectionDict["21"]->isPublisher);

  auto remoteVideo = std::make_shared<FakeVideoTrack>("bob-video");
  auto transceiver = std::make_shared<FakeTransceiver>();
  transceiver->video = remoteVideo;
  auto audioOnly = std::make_shared<FakeTransceiver>();
  audioOnly->kind = RtcMediaType::audio;
  // The audio transceiver stands first, so taking just the first receiver would find no video; the
  // client has to look on to the second.
  pc->receivers = {audioOnly, transceiver};
  serverOffer(21, kBob);
  EXPECT_EQ(connectionOf(21), pc);
  EXPECT_EQ(engine->connections.size(), 1u);
  // No stream event was played here: the video line comes from the receivers of the reused
  // connection and follows the answer. The first offer reported none because there were no
  // receivers yet.
  EXPECT_EQ(events->take(), (Lines{"vevor start 21 room=\"R1\" answer", "svc video " + kBob + " bob-video"}));
  EXPECT_EQ(client->peerConnectionDict["21"]->videoTrack, remoteVideo);
}

TEST_F(Peers, ASecondHandleForADisplayReplacesTheFirstConnection) {
  startCall(CallType::Video);
  serverOffer(21, kBob);
  serverOffer(31, kCarol);
  auto first = connectionOf(21);
  // Same user, new handle: Bob's connection on 21 is closed and its record dropped, which keeps
  // his count at 1 instead of 2. Carol's connection is not touched.
  serverOffer(22, kBob);
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(client->peerConnectionDict.count("21"), 0u);
  EXPECT_TRUE(connectionOf(22));
  EXPECT_FALSE(connectionOf(31)->closed);
  EXPECT_EQ(client->getVevorConnectionCount(kBob), 1);
  EXPECT_EQ(client->getVevorConnectionCount(kCarol), 1);
  EXPECT_EQ(client->getVevorConnectionCount("nobody"), 0);
}

TEST_F(Peers, FailedSubscriberStepsCloseOnlyThatConnection) {
  struct Case {
    EngineScript script;
    json offer;
    const char* what;
  };
  const json good = {{"type", "offer"}, {"sdp", "v=0"}};
  // A subscriber runs the steps the other way round from the publisher: remote description,
  // answer, local description. The last row is a readable description that is refused for its type
  // alone.
  const Case cases[] = {{{"", "", "", "bad remote"}, good, "remote"},
                        {{"", "no answer", "", ""}, good, "answer"},
                        {{"", "", "bad local", ""}, good, "local"},
                        {{}, json{{"sdp", "v=0"}}, "unreadable"},
                        {{}, json{{"type", "answer"}, {"sdp", "v=0"}}, "not an offer"}};
  startCall(CallType::Video);
  serverOffer(31, kCarol);
  events->take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *engine->script = c.script;
    run([&] { client->subscriberHandleRemoteJsep(21, c.offer, kBob); });
    EXPECT_EQ(events->take(), Lines{});
    // Unlike a failed publisher step, this sends no event and leaves the call's media up. The
    // record is dropped, so the next row can use handle 21 afresh.
    EXPECT_EQ(client->peerConnectionDict.count("21"), 0u);
    EXPECT_TRUE(engine->connections.back()->closed);
    EXPECT_FALSE(connectionOf(31)->closed);  // the call goes on
  }
  *engine->script = {};
  client->factory = nullptr;
  serverOffer(22, kBob);
  EXPECT_EQ(events->take(), Lines{});
}

TEST_F(Peers, CandidatesGoOutForTheirOwnHandleOnly) {
  startCall(CallType::Video);
  serverOffer(21, kBob);
  events->take();
  connectionOf(21)->observer->onIceCandidate({"candidate:1 1 udp 1 10.0.0.1 5000 typ relay", "0", 0});
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(events->take(), Lines{"vevor trickle 21 candidate:1 1 udp 1 10.0.0.1 5000 typ relay"});
  // A wrapper the client no longer keeps.
  auto old = connectionOf(21);
  // This offer replaces Bob's connection on 21, but `old` still refers to it, so a late candidate
  // can be played through its observer. It must not go out under either handle.
  serverOffer(22, kBob);
  events->take();
  old->observer->onIceCandidate({"candidate:2", "0", 0});
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(events->take(), Lines{});
}

// A participant, and the call, is connected when their media path is: their stream known (the
// remote description) and their connection's path up (ICE connected), in either order. The stream
// alone (the signalling answered, no packet through the relay) connects nothing.
TEST_F(Peers, TheFirstRemoteMediaPathConnectsTheCallAndTellsTheSystemOnlyForOutgoingCalls) {
  for (auto direction : {CallDirection::Outgoing, CallDirection::Incoming}) {
    SCOPED_TRACE(direction == CallDirection::Outgoing ? "outgoing" : "incoming");
    auto state = startCall(CallType::Video, direction);
    CallParticipantsUtilities::shared().addCallUsers({kBob});
    serverOffer(21, kBob);
    events->take();
    auto bobVideo = std::make_shared<FakeVideoTrack>("bob-video");
    addStream(21, {bobVideo});
    EXPECT_EQ(events->take(), Lines{"svc video " + kBob + " bob-video"});
    EXPECT_FALSE(state->fields().mIsCallConnected);
    EXPECT_NE(CallManager::getCallStatus(kBob), CALLSTATUS::CONNECTED);
    pathUp(21);
    Lines expected = {"svc connected " + kBob};
    // For an outgoing call the system hears of the connection before the service does, hence the
    // insertion at the front.
    if (direction == CallDirection::Outgoing) expected.insert(expected.begin(), "seam CallKitManager.reportOutgoingCallConnected");
    EXPECT_EQ(events->take(), expected);
    EXPECT_TRUE(state->fields().mIsCallConnected);
    EXPECT_EQ(CallManager::getCallStatus(kBob), CALLSTATUS::CONNECTED);
    // The next participant's path first, then the stream: connected already, so the system is
    // not told again.
    serverOffer(31, kCarol);
    events->take();
    pathUp(31);
    EXPECT_EQ(events->take(), Lines{});
    addStream(31);
    EXPECT_EQ(events->take(), Lines{"svc connected " + kCarol});
    // The next call on this client (release() forgets the same).
    run([&] { client->clearPeerConnectionDictionary(); });
    // Holds the users already reported as connected. Left filled, it would make Bob's media in the
    // second pass look like a further stream of his, and no "svc connected" would come.
    client->usersToldConnected.clear();
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
  }
}

// A user's status changes once when their media comes: a second stream of theirs (a new
// subscriber handle, as after their re-publish) tells nothing; after their last feed left, their
// coming back is a change again.
TEST_F(Peers, ASecondStreamOfAConnectedUserIsNoNewConnection) {
  startCall(CallType::Video);
  CallParticipantsUtilities::shared().addCallUsers({kBob, kCarol});
  serverOffer(21, kBob);
  serverOffer(31, kCarol);
  pathUp(21);
  addStream(21);
  events->take();
  serverOffer(22, kBob);
  events->take();
  pathUp(22);
  addStream(22);
  EXPECT_EQ(events->take(), Lines{});
  // 22 had replaced 21, so this is Bob's last feed and his status changes. Carol's connection is
  // still there, so no teardown line comes with it.
  run([&] { client->onLeaving("22"); });
  EXPECT_EQ(events->take(), Lines{"status DISCONNECTED " + kBob});
  // Leaving took Bob off the call's user list, so he is added again before his media returns.
  CallParticipantsUtilities::shared().addCallUsers({kBob});
  serverOffer(21, kBob);
  events->take();
  pathUp(21);
  addStream(21);
  EXPECT_EQ(events->take(), Lines{"svc connected " + kBob});
}

TEST_F(Peers, OnHoldStaysOnHoldAndARejoinReportsConnectedAfterADelay) {
  startCall(CallType::Video, CallDirection::Incoming);
  CallParticipantsUtilities::shared().addCallUsers({kBob});
  CallParticipantsUtilities::shared().updateCallStatus(kBob, CALLSTATUS::ON_HOLD);
  serverOffer(21, kBob);
  pathUp(21);
  events->take();
  addStream(21);
  EXPECT_EQ(events->take(), Lines{});
  EXPECT_EQ(CallManager::getCallStatus(kBob), CALLSTATUS::ON_HOLD);

  client->isSignalServerRejoinedCalled = true;
  addStream(21);
  EXPECT_EQ(events->take(), Lines{});
  // 1499 ms bring nothing and 1 ms more brings the report, so the delay is 1500 ms. The report
  // comes although Bob was put on hold above.
  advance(std::chrono::milliseconds(1499));
  EXPECT_EQ(events->take(), Lines{});
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(events->take(), Lines{"svc connected " + kBob});
  // A client gone by then reports nothing.
  addStream(21);
  client->delegate = nullptr;
  // Two seconds is well past the 1500 ms delay, so the silence is not a report still waiting.
  advance(std::chrono::seconds(2));
  EXPECT_EQ(events->take(), Lines{});
}

TEST_F(Peers, ALeavingFeedEndsTheMediaOnlyWithTheLastFeedOfTheLastOtherUser) {
  startCall(CallType::Video);
  CallParticipantsUtilities::shared().addCallUsers({kBob, kCarol});
  serverOffer(21, kBob);
  serverOffer(31, kCarol);
  // A second record for Bob without a live connection (no factory at the time) keeps him in.
  auto spare = std::make_shared<VevorConnection>();
  spare->handleId = 22;
  // Entered by hand, because a real offer on 22 would close and drop Bob's connection on 21.
  // Leaving counts records, not live connections, so this one keeps Bob in the call when 21 goes.
  client->peerConnectionDict["22"] = spare;
  events->take();
  auto bobPc = connectionOf(21);
  run([&] { client->onLeaving("21"); });
  EXPECT_TRUE(bobPc->closed);
  EXPECT_EQ(events->take(), Lines{});
  EXPECT_EQ(CallManager::getCallUsersList(), (Lines{kBob, kCarol}));

  run([&] { client->onLeaving("22"); });
  EXPECT_EQ(events->take(), Lines{"status DISCONNECTED " + kBob});
  EXPECT_EQ(CallManager::getCallUsersList(), Lines{kCarol});

  run([&] {
    // An unknown handle and an empty one are ignored: no status, no teardown.
    client->onLeaving("99");
    client->onLeaving("");
  });
  EXPECT_EQ(events->take(), Lines{});

  run([&] { client->onLeaving("31"); });
  // With the last other user gone, the media is torn down first and the status follows.
  EXPECT_EQ(events->take(),
            (Lines{"seam WebRtcCallService.destroyResourcesKeepRoom(false)", "status DISCONNECTED " + kCarol}));
  EXPECT_TRUE(client->peerConnectionDict.empty());
}

}  // namespace

// What the client received per participant (CallManager::getMediaStatistics): each remote video
// track's decoded frames counted once, also when a reoffer announces the same track again (empty
// frames are not pictures); the loudest remote audio track of the participant's connection; a
// participant without media at its silence value; the own publisher's connection left out.
TEST_F(Peers, MediaStatisticsCountEachTracksFramesOnceAndTakeTheLoudestRemoteAudio) {
  struct FramedTrack : FakeVideoTrack {
    using FakeVideoTrack::FakeVideoTrack;
    std::uint64_t addFrameSink(FrameSink sink) override {
      sinks.push_back(std::move(sink));
      return sinks.size();
    }
    // Frames go to every sink added, so a track the client hooked twice would show a doubled
    // count. The height is three quarters of the width: 320 gives 320x240, and 0 gives an empty
    // frame.
    void frames(int count, int width) {
      for (int i = 0; i < count; ++i)
        for (const auto& sink : sinks) sink(VideoTrackFrame{.width = width, .height = width * 3 / 4});
    }
    std::vector<FrameSink> sinks;
  };
  struct Level : FakeAudioTrack {
    explicit Level(double db) : db(db) {}
    double audioLevelDb() const override { return db; }
    double db;
  };
  struct AudioReceiver : FakeTransceiver {
    std::shared_ptr<RtcAudioTrack> audio;
    std::shared_ptr<RtcAudioTrack> receiverAudioTrack() const override { return audio; }
  };
  const auto receiving = [](double db) {
    auto t = std::make_shared<AudioReceiver>();
    t->kind = RtcMediaType::audio;
    t->audio = std::make_shared<Level>(db);
    return t;
  };

  startCall(CallType::Video);
  publish();
  // The own microphone is the loudest source of all at -3 dB, so it would stand out if the
  // publisher's connection were counted.
  connectionOf(kPublisher)->receivers = {receiving(-3)};
  serverOffer(21, kBob);
  serverOffer(31, kCarol);
  auto bobVideo = std::make_shared<FramedTrack>("bob-video");
  addStream(21, {bobVideo});
  auto video = std::make_shared<FakeTransceiver>();
  video->video = bobVideo;
  // The louder of Bob's two audio tracks comes last, with the video between them: neither the
  // first track nor the first receiver gives the right level, only the maximum of -50 and -21.5.
  connectionOf(21)->receivers = {receiving(-50), video, receiving(-21.5)};
  serverOffer(21, kBob);  // a reoffer: the connection reused, its video announced again
  ASSERT_EQ(bobVideo->sinks.size(), 1u);
  bobVideo->frames(7, 320);
  bobVideo->frames(2, 0);

  const auto statistics = client->receivedMediaStatistics();
  ASSERT_EQ(statistics.size(), 2u);
  EXPECT_EQ(statistics[0].userJid, kBob);
  // Nine frames were delivered to one sink; the two of width 0 do not count, which leaves 7.
  EXPECT_EQ(statistics[0].videoFramesDecoded, 7);
  EXPECT_EQ(statistics[0].audioLevelDb, -21.5);
  EXPECT_EQ(statistics[1].userJid, kCarol);
  EXPECT_EQ(statistics[1].videoFramesDecoded, 0);
  // Carol has a connection but no receivers, so she still gets an entry, with 0 frames and the
  // silence level.
  EXPECT_EQ(statistics[1].audioLevelDb, -127);
}
