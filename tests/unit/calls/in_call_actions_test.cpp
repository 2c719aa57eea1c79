// The in-call actions on the real local tracks of the call engine (a silent test tone, a test
// picture as the only camera): microphone and own video off and on, hold and resume, the switch
// between a voice and a video call with its permission gates, the camera, and the queries. What
// goes out is read in one order log on the main queue: the call-control messages (the signalling
// seam), the host's events, the permission alerts and the completions. The call service and the
// media-server client are recorded through their seams; the call-log rows go to a real store.
#include <thread>

#include "call_manager_fixture.h"
#include "calls/control/call_flow_steps.h"
#include "calls/signalling/call_control.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/media/websocket_channel.h"
#include "calls/system/call_database_controller.h"
#include "calls/system/realm_call_log.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_media_sources.h"
#include "quorvane/call_ui.h"
#include "quorvane/host.h"
#include "quorvane/video_track.h"

using namespace quorvane;
using namespace qortest;
using CameraAuthorization = QorAuthorizationStatus;
using RecordPermission = QorRecordPermission;
using platform::MainLoop;
using Lines = std::vector<std::string>;

namespace {

const std::string kBob = "bob@chat.example";
const std::string kCarol = "carol@chat.example";
const std::string kRoom = "R1";

// The permission alerts, into the order log.
class AlertUi : public QorCallUi {
 public:
  explicit AlertUi(std::shared_ptr<Lines> log) : log_(std::move(log)) {}
  bool canPresent() override { return true; }
  QorPresentedScreen presentedScreen() override { return QorPresentedScreen::nothing; }
  ViewControllerHandle presentCallScreen(ViewControllerHandle, ViewControllerHandle, std::function<void()>) override {
    return nullptr;
  }
  // Keeps the part of the title before " Permissions", so "Audio and Video Permissions" becomes
  // "alert Audio and Video". A title without that word is logged whole. The alert's callback is
  // dropped, so no test depends on the user closing it.
  void showAlert(const std::string& title, QorAlertSource, std::function<void()>) override {
    log_->push_back("alert " + title.substr(0, title.find(" Permissions")));
  }
  void openApplicationSettings() override {}
  void setIdleTimerDisabled(bool) override {}

 private:
  std::shared_ptr<Lines> log_;
};

// The scripted permission state. The members are atomic because the test writes them on its own
// thread, while the camera answer is read on a separate queue.
struct Permissions {
  std::atomic<RecordPermission> record{RecordPermission::granted};
  std::atomic<CameraAuthorization> camera{CameraAuthorization::authorized};
  // The user's reply to the camera prompt. It matters only where the camera status is
  // notDetermined.
  std::atomic<bool> cameraAnswer{true};
};

// Ties the outputs to one shared log, so a test can compare the order between a signalling
// message, a host event, an alert and a completion, and not only their presence.
class InCallActionsTest : public CallManagerTest {
 protected:
  // Everything set here on a singleton or a static hook outlives the fixture object, so TearDown
  // has to take it back.
  void SetUp() override {
    CallManagerTest::SetUp();
    CallDatabaseController::shared().setFileLocationForTesting(tmp.path() / "calls.sqlite");
    auto& m = CallManager::shared();
    m.setOwnJID(kMe);
    // This id shows up as the sender in each expected signalling line, as in "AUDIO_MUTE R1 sock-1
    // ...".
    m.setOwnSocketId("sock-1");
    m.setIsMicMuted(false);
    // The host's events go into the same vector as the messages and alerts; with a log of its own
    // their relative order would be lost.
    host->sink = order;
    CallManager::setDelegate(host);
    QorHost::setCallUi(std::make_shared<AlertUi>(order));
    // The hook holds its own reference to the log instead of the fixture. Each line is type, room,
    // sender and payload, separated by blanks.
    CallControl::setSentMessageHookForTesting([log = order](const CallControl::SentMessage& msg) {
      auto payload = msg.payload;
      // Taken out so that the expected texts need not name the device.
      payload.erase("callerDevice");
      // The expected texts list the payload's keys in alphabetical order, because dump writes them
      // that way.
      log->push_back(toRaw(msg.type) + " " + msg.room + " " + msg.from + " " + payload.dump());
    });
    // The callbacks share ownership of the permissions, so an answer that arrives late does not
    // reach into a destroyed fixture.
    auto p = permissions;
    qortest::callside::setPermissionAnswers(
        {[p] { return p->record.load(); }, [p] { return p->camera.load(); }, nullptr,
         [p](std::function<void(bool)> answer) {
           // The system answers on a queue of its own.
           platform::DispatchQueue::serial("test.camera.answers").async([p, answer] { answer(p->cameraAnswer); });
         }});
    CallMediaSources::setAudioCaptureLaunch("audiotestsrc is-live=true wave=silence");
    CallMediaSources::setAudioPlaybackLaunch("fakesink");
    // The only camera is a front one. The camera switch test relies on this: after a flip there is
    // no back camera to open.
    const std::vector<CallCamera> cameras{
        {"test", "Test camera", CallCameraPosition::front, "videotestsrc is-live=true", {{320, 240, {{1, 15}}}}}};
    tracks().setCamerasForTesting([cameras] { return cameras; });
  }
  // Queued work runs out first, while the tracks, hooks and permission answers it may use are
  // still in place. Only then are they released and reset.
  void TearDown() override {
    settle();
    tracks().releaseLocalTracks();
    tracks().setCamerasForTesting(nullptr);
    // The channel is a singleton, so a publisher handle left by one test would be seen by the
    // next.
    WebSocketChannel::shared().publisherHandleID.reset();
    CallMediaSources::setAudioCaptureLaunch(std::nullopt);
    CallMediaSources::setAudioPlaybackLaunch(std::nullopt);
    CallControl::setSentMessageHookForTesting(nullptr);
    qortest::callside::setPermissionAnswers({});
    QorHost::setCallUi(nullptr);
    CallManagerTest::TearDown();
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
  }

  static WebRTCTrackManager& tracks() { return WebRTCTrackManager::shared(); }

  // Until the main queue and the system's answers are quiet.
  static void settle() {
    // An answer from the camera queue can post work to the main queue, and that work can ask
    // again. Each round waits for the first and then drains the second; the empty sync acts as a
    // barrier on the serial queue. An action with a longer chain of such hops would need more
    // rounds.
    for (int i = 0; i < 3; ++i) {
      platform::DispatchQueue::serial("test.camera.answers").sync([] {});
      MainLoop::runUntilIdle();
    }
  }
  // Empties the log but keeps the same vector object, because the host, the alert screen and the
  // message hook all hold a pointer to it.
  Lines take() { return std::exchange(*order, {}); }

  // The call service's call in kRoom.
  static std::shared_ptr<GroupCallUtils> callOf(std::optional<CallType> type, bool connected = false,
                                                CallPhase phase = CallPhase::idle) {
    // The connected flag and the phase are written independently, so a case can pair a raised flag
    // with a phase that is still ringing.
    return serviceCall([&](Fields& f) {
      f.mRoomId = kRoom;
      f.mCallType = type;
      f.mIsCallConnected = connected;
      f.phase = phase;
    });
  }
  // The participant list: the own user and the others, each connected.
  static void participantsOf(const std::vector<std::string>& jids) {
    std::vector<CallParticipantsStatus> list;
    for (const auto& jid : jids) {
      // A new record has no mute flags. A test that later finds a flag absent therefore knows that
      // the action did not touch that participant.
      CallParticipantsStatus p;
      p.remoteUserJId = jid;
      p.remoteCallStatus = toRaw(CALLSTATUS::CONNECTED);
      list.push_back(p);
    }
    // Replaces the whole list, so flags and statuses from the previous case do not carry over.
    CallParticipantsUtilities::shared().setCallParticipantsArray(list);
  }
  // Returns a copy, read at the moment of the call, so it has to be asked for again after each
  // action. It is empty when there is no list or no such JID; the tests dereference it only for
  // users they put in through participantsOf.
  static std::optional<CallParticipantsStatus> participant(const std::string& jid) {
    if (const auto list = CallParticipantsUtilities::shared().callParticipantsArray())
      for (const auto& p : *list)
        if (p.remoteUserJId == jid) return p;
    return std::nullopt;
  }

  std::shared_ptr<Lines> order = std::make_shared<Lines>();
  std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>();
  std::shared_ptr<RecordingDelegate> host = std::make_shared<RecordingDelegate>();
};

const std::string kMuted = R"({"isMute":true,"userJid":"me@chat.example"})";
const std::string kUnmuted = R"({"isMute":false,"userJid":"me@chat.example"})";

// ---------------------------------------------------------------- microphone

TEST_F(InCallActionsTest, Microphone) {
  struct Case {
    const char* what;
    bool ownJid;
    std::optional<bool> trackEnabled;  // the local audio track before (none: no track)
    std::function<void()> act;
    bool before;                     // isMicMuted and the track manager's flag before
    bool muted;                      // ... and afterwards
    std::optional<bool> trackAfter;  // the track's enabled flag afterwards
    Lines out;
  };
  // The two entry points differ without an own JID. The host's muteAudio does nothing at all,
  // while the screen's muteLocalAudio still mutes and sends an empty userJid. A repeated mute is
  // not filtered out: two calls give two messages and two events.
  const std::vector<Case> cases = {
      {"mute", true, true, [] { CallManager::muteAudio(true); }, false, true, false,
       {"AUDIO_MUTE R1 sock-1 " + kMuted, "mute ACTION_LOCAL_AUDIO_MUTE me@chat.example"}},
      {"unmute", true, false, [] { CallManager::muteAudio(false); }, true, false, true,
       {"AUDIO_MUTE R1 sock-1 " + kUnmuted, "mute ACTION_LOCAL_AUDIO_UN_MUTE me@chat.example"}},
      {"mute twice: two messages, two events", true, true,
       [] {
         // The second call finds the microphone muted already and must still report it.
         CallManager::muteAudio(true);
         CallManager::muteAudio(true);
       },
       false, true, false,
       {"AUDIO_MUTE R1 sock-1 " + kMuted, "mute ACTION_LOCAL_AUDIO_MUTE me@chat.example",
        "AUDIO_MUTE R1 sock-1 " + kMuted, "mute ACTION_LOCAL_AUDIO_MUTE me@chat.example"}},
      {"mute without a track", true, std::nullopt, [] { CallManager::muteAudio(true); }, false, true, std::nullopt,
       {"AUDIO_MUTE R1 sock-1 " + kMuted, "mute ACTION_LOCAL_AUDIO_MUTE me@chat.example"}},
      {"host's mute without an own JID: nothing", false, true, [] { CallManager::muteAudio(true); }, false, false, true,
       {}},
      {"screen's mute without an own JID: empty texts", false, true, [] { CallManager::muteLocalAudio(); }, false,
       true, false, {R"(AUDIO_MUTE R1 sock-1 {"isMute":true,"userJid":""})", "mute ACTION_LOCAL_AUDIO_MUTE "}},
      {"screen's unmute", true, false, [] { CallManager::unmuteLocalAudio(); }, true, false, true,
       {"AUDIO_MUTE R1 sock-1 " + kUnmuted, "mute ACTION_LOCAL_AUDIO_UN_MUTE me@chat.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    callOf(CallType::Audio);
    participantsOf({kMe, kBob});
    // Drops the track of the previous case; otherwise the row without a track would run with one.
    tracks().releaseLocalTracks();
    CallManager::shared().setIsMicMuted(c.before);
    // The mute state is kept in two places, CallManager and the track manager, and both must start
    // from the same value.
    tracks().isAudioMuted = c.before;
    CallManager::shared().setOwnJID(c.ownJid ? std::optional(kMe) : std::nullopt);
    if (c.trackEnabled) {
      // A track is made only where the row names a starting state, and that state is then forced
      // on it, so the result does not depend on how a new track starts.
      ASSERT_TRUE(tracks().createLocalAudioTrack()) << "the call engine gave no audio track";
      tracks().localAudioTrack->setEnabled(*c.trackEnabled);
    }
    // Throws away what the preparation logged, so that only the action's own lines are compared.
    take();
    c.act();
    settle();
    EXPECT_EQ(take(), c.out);
    EXPECT_EQ(CallManager::shared().isMicMuted(), c.muted);
    EXPECT_EQ(CallManager::isAudioMuted(), c.muted);
    if (c.trackEnabled) {
      // A row that gives trackEnabled must give trackAfter too, since it is dereferenced here
      // without a check.
      EXPECT_EQ(tracks().localAudioTrack->isEnabled(), *c.trackAfter);
    }
    if (c.ownJid) {
      EXPECT_EQ(participant(kMe)->isRemoteAudioMuted, c.muted);
    }
    EXPECT_FALSE(participant(kBob)->isRemoteAudioMuted.has_value()) << "only the own participant changes";
  }
}

// ---------------------------------------------------------------- own video

TEST_F(InCallActionsTest, OwnVideo) {
  struct Case {
    const char* what;
    bool ownJid;
    bool track;  // a local video track exists (enabled when the case unmutes, else disabled)
    bool muted;
    std::optional<CallType> type;
    bool connected;
    // Three situations are told apart: no value means no row is stored, an empty text a row
    // without a state, and other text a row with that state.
    std::optional<std::string> storedState;  // the room's row ("": a row without a state)
    Lines out;
    std::optional<std::string> rowType;  // the row's type afterwards (none: no row)
    std::optional<std::string> rowState;
  };
  const std::string off = R"(VIDEO_MUTE R1 sock-1 {"isMute":true,"userJid":"me@chat.example"})";
  const std::string on = R"(VIDEO_MUTE R1 sock-1 {"isMute":false,"userJid":"me@chat.example"})";
  // The stored row starts as "audio", so a change to "video" shows that it was rewritten. That
  // happens only in a connected call with an own JID and an existing row. A call with no type is
  // written as video, and an absent state is filled with "MissedCall".
  const std::vector<Case> cases = {
      {"off, connected video call: the row becomes a video row", true, true, true, CallType::Video, true,
       "OutgoingCall", {off}, "video", "OutgoingCall"},
      {"on, connected audio call", true, true, false, CallType::Audio, true, "IncomingCall", {on}, "audio",
       "IncomingCall"},
      {"a row without state becomes a missed call", true, false, true, CallType::Audio, true, "", {off}, "audio",
       "MissedCall"},
      {"no type counts as video in the row", true, false, false, std::nullopt, true, "OutgoingCall", {on}, "video",
       "OutgoingCall"},
      {"not connected: the row stays", true, true, true, CallType::Video, false, "OutgoingCall", {off}, "audio",
       "OutgoingCall"},
      {"connected, no row: none written", true, false, true, CallType::Video, true, std::nullopt, {off}, std::nullopt,
       std::nullopt},
      {"without an own JID: nothing", false, true, true, CallType::Video, true, "OutgoingCall", {}, "audio",
       "OutgoingCall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    callOf(c.type, c.connected);
    participantsOf({kMe, kBob});
    CallManager::shared().setGroupId("team");
    CallManager::shared().setOwnJID(c.ownJid ? std::optional(kMe) : std::nullopt);
    tracks().releaseLocalTracks();
    // The flag starts opposite to what the case asks for, so a muteVideo that does nothing would
    // be noticed.
    tracks().isVideoMuted = !c.muted;
    if (c.track) {
      ASSERT_TRUE(tracks().createLocalVideoTrack()) << "the call engine gave no video track";
    }
    // Each case gets a store file of its own, named by its position in the table: the first row
    // uses video-0.sqlite. A row saved by an earlier case in the same room cannot be fetched by
    // mistake.
    CallDatabaseController::shared().setFileLocationForTesting(tmp.path() /
                                                               ("video-" + std::to_string(&c - cases.data()) + ".sqlite"));
    if (c.storedState) {
      auto row = RealmCallLog::makeCallLog(kRoom, kMe, kBob, 5, 6, 0, "ios", "audio", *c.storedState, "onetoone", kBob,
                                           std::nullopt);
      // The state is passed to makeCallLog as a text, so the absent state is made afterwards by
      // clearing the field.
      if (c.storedState->empty()) row.callState.reset();
      CallLogManager::saveCallLog(row);
    }
    // Creating the track and saving the row may have been recorded as well; the counts below
    // should cover muteVideo alone.
    clearCalls();
    take();
    CallManager::muteVideo(c.muted);
    settle();
    EXPECT_EQ(take(), c.out);
    const bool acted = c.ownJid;
    // Without an own JID both the flag and the track must still have their starting values. In
    // that row muted is true, so the flag stays false and the track stays enabled.
    EXPECT_EQ(tracks().isVideoMuted.load(), acted ? c.muted : !c.muted);
    if (c.track) {
      EXPECT_EQ(tracks().localVideoTrack->isEnabled(), acted ? !c.muted : c.muted);
    }
    const auto calls = actions();
    // The service's disableVideo is expected once for turning the video on as well as for turning
    // it off.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "WebRtcCallService.disableVideo"), acted ? 1 : 0);
    if (acted) {
      EXPECT_EQ(participant(kMe)->isRemoteVideoMuted, c.muted);
    }
    const auto row = RealmCallLog::fetch(kRoom);
    // Stops here on a mismatch, so that the checks below do not read a row that was not found.
    ASSERT_EQ(row.has_value(), c.rowType.has_value());
    if (!row) continue;
    EXPECT_EQ(row->callType, c.rowType);
    EXPECT_EQ(row->callState, c.rowState);
    // The rewrite may change the type and the missing state only; the times, the users and the
    // mode must come through as they were saved.
    EXPECT_EQ(row->callTime, 5);
    EXPECT_EQ(row->startTime, 6);
    EXPECT_EQ(row->toUser, kBob);
    EXPECT_EQ(row->userList, kBob);
    EXPECT_EQ(row->callMode, "onetoone");
  }
}

// The camera stops with the video off and runs again with it on: frames of the test picture reach
// the local track once more.
TEST_F(InCallActionsTest, VideoOffStopsTheCameraAndOnRestartsIt) {
  callOf(CallType::Video, true);
  // Cleared before the track is made, so that the camera is wanted from the start.
  tracks().isVideoMuted = false;
  auto video = tracks().createLocalVideoTrack();
  ASSERT_TRUE(video);
  // The sink stays on the track after this test's body (until the fixture releases the tracks)
  // and runs on a streaming thread: it holds what it sets, not this frame's locals.
  struct Seen {
    std::atomic<int> frames{0};
    std::atomic<bool> black{true};
  };
  const auto seen = std::make_shared<Seen>();
  // These references point into the shared object and not to locals, so they stay valid as long as
  // seen does.
  std::atomic<int>& frames = seen->frames;
  std::atomic<bool>& black = seen->black;
  video->addFrameSink([seen](const VideoTrackFrame& f) {
    // Reads the brightness in the middle of the picture. The row offset uses the stride and not
    // the width, because rows may be padded: at 320x240 with a stride of 320 the index is 120 *
    // 320 + 160 = 38560. In video range, luma 16 is black.
    seen->black = f.y[(f.height / 2) * f.strideY + f.width / 2] <= 16;
    // Counted after the brightness is stored, so a reader that sees the new count also sees a
    // value at least as recent as that frame.
    ++seen->frames;
  });
  ASSERT_TRUE(waitUntil([&] { return frames > 2; }, std::chrono::seconds(60))) << "the camera does not run";
  CallManager::muteVideo(true);
  settle();
  EXPECT_FALSE(video->isEnabled());
  CallManager::muteVideo(false);
  settle();
  EXPECT_TRUE(video->isEnabled());
  // Frames delivered before the restart must not count, so the wait below is measured from here.
  const int before = frames;
  // A rising count alone would not be enough, because black frames are counted too. The latest
  // frame must also show a picture.
  EXPECT_TRUE(waitUntil([&] { return frames > before + 2 && !black; }, std::chrono::seconds(60)))
      << "the camera did not start again";
}

// ---------------------------------------------------------------- hold and resume

TEST_F(InCallActionsTest, HoldAndResume) {
  struct Case {
    const char* what;
    bool hold;
    std::optional<CallType> type;
    bool videoMuted;
    bool trackBefore;
    // The video track's state after the action. It changes only in a video call, and a resume
    // enables it only if the user had not muted the video before.
    bool trackAfter;
    bool ownJid = true;
  };
  const std::vector<Case> cases = {
      {"hold of a video call disables the video", true, CallType::Video, false, true, false},
      {"hold of a voice call leaves the video alone", true, CallType::Audio, false, true, true},
      {"resume of a video call enables the video", false, CallType::Video, false, false, true},
      {"resume of a video call with muted video keeps it disabled", false, CallType::Video, true, false, false},
      {"resume of a voice call leaves the video alone", false, CallType::Audio, false, false, false},
      {"resume without a call type leaves the video alone", false, std::nullopt, false, false, false},
      {"hold without an own JID: empty texts", true, CallType::Audio, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the phase that the action can leave: connected for a hold, on hold for
    // a resume.
    const auto call = callOf(c.type, true, c.hold ? CallPhase::connected : CallPhase::onHold);
    participantsOf({kMe, kBob});
    CallManager::shared().setOwnJID(c.ownJid ? std::optional(kMe) : std::nullopt);
    // Starts as the opposite of the expected result, so an action that does not set it fails
    // below.
    CallManager::shared().setIsCallHolded(!c.hold);
    tracks().releaseLocalTracks();
    ASSERT_TRUE(tracks().createLocalVideoTrack());
    // The track's state is forced after its creation and before the muted flag is set, so a row
    // can combine the two freely.
    tracks().localVideoTrack->setEnabled(c.trackBefore);
    tracks().isVideoMuted = c.videoMuted;
    take();
    c.hold ? CallManager::holdCall() : CallManager::resumeCall();
    settle();
    const std::string jid = c.ownJid ? kMe : "";
    // The host hears of the change before the message goes to the others. The status line ends in
    // a blank because no user name follows it.
    EXPECT_EQ(take(), (Lines{c.hold ? "status ON_HOLD " : "status ON_RESUME ",
                             "CALL_STATUS R1 sock-1 {\"isHold\":" + std::string(c.hold ? "true" : "false") +
                                 ",\"userJid\":\"" + jid + "\"}"}));
    EXPECT_EQ(CallManager::shared().isCallHolded(), c.hold);
    EXPECT_EQ(CallManager::isCallOnHold(), c.hold);
    EXPECT_EQ(call->fields().phase, c.hold ? CallPhase::onHold : CallPhase::connected);
    EXPECT_EQ(tracks().localVideoTrack->isEnabled(), c.trackAfter);
    if (c.ownJid) {
      // Guarded by the own JID, since the action has no name to look up its own record with.
      EXPECT_EQ(participant(kMe)->remoteCallStatus, toRaw(c.hold ? CALLSTATUS::ON_HOLD : CALLSTATUS::CONNECTED));
    }
    EXPECT_EQ(participant(kBob)->remoteCallStatus, toRaw(CALLSTATUS::CONNECTED));
  }
}

// Hold and resume move the call's phase only between connected and on hold: a call that rings,
// connects or reconnects keeps its phase (the table has no such step), the host still hears it.
TEST_F(InCallActionsTest, HoldAndResumeMoveThePhaseOnlyOfALiveCall) {
  using P = CallPhase;
  struct Case {
    P before;
    bool hold;
    P after;
  };
  // The last column repeats the first wherever the table of phases has no step: a second hold, a
  // resume of a running call, and any hold or resume while ringing, connecting or reconnecting.
  for (const auto& c : std::vector<Case>{{P::connected, true, P::onHold},
                                         {P::onHold, false, P::connected},
                                         {P::onHold, true, P::onHold},
                                         {P::connected, false, P::connected},
                                         {P::reconnecting, true, P::reconnecting},
                                         {P::connecting, true, P::connecting},
                                         {P::outgoingRinging, true, P::outgoingRinging},
                                         {P::reconnecting, false, P::reconnecting}}) {
    SCOPED_TRACE(std::string(caseName(c.before)) + (c.hold ? " hold" : " resume"));
    // The connected flag is true for each row, even a ringing one, so the differing results come
    // from the phase alone.
    const auto call = callOf(CallType::Audio, true, c.before);
    participantsOf({kMe, kBob});
    take();
    c.hold ? CallManager::holdCall() : CallManager::resumeCall();
    settle();
    EXPECT_EQ(call->fields().phase, c.after);
    const auto lines = take();
    // Stops before front() would read an empty vector.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.hold ? "status ON_HOLD " : "status ON_RESUME ");
  }
}

// ---------------------------------------------------------------- asking to switch to video

TEST_F(InCallActionsTest, RequestVideoCallSwitch) {
  struct Case {
    const char* what;
    RecordPermission microphone;
    CameraAuthorization camera;
    bool cameraAnswer;
    // The number decides what happens: with one other user the switch is asked for, with two the
    // own video is simply turned on.
    std::vector<std::string> others;  // available participants besides the own user
    Lines out;                        // the completion is the last line
    bool videoOn;                     // the local video was turned on
  };
  // The callType is the call's type at the time of asking, so it still says "audio" although the
  // request is for video.
  const std::string request = R"(CALL_CONVERSION R1 sock-1 {"callType":"audio","isRequest":true,"userJid":"me@chat.example"})";
  // The row with the camera denied has cameraAnswer true and still ends in false: a settled
  // refusal is not asked about again. Only notDetermined leads to the prompt, and its answer then
  // decides.
  const std::vector<Case> cases = {
      {"one other: the request goes out", RecordPermission::granted, CameraAuthorization::authorized, true, {kBob},
       {request, "done true"}, false},
      {"two others: the video is turned on, nothing asked", RecordPermission::granted,
       CameraAuthorization::authorized, true, {kBob, kCarol},
       {R"(VIDEO_MUTE R1 sock-1 {"isMute":false,"userJid":"me@chat.example"})", "done true"}, true},
      {"camera asked and granted", RecordPermission::granted, CameraAuthorization::notDetermined, true, {kBob},
       {request, "done true"}, false},
      {"camera refused: false after the alert", RecordPermission::granted, CameraAuthorization::denied, true, {kBob},
       {"alert Video", "done false"}, false},
      {"camera asked and refused", RecordPermission::granted, CameraAuthorization::notDetermined, false, {kBob},
       {"alert Video", "done false"}, false},
      {"microphone refused", RecordPermission::denied, CameraAuthorization::authorized, true, {kBob},
       {"alert Audio and Video", "done false"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    callOf(CallType::Audio, true);
    std::vector<std::string> all{kMe};
    all.insert(all.end(), c.others.begin(), c.others.end());
    participantsOf(all);
    permissions->record = c.microphone;
    permissions->camera = c.camera;
    permissions->cameraAnswer = c.cameraAnswer;
    tracks().isVideoMuted = true;
    // Both flags are raised first, because a new request has to clear what an earlier cancelled
    // one left behind. The checks below expect this even when a permission is refused.
    CallManager::shared().setIsCancelRequest(true);
    CallManager::shared().setIsUserCancelRequest(true);
    take();
    // The completion writes to these locals by reference, so settle has to run it before the loop
    // body ends.
    std::atomic<int> completions{0};
    std::atomic<bool> onMain{false};
    CallManager::requestVideoCallSwitch([&, log = order](bool done) {
      ++completions;
      onMain = platform::DispatchQueue::isMainThread();
      // Written to the shared log, so the comparison also shows that the completion comes after
      // the alert or the message.
      log->push_back(done ? "done true" : "done false");
    });
    settle();
    EXPECT_EQ(take(), c.out);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(CallManager::shared().isCancelRequest());
    EXPECT_FALSE(CallManager::checkIsUserCanceled());
    // The flag started as true, so it is false only where the action really turned the video on.
    EXPECT_EQ(tracks().isVideoMuted.load(), !c.videoOn);
  }
}

// ---------------------------------------------------------------- the other side's request

TEST_F(InCallActionsTest, SwitchRequestFromTheOtherSidePassesThePermissionGate) {
  struct Case {
    const char* what;
    RecordPermission microphone;
    CameraAuthorization camera;
    Lines out;
  };
  // A refused permission answers the other side with isRequest false, the same message type that a
  // user's own decline sends.
  const std::string declined =
      R"(CALL_CONVERSION_RESPONSE R1 sock-1 {"callType":"audio","isRequest":false,"userJid":"me@chat.example"})";
  const std::vector<Case> cases = {
      {"both granted: the host hears it", RecordPermission::granted, CameraAuthorization::authorized,
       {"action ACTION_VIDEO_CALL_CONVERSION bob@chat.example"}},
      {"camera refused: declined after the alert", RecordPermission::granted, CameraAuthorization::denied,
       {"alert Video", declined}},
      {"microphone refused: declined after the alert", RecordPermission::denied, CameraAuthorization::authorized,
       {"alert Audio and Video", declined}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    callOf(CallType::Audio, true);
    participantsOf({kMe, kBob});
    permissions->record = c.microphone;
    permissions->camera = c.camera;
    // Raised so that both outcomes can be told apart: a delivered request clears it, a declined
    // one leaves it set.
    CallManager::shared().setIsUserCancelRequest(true);
    take();
    // The signalling messages arrive off the main queue.
    std::thread([] { callflow::notifyCallAction(CallAction::ACTION_VIDEO_CALL_CONVERSION, kBob); }).join();
    settle();
    EXPECT_EQ(take(), c.out);
    // A delivered request logs one line, the host's action. A declined one logs two, the alert and
    // the response.
    const bool delivered = c.out.size() == 1;
    EXPECT_EQ(CallManager::checkIsUserCanceled(), !delivered);
    // Declining also records the other user's video as not muted, while a delivered request leaves
    // that flag absent.
    EXPECT_EQ(participant(kBob)->isRemoteVideoMuted, delivered ? std::nullopt : std::optional(false));
  }
  EXPECT_TRUE(host->onMainThread);
}

// ---------------------------------------------------------------- the switch operations

TEST_F(InCallActionsTest, SwitchOperations) {
  struct Case {
    const char* what;
    bool callState;
    bool videoTrack;    // a local video track exists (enabled)
    bool mediaClient;
    // The handle the renegotiation is offered on. If it is absent, handle 0 is used, as the second
    // accept row expects.
    std::optional<std::int64_t> publisher;
    // Decides which way enableVideo goes: with a track the video is unmuted and a message is sent,
    // without one the call becomes a video call and is renegotiated.
    bool ownTrack;      // the own participant has a video track
    std::function<void()> act;
    Lines out;
    std::optional<CallType> typeAfter;  // the call state's type (it starts Audio)
    Lines seams;                        // recorded calls of the call service and media client
    std::optional<bool> bobVideoMuted;  // the first connected participant's flag afterwards
    std::optional<bool> trackAfter;     // the local video track's enabled flag afterwards
    bool cancels = false;               // isCancelRequest afterwards
  };
  // The common tail of the payloads; the rows add the opening keys before it and the closing brace
  // after it.
  const std::string me = R"("userJid":"me@chat.example")";
  // Accepting renegotiates only if there is no local video track yet and a media client exists;
  // the response and the new type come in either case. Cancel and decline leave the call at audio.
  // Only accept and decline touch bob's video flag: accept sets it to true, decline to false.
  const std::vector<Case> cases = {
      {"cancel: video off, audio call, the request withdrawn", true, true, true, 7, false,
       CallManager::cancelVideoCallSwitch,
       {R"(VIDEO_MUTE R1 sock-1 {"isMute":true,)" + me + "}",
        R"(CALL_CONVERSION R1 sock-1 {"callType":"audio","isRequest":false,)" + me + "}"},
       CallType::Audio, {"WebRtcCallService.disableVideo"}, std::nullopt, false, true},
      {"cancel without a call state: empty type and room", false, false, true, 7, false,
       CallManager::cancelVideoCallSwitch,
       {R"(VIDEO_MUTE  sock-1 {"isMute":true,)" + me + "}",
        R"(CALL_CONVERSION  sock-1 {"callType":"","isRequest":false,)" + me + "}"},
       std::nullopt, {"WebRtcCallService.disableVideo"}, std::nullopt, std::nullopt, true},
      {"accept without a video track: the publisher offered again", true, false, true, 7, false,
       CallManager::acceptVideoCallSwitchRequest,
       {R"(CALL_CONVERSION_RESPONSE R1 sock-1 {"callType":"video","isRequest":true,)" + me + "}"}, CallType::Video,
       {"VevorWebRtc.offerPeerConnection(7 renegotiation)"}, true},
      {"accept without a publisher handle: handle 0", true, false, true, std::nullopt, false,
       CallManager::acceptVideoCallSwitchRequest,
       {R"(CALL_CONVERSION_RESPONSE R1 sock-1 {"callType":"video","isRequest":true,)" + me + "}"}, CallType::Video,
       {"VevorWebRtc.offerPeerConnection(0 renegotiation)"}, true},
      {"accept with a video track skips the renegotiation", true, true, true, 7, false,
       CallManager::acceptVideoCallSwitchRequest,
       {R"(CALL_CONVERSION_RESPONSE R1 sock-1 {"callType":"video","isRequest":true,)" + me + "}"}, CallType::Video,
       {}, true, true},
      {"accept without a media client", true, false, false, 7, false, CallManager::acceptVideoCallSwitchRequest,
       {R"(CALL_CONVERSION_RESPONSE R1 sock-1 {"callType":"video","isRequest":true,)" + me + "}"}, CallType::Video,
       {}, true},
      {"decline keeps the type", true, false, true, 7, false, CallManager::declineVideoCallSwitchRequest,
       {R"(CALL_CONVERSION_RESPONSE R1 sock-1 {"callType":"audio","isRequest":false,)" + me + "}"}, CallType::Audio,
       {}, false},
      {"enable with an own track: the video unmuted", true, true, true, 7, true, CallManager::enableVideo,
       {R"(VIDEO_MUTE R1 sock-1 {"isMute":false,)" + me + "}"}, CallType::Audio, {"WebRtcCallService.disableVideo"},
       std::nullopt, true},
      {"enable without an own track: a video call, renegotiated", true, false, true, 7, false,
       CallManager::enableVideo, {}, CallType::Video, {"VevorWebRtc.offerPeerConnection(7 renegotiation)"},
       std::nullopt},
      {"enable without a media client: only the type", true, false, false, 7, false, CallManager::enableVideo, {},
       CallType::Video, {}, std::nullopt},
      {"disable: nothing sent", true, true, true, 7, false, CallManager::disableVideo, {}, CallType::Audio, {},
       std::nullopt, false},
      {"disable without a track", true, false, true, 7, false, CallManager::disableVideo, {}, CallType::Audio, {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.callState) {
      callOf(CallType::Audio, true);
    } else {
      // Without a current call the actions still run: room and type come out as empty texts, which
      // is why the expected lines have two blanks after the message type.
      callservicestate::setCurrent(nullptr);
    }
    participantsOf({kMe, kBob});
    // Set after participantsOf, which replaces the whole list and would drop the track again.
    if (c.ownTrack) CallParticipantsUtilities::shared().setRemoteVideoTrack(kMe, std::make_shared<StillTrack>());
    script->hasMediaClient = c.mediaClient;
    WebSocketChannel::shared().publisherHandleID = c.publisher;
    tracks().releaseLocalTracks();
    if (c.videoTrack) {
      // Has to be false before the track is created, as the rows with a track expect to start with
      // one that is enabled.
      tracks().isVideoMuted = false;
      ASSERT_TRUE(tracks().createLocalVideoTrack());
    }
    CallManager::shared().setIsCancelRequest(false);
    clearCalls();
    take();
    // The rows store the CallManager functions themselves, so the tested call has no wrapper
    // around it.
    c.act();
    settle();
    EXPECT_EQ(take(), c.out);
    if (c.callState) {
      EXPECT_EQ(CallManager::getCallType(), c.typeAfter);
    }
    Lines seams;
    // Keeps only the entries that begin with one of the two names; rfind with position 0 is a test
    // for a prefix. Calls to the track manager are left out, because the rows do not list them.
    for (const auto& a : actions())
      if (a.rfind("WebRtcCallService.", 0) == 0 || a.rfind("VevorWebRtc.", 0) == 0) seams.push_back(a);
    EXPECT_EQ(seams, c.seams);
    EXPECT_EQ(participant(kBob)->isRemoteVideoMuted, c.bobVideoMuted);
    EXPECT_EQ(CallManager::shared().isCancelRequest(), c.cancels);
    if (c.trackAfter) {
      EXPECT_EQ(tracks().localVideoTrack->isEnabled(), *c.trackAfter);
    }
    EXPECT_EQ(tracks().localVideoTrack != nullptr, c.videoTrack) << "no action makes a track";
  }
}

// ---------------------------------------------------------------- camera and adjuster

TEST_F(InCallActionsTest, SwitchCameraFlipsAndRestartsOnlyWithACaptureController) {
  CallManager::switchCamera();  // before any capture: nothing
  settle();
  EXPECT_FALSE(tracks().capturerController);

  tracks().isVideoMuted = false;
  auto video = tracks().createLocalVideoTrack();
  // Creating the local video track is what brings the capture controller into being, and the
  // checks below dereference it.
  ASSERT_TRUE(video && tracks().capturerController);
  EXPECT_TRUE(tracks().capturerController->usingFrontCamera);
  CallManager::switchCamera();
  settle();
  // The flag flips even though there is no back camera to go with it.
  EXPECT_FALSE(tracks().capturerController->usingFrontCamera);
  // The only camera is the front one: the restart falls back to it, and frames keep coming.
  // The sink stays on the track after this test's body (until the fixture releases the tracks)
  // and runs on a streaming thread: it holds its count, not this frame's.
  auto frames = std::make_shared<std::atomic<int>>(0);
  video->addFrameSink([frames](const VideoTrackFrame&) { ++*frames; });
  // The sink was added after the first switch, so these frames show that capture goes on after the
  // restart.
  EXPECT_TRUE(waitUntil([&] { return *frames > 2; }, std::chrono::seconds(60)));
  CallManager::switchCamera();
  settle();
  EXPECT_TRUE(tracks().capturerController->usingFrontCamera);

  auto adjuster = std::make_shared<DefaultVideoWidthHeightAdjuster>();
  CallManager::setVideoWidthHeightAdjuster(adjuster);
  // The adjuster is read only after the main queue has run, as with the other host calls.
  settle();
  EXPECT_EQ(tracks().videoWidthHeightAdjuster, adjuster);
}

// ---------------------------------------------------------------- queries

TEST_F(InCallActionsTest, Queries) {
  // Every record's JID in order, the own one included, "" for one without.
  EXPECT_EQ(CallManager::getAllCallUsersList(), Lines{});
  participantsOf({kBob, kMe});
  auto list = *CallParticipantsUtilities::shared().callParticipantsArray();
  // A record with no JID keeps its place in the result as an empty text, so positions still match
  // the participant list.
  list.push_back({});
  CallParticipantsUtilities::shared().setCallParticipantsArray(list);
  EXPECT_EQ(CallManager::getAllCallUsersList(), (Lines{kBob, kMe, ""}));

  // Mute flags of a connected call's participants, the own user included.
  callOf(CallType::Video, true);
  // Each user gets only one of the two flags. A query that mixed up the users or the kinds would
  // then give a wrong answer in one of the checks below.
  CallParticipantsUtilities::shared().updateAudioMuteStatus(kMe, true);
  CallParticipantsUtilities::shared().updateVideoMuteStatus(kBob, true);
  // The second argument picks the kind: true asks for the audio flag, false for the video flag. A
  // flag that was not set reads as not muted.
  EXPECT_TRUE(CallManager::getMuteStatus(kMe, true));
  EXPECT_FALSE(CallManager::getMuteStatus(kMe, false));
  EXPECT_FALSE(CallManager::getMuteStatus(kBob, true));
  EXPECT_TRUE(CallManager::getMuteStatus(kBob, false));

  tracks().isAudioMuted = true;
  EXPECT_TRUE(CallManager::isAudioMuted());

  // The pending request of CallManager's current call (not the call service's).
  EXPECT_FALSE(CallManager::isCallConversionRequestAvailable());
  CallManager::shared().groupCallUtils()->update([](Fields& f) { f.isCallConversionRequestAvailable = true; });
  EXPECT_TRUE(CallManager::isCallConversionRequestAvailable());
  // Without a current call the query must answer false instead of failing.
  CallManager::shared().setGroupCallUtils(nullptr);
  EXPECT_FALSE(CallManager::isCallConversionRequestAvailable());
}

// Host calls from another thread run on the main queue, in order.
TEST_F(InCallActionsTest, HostCallsFromAnotherThreadRunOnTheMainQueue) {
  callOf(CallType::Audio, true);
  participantsOf({kMe, kBob});
  std::atomic<bool> completedOnMain{false};
  // Joined before the first check, so all five calls have been made by then and the empty log
  // shows that they were queued and not run.
  std::thread([&] {
    CallManager::muteAudio(true);
    CallManager::holdCall();
    // The permissions are granted by default and bob is the only other user, so this sends the
    // request; the completion itself writes no line to the log.
    CallManager::requestVideoCallSwitch([&](bool) { completedOnMain = platform::DispatchQueue::isMainThread(); });
    CallManager::resumeCall();
    CallManager::muteAudio(false);
  }).join();
  EXPECT_EQ(take(), Lines{}) << "nothing runs before the main queue turns";
  settle();
  const auto out = take();
  // Mute, hold, resume and unmute give two lines each and the request gives one: 2 + 2 + 1 + 2 + 2
  // = 9. That puts the request at index 4.
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[1], "mute ACTION_LOCAL_AUDIO_MUTE me@chat.example");
  EXPECT_EQ(out[2], "status ON_HOLD ");
  // The blank at the end of the prefix keeps CALL_CONVERSION_RESPONSE from matching.
  EXPECT_EQ(out[4].rfind("CALL_CONVERSION ", 0), 0u);
  EXPECT_EQ(out[5], "status ON_RESUME ");
  EXPECT_EQ(out[8], "mute ACTION_LOCAL_AUDIO_UN_MUTE me@chat.example");
  EXPECT_TRUE(completedOnMain);
  EXPECT_TRUE(host->onMainThread);
  // The last call was the unmute, so this also shows that the calls kept their order.
  EXPECT_FALSE(CallManager::shared().isMicMuted());
}

}  // namespace
