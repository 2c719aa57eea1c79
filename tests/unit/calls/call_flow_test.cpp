// A call from start to end through call control: the four starts and the invitations, the
// permission gates with their alerts, the incoming payloads, the incoming check and report, the
// call screen, the missed-call notices, the call actions, the answer, the ends and the ringing
// time-out. The call side that is not built is recorded through its seams (the system call
// screen, the permission provider with scripted answers, the call service); the call UI and the
// local-notification presenter are recording stand-ins; the call-log rows go to a real store.
#include <future>
#include <thread>

#include "call_manager_fixture.h"
#include "calls/control/call_flow_steps.h"
#include "calls/control/call_phases.h"
#include "calls/signalling/call_control.h"
#include "calls/control/incoming_call_payload.h"
#include "calls/system/call_database_controller.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/system/realm_call_log.h"
#include "platform/application.h"
#include "platform/local_notification_presenter.h"
#include "platform/notification_center.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/host.h"
#include "quorvane/permissions.h"
#include "quorvane/video_track.h"
#include "xmpp/xmpp_message_manager.h"

using namespace quorvane;
using namespace qortest;
using CameraAuthorization = QorAuthorizationStatus;
using RecordPermission = QorRecordPermission;
using platform::Clock;
using platform::MainLoop;

namespace {

// The cast is fixed throughout: Alice calls in, Bob is the one called, Carol is the further member
// or invitee. The own side is kMe, with kSocket as its socket id, which is why kSocket ends the
// recorded signalling texts.
const std::string kAlice = "alice@chat.example";
const std::string kBob = "bob@chat.example";
const std::string kCarol = "carol@chat.example";
const std::string kSocket = "sock-1";
// The gates are told apart by these texts, which are compared character for character with the
// recorded alert, so they must match what the flows show.
const std::string kAudioAlert = "Audio Permissions are needed for calling. Please enable it in Settings of iPhone";
const std::string kVideoAlert = "Video Permissions are needed for calling. Please enable it in Settings of iPhone";
const std::string kBothAlert =
    "Audio and Video Permissions are needed for calling. Please enable it in Settings of iPhone";

// The host's windows: what was asked of them, as text ("present", "alert root <title>", ...).
class RecordingCallUi : public QorCallUi {
 public:
  // Scripts the answer to canPresent; false stands for a host without a window, where the flows
  // must show neither a screen nor an alert.
  bool present = true;
  QorPresentedScreen screen = QorPresentedScreen::nothing;
  bool canPresent() override { return present; }
  QorPresentedScreen presentedScreen() override { return screen; }
  // The completion runs inside this call, before the handle is stored and returned, so a follow-up
  // cannot yet rely on the new navigation handle. The handle points to 1 when a call view
  // controller was passed and to 0 when it was null; the tests compare it by identity.
  ViewControllerHandle presentCallScreen(ViewControllerHandle callViewController, ViewControllerHandle from,
                                         std::function<void()> completion) override {
    add(std::string("present") + (from ? " from view" : " from root"));
    if (completion) completion();
    return navigation = std::make_shared<int>(callViewController ? 1 : 0);
  }
  void showAlert(const std::string& title, QorAlertSource source, std::function<void()> onOk) override {
    // The event is added before the lock is taken, because add() locks the same mutex, which is
    // not recursive; the other order would deadlock. Only the newest alert's action is kept.
    add(std::string("alert ") + (source == QorAlertSource::root ? "root " : "callScreen ") + title);
    std::lock_guard lock(mutex);
    ok = std::move(onOk);
  }
  void openApplicationSettings() override { add("settings"); }
  void setIdleTimerDisabled(bool disabled) override { add(std::string("idle ") + (disabled ? "off" : "on")); }

  // Hands over the events and leaves an empty list in one step under the lock, so every check sees
  // just what happened since the last take.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  // The action is copied under the lock and run outside it: it asks for the settings, which ends
  // in add() and needs the same mutex.
  void tapOk() {
    std::function<void()> f;
    {
      std::lock_guard lock(mutex);
      f = ok;
    }
    if (f) f();
  }
  ViewControllerHandle navigation;

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::mutex mutex;
  std::vector<std::string> events;
  std::function<void()> ok;
};

// The user's answers to the permission questions. Requests are answered on another queue, as the
// system does.
struct Permissions {
  // The answers are atomics because the test writes them on its own thread while the provider's
  // blocks read them on the answer queue.
  std::atomic<RecordPermission> record{RecordPermission::granted};
  std::atomic<CameraAuthorization> camera{CameraAuthorization::authorized};
  std::atomic<bool> recordAnswer{true}, cameraAnswer{true};
  // With the first flag set, the system's report of an incoming call comes back with the error
  // "refused"; the second is the answer to whether the system still knows a call that has not
  // ended.
  std::atomic<bool> reportFails{false}, unendedSystemCall{false};
};

// One named serial queue carries every answer, so settle() can wait for all answers queued so far
// with a single empty sync block.
platform::DispatchQueue& systemQueue() { return platform::DispatchQueue::serial("test.permission.answers"); }

// The host's permission provider over the same answers: what the notification support's camera
// step reads and asks.
class ScriptedProvider : public QorPermissionProvider {
 public:
  explicit ScriptedProvider(std::shared_ptr<Permissions> p) : p_(std::move(p)) {}
  QorRecordPermission recordPermission() override { return p_->record; }
  void requestRecordPermission(std::function<void(bool)> answer) override {
    // The block holds the shared answers and not the provider, so it stays valid when TearDown
    // removes the provider first. The answer is read when the block runs, so it is the value at
    // that time that counts, not the one at the question.
    systemQueue().async([p = p_, answer] { answer(p->recordAnswer); });
  }
  QorAuthorizationStatus videoAuthorizationStatus() override { return p_->camera; }
  void requestVideoAccess(std::function<void(bool)> answer) override {
    systemQueue().async([p = p_, answer] { answer(p->cameraAnswer); });
  }

 private:
  std::shared_ptr<Permissions> p_;
};

// The fixture surrounds the real flows with recorders. A test sets up a call and the scripted
// answers, runs a flow, calls settle() and then takes what each recorder caught: `events` from the
// delegates, `sent` from signalling, `ui`, `notices`, and actions() for the call side. Taking
// empties a recorder, so the order of checks within a test matters. What is process-wide is put
// back in TearDown.
class CallFlowTest : public CallManagerTest {
 protected:
  void SetUp() override {
    CallManagerTest::SetUp();
    // The call-log store lives in the test's own directory, so rows never come from another test;
    // TearDown puts the location back last, after the base class has finished.
    CallDatabaseController::shared().setFileLocationForTesting(tmp.path() / "calls.sqlite");
    QorDefaults::setMyJid(kMe);
    QorDefaults::setSignalServerUrl("https://signal.example/");
    QorDefaults::setCallMediaServer("wss://media.example/");
    QorDefaults::setCallIceServers(R"([{"domain":"turn:a.example","username":"u","password":"p"}])");
    QorDefaults::setAppName("Quorvane");
    auto& m = CallManager::shared();
    m.setOwnJID(kMe);
    m.setOwnSocketId(kSocket);
    QorHost::setCallUi(ui);
    // The presenter holds the shared list and not the fixture, so a late notice has somewhere
    // valid to go. The same pattern is used for the other hooks below.
    platform::LocalNotificationPresenter::install([n = notices](const QorLocalNotification& notice) {
      std::lock_guard lock(n->mutex);
      n->list.push_back(notice);
    });
    // Each message becomes one text: type, room, call type, user JID, sender, for example "ENDED
    // R1 video", then kMe and "sock-1". A key missing from the payload turns into an empty text,
    // so the number of separators stays the same.
    CallControl::setSentMessageHookForTesting([s = sent](const CallControl::SentMessage& msg) {
      std::lock_guard lock(s->mutex);
      s->list.push_back(toRaw(msg.type) + " " + msg.room + " " + msg.payload.value("callType", "") + " " +
                        msg.payload.value("userJid", "") + " " + msg.from);
    });
    auto p = permissions;
    QorHost::setPermissionProvider(std::make_shared<ScriptedProvider>(p));
    // The order of the functions is the meaning here: state of the microphone, state of the
    // camera, the question for each, an entry left empty, the result of reporting a call and the
    // unfinished system call. The report answers at once on the calling thread, while the two
    // questions answer on the system queue.
    qortest::callside::setPermissionAnswers(
        {[p] { return p->record.load(); }, [p] { return p->camera.load(); },
         [p](std::function<void(bool)> answer) { systemQueue().async([p, answer] { answer(p->recordAnswer); }); },
         [p](std::function<void(bool)> answer) { systemQueue().async([p, answer] { answer(p->cameraAnswer); }); },
         nullptr,
         [p](std::function<void(std::optional<std::string>)> done) {
           done(p->reportFails ? std::optional<std::string>("refused") : std::nullopt);
         },
         [p] { return p->unendedSystemCall.load(); }});
    // Both delegates write into one list, so the order between them can be checked; the prefix
    // "contact " is what tells them apart.
    host->sink = events;
    contact->sink = events;
    contact->prefix = "contact ";
    CallManager::setDelegate(host);
    countObserver = platform::NotificationCenter::defaultCenter().addObserver(
        "updateUnReadMissedCallCount",
        [c = posted](const platform::Notification& n) {
          // A notification whose object is not a 64-bit count is ignored, so a test that finds a
          // value in `posted` has also proved its type.
          if (const auto* count = n.objectAs<std::int64_t>()) c->push_back(*count);
        });
  }
  // Work still queued is run first, while the recorders and scripted answers are in place.
  // Removing them before settle() would let a late block run against whatever is installed by
  // default.
  void TearDown() override {
    settle();
    platform::NotificationCenter::defaultCenter().removeObserver(countObserver);
    QorHost::setCallUi(nullptr);
    platform::LocalNotificationPresenter::install(nullptr);
    CallControl::setSentMessageHookForTesting(nullptr);
    qortest::callside::setPermissionAnswers({});
    QorHost::setPermissionProvider(nullptr);
    QorConstants::setIsLoaclNotificationEnabled(true);
    platform::Application::setState(QorApplicationState::active);
    CallManagerTest::TearDown();
    CallDatabaseController::shared().setFileLocationForTesting(std::nullopt);
  }

  // Until the main queue and the system's answers are quiet.
  static void settle() {
    // An answer from the system queue may queue main-queue work, and that work may ask the next
    // question, as the microphone gate followed by the camera does. One pass is thus not enough;
    // four alternate the two queues often enough for the chains used here.
    for (int i = 0; i < 4; ++i) {
      systemQueue().sync([] {});
      MainLoop::runUntilIdle();
    }
  }

  // Runs `block` on the main queue, as the call flows run, and waits until all is quiet.
  static void onMain(std::function<void()> block) {
    platform::DispatchQueue::main().async(std::move(block));
    settle();
  }

  // This list has no lock of its own, unlike `sent` and `notices`, so it is to be taken after
  // settle(), when no flow is still writing to it.
  std::vector<std::string> takeEvents() { return std::exchange(*events, {}); }
  std::vector<std::string> takeSent() {
    std::lock_guard lock(sent->mutex);
    return std::exchange(sent->list, {});
  }
  std::vector<QorLocalNotification> takeNotices() {
    std::lock_guard lock(notices->mutex);
    return std::exchange(notices->list, {});
  }
  // Looks for the whole recorded text, arguments included, and says nothing about order or number;
  // tests that care about those compare actions() directly.
  bool called(const std::string& action) {
    const auto all = actions();
    return std::find(all.begin(), all.end(), action) != all.end();
  }

  // The call service's call in room "R1".
  std::shared_ptr<GroupCallUtils> callInRoom(CallType type, std::optional<CallDirection> direction,
                                              std::function<void(Fields&)> more = {}) {
    // The extra function runs last and may therefore override the defaults, as the tests that need
    // another room do by setting mRoomId again. Just one of the two ongoing flags is set, chosen
    // by the call type.
    return serviceCall([&](Fields& f) {
      f.mRoomId = "R1";
      f.mCallType = type;
      f.mCallDirection = direction;
      (type == CallType::Audio ? f.isOnGoingAudioCall : f.isOnGoingVideoCall) = true;
      if (more) more(f);
    });
  }

  static void saveRow(const std::string& id, const std::string& state, double callTime = 5) {
    // The three numbers are call time, start time and end time. Start and end are 0, so a later
    // check for a value above 0 proves that the answer or the end was written by the flow under
    // test.
    CallLogManager::saveCallLog(RealmCallLog::makeCallLog(id, kAlice, kMe, callTime, 0, 0, "ios", "audio", state,
                                                          "onetoone", kAlice, std::nullopt));
  }

  struct Texts {
    std::mutex mutex;
    std::vector<std::string> list;
  };
  struct Notices {
    std::mutex mutex;
    std::vector<QorLocalNotification> list;
  };
  // Recorders are held by shared pointer because the hooks installed in SetUp keep their own
  // copies.
  std::shared_ptr<RecordingCallUi> ui = std::make_shared<RecordingCallUi>();
  std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>();
  std::shared_ptr<Texts> sent = std::make_shared<Texts>();
  std::shared_ptr<Notices> notices = std::make_shared<Notices>();
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::int64_t>> posted = std::make_shared<std::vector<std::int64_t>>();
  std::shared_ptr<RecordingDelegate> host = std::make_shared<RecordingDelegate>();
  std::shared_ptr<RecordingDelegate> contact = std::make_shared<RecordingDelegate>();
  platform::ObserverToken countObserver = 0;
};

// ---------------------------------------------------------------- starts and invitations

enum class Kind { voice, video, groupVoice, groupVideo };

// Gives the four public starts one signature, so that a table can run them alike; the group starts
// use the fixed group id "team".
void start(Kind kind, CallManager::CallCompletion done) {
  switch (kind) {
    case Kind::voice: return CallManager::makeVoiceCall(kBob, std::move(done));
    case Kind::video: return CallManager::makeVideoCall(kBob, std::move(done));
    case Kind::groupVoice: return CallManager::makeGroupVoiceCall({kBob, kCarol}, "team", std::move(done));
    case Kind::groupVideo: return CallManager::makeGroupVideoCall({kBob, kCarol}, "team", std::move(done));
  }
}

TEST_F(CallFlowTest, AStartDuringACallIsRefusedAndChangesNothing) {
  for (Kind kind : {Kind::voice, Kind::video, Kind::groupVoice, Kind::groupVideo}) {
    SCOPED_TRACE(static_cast<int>(kind));
    callInRoom(CallType::Audio, CallDirection::Incoming);
    // A group start normally sets the group id and a one-to-one start clears it, so a value left
    // at "old" shows that the refusal came before either.
    CallManager::shared().setGroupId("old");
    clearCalls();
    std::vector<std::string> answers;
    // The lambda writes to a local vector by reference, so settle() has to deliver the completion
    // before the loop body ends.
    start(kind, [&](bool ok, const std::string& message) { answers.push_back((ok ? "ok " : "no ") + message); });
    settle();
    EXPECT_EQ(answers, std::vector<std::string>{"no You are already on another call"});
    EXPECT_EQ(CallManager::shared().groupId(), "old");
    EXPECT_TRUE(actions().empty());
    EXPECT_TRUE(ui->take().empty());
  }
}

TEST_F(CallFlowTest, StartsPrepareThenPassTheGate) {
  struct Case {
    // The camera column matters only to the video kinds: voice passes with the camera denied. The
    // expected group id also tells one-to-one starts, which clear "previous", from group starts,
    // which set "team" even when the gate then refuses.
    Kind kind;
    RecordPermission record;
    CameraAuthorization camera;
    bool granted;
    std::vector<std::string> ui;  // idle timer and alert
    std::optional<std::string> groupId;
  };
  const auto R = RecordPermission::granted, D = RecordPermission::denied;
  const auto A = CameraAuthorization::authorized, C = CameraAuthorization::denied;
  const std::vector<Case> cases = {
      {Kind::voice, R, C, true, {"idle off"}, std::nullopt},
      {Kind::voice, D, A, false, {"idle off", "alert root " + kAudioAlert}, std::nullopt},
      {Kind::video, R, A, true, {"idle off"}, std::nullopt},
      {Kind::video, R, C, false, {"idle off", "alert root " + kVideoAlert}, std::nullopt},
      {Kind::video, D, A, false, {"idle off", "alert root " + kBothAlert}, std::nullopt},
      {Kind::groupVoice, R, C, true, {}, "team"},
      {Kind::groupVoice, D, A, false, {"alert root " + kAudioAlert}, "team"},  // the group id stays
      {Kind::groupVideo, R, A, true, {}, "team"},
      {Kind::groupVideo, R, C, false, {"alert root " + kVideoAlert}, "team"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.granted);
    // Each case starts from a fresh call state; own JID and delegate are therefore set again
    // afterwards.
    resetCallState();
    CallManager::shared().setOwnJID(kMe);
    CallManager::setDelegate(host);
    CallManager::shared().setGroupId("previous");
    {
      std::lock_guard lock(callStateMutex());
      // Planted as if an earlier call had rung out. A start that passes the gate must clear the
      // flag, while a refused one must leave it, which shows that clearing belongs to the part
      // after the gate.
      callManagerStatics().isOutgoingRingingTimedOut = true;
    }
    permissions->record = c.record;
    permissions->camera = c.camera;
    clearCalls();
    takeEvents();
    // The completion is written into the delegates' list so that one comparison covers the order
    // of the two. A successful start gives an empty message, hence the trailing blank in "done ok
    // ".
    start(c.kind, [&](bool ok, const std::string& message) {
      events->push_back(std::string("done ") + (ok ? "ok " : "no ") + message);
    });
    settle();
    EXPECT_EQ(ui->take(), c.ui);
    EXPECT_EQ(CallManager::shared().groupId(), c.groupId);
    const bool video = c.kind == Kind::video || c.kind == Kind::groupVideo;
    if (c.granted) {
      EXPECT_EQ(takeEvents(), std::vector<std::string>{"done ok "});
      EXPECT_TRUE(called("WebRtcCallService.handleAction(ACTION_SHOW_CALL_UI)"));
      const auto f = CallManager::shared().groupCallUtils()->fields();
      EXPECT_EQ(f.mCallType, video ? CallType::Video : CallType::Audio);
      EXPECT_EQ(f.mCallerJid, kMe);
      std::lock_guard lock(callStateMutex());
      EXPECT_FALSE(callManagerStatics().isOutgoingRingingTimedOut);
    } else {
      // The action first, then the completion, once.
      EXPECT_EQ(takeEvents(), (std::vector<std::string>{"action ACTION_PERMISSION_DENIED ",
                                                        "done no Permission Denied ErrorCode : 785"}));
      EXPECT_FALSE(called("WebRtcCallService.handleAction(ACTION_SHOW_CALL_UI)"));
      std::lock_guard lock(callStateMutex());
      EXPECT_TRUE(callManagerStatics().isOutgoingRingingTimedOut);
    }
  }
}

// The network is off for all three calls, yet calling oneself answers with 799 and not 800: the
// check of the JIDs comes before the check of the connection.
TEST_F(CallFlowTest, MakeCallFailuresReachTheCompletion) {
  setNetwork(false);
  std::vector<std::string> answers;
  CallManager::makeVoiceCall(kBob, [&](bool ok, const std::string& m) { answers.push_back((ok ? "ok " : "no ") + m); });
  CallManager::makeVoiceCall(kMe, [&](bool ok, const std::string& m) { answers.push_back((ok ? "ok " : "no ") + m); });
  CallManager::makeVoiceCall(kBob, nullptr);  // an empty completion is not called
  settle();
  EXPECT_EQ(answers, (std::vector<std::string>{"no Please check your internet connection ErrorCode : 800",
                                               "no currentUserJid or callee jid can't be empty or null ErrorCode : 799"}));
}

TEST_F(CallFlowTest, Invitations) {
  struct Case {
    bool ongoing;
    std::vector<std::string> answers;
  };
  for (const auto& c : std::vector<Case>{{true, {"ok User invited successfully"}},
                                         {false, {"no Can't invite user, not a valid call"}}}) {
    SCOPED_TRACE(c.ongoing);
    // The state carries only the ongoing flag, which is what decides whether an invitation is
    // valid.
    auto state = serviceCall([&](Fields& f) { f.isOnGoingVideoCall = c.ongoing; });
    clearCalls();
    std::vector<std::string> answers;
    CallManager::inviteUsersToOngoingCall({kCarol}, [&](bool ok, const std::string& m) {
      answers.push_back((ok ? "ok " : "no ") + m);
    });
    // The same invitation without a completion: it must be handled just the same, which is why two
    // actions are counted below while only one answer arrives.
    CallManager::inviteUsersToOngoingCall({kCarol});
    settle();
    EXPECT_EQ(answers, c.answers);
    const auto all = actions();
    const auto invites = std::count(all.begin(), all.end(), "WebRtcCallService.handleAction(ACTION_INVITE_USERS)");
    EXPECT_EQ(invites, c.ongoing ? 2 : 0);
    // A refused invitation must not leave the invitees in the call's state, where they could be
    // taken for invited later.
    EXPECT_EQ(state->fields().mInvitedUsersList,
              c.ongoing ? std::optional<std::vector<std::string>>({kCarol}) : std::nullopt);
  }
}

TEST_F(CallFlowTest, CheckForActiveCallAsksTheSystem) {
  EXPECT_FALSE(CallManager::checkForActiveCall());
  permissions->unendedSystemCall = true;
  EXPECT_TRUE(CallManager::checkForActiveCall());
}

// ---------------------------------------------------------------- permission gates

TEST_F(CallFlowTest, MicrophoneAndCameraGate) {
  // The two answers count only while the matching state is still open. `result` is the pair handed
  // to the callback, microphone first, and `cameraAsked` says whether the flow got as far as the
  // camera.
  struct Case {
    RecordPermission record;
    bool recordAnswer;
    CameraAuthorization camera;
    bool cameraAnswer;
    std::pair<bool, bool> result;
    bool cameraAsked;
    std::string alert;  // "" none
  };
  using RP = RecordPermission;
  using CA = CameraAuthorization;
  // A microphone that is denied, or refused when asked, ends the gate: the result is false for
  // both and the alert names both, although the camera may be authorised. With undetermined, yes,
  // notDetermined, no, the flow asks twice and ends at {true, false} with the video alert.
  const std::vector<Case> cases = {
      {RP::denied, true, CA::authorized, true, {false, false}, false, kBothAlert},
      {RP::granted, true, CA::authorized, true, {true, true}, true, ""},
      {RP::granted, true, CA::denied, true, {true, false}, true, kVideoAlert},
      {RP::granted, true, CA::restricted, true, {true, false}, true, kVideoAlert},
      {RP::granted, true, CA::notDetermined, true, {true, true}, true, ""},
      {RP::granted, true, CA::notDetermined, false, {true, false}, true, kVideoAlert},
      {RP::undetermined, true, CA::authorized, true, {true, true}, true, ""},
      {RP::undetermined, true, CA::notDetermined, false, {true, false}, true, kVideoAlert},
      {RP::undetermined, false, CA::authorized, true, {false, false}, false, kBothAlert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.record) * 100 + static_cast<int>(c.camera) * 10 + c.recordAnswer);
    permissions->record = c.record;
    permissions->recordAnswer = c.recordAnswer;
    permissions->camera = c.camera;
    permissions->cameraAnswer = c.cameraAnswer;
    clearCalls();
    std::vector<std::pair<bool, bool>> results;
    bool mainQueue = true;
    onMain([&] {
      callflow::checkMicrophoneAndCameraPermission([&](bool m, bool cam) {
        // Folded over all calls, so a single callback off the main queue spoils it; the answers
        // originate on the system queue, and the gate has to hop back.
        mainQueue = mainQueue && platform::DispatchQueue::isMainThread();
        results.emplace_back(m, cam);
      });
    });
    // Comparing with a list of one also catches a callback that comes twice.
    EXPECT_EQ(results, (std::vector<std::pair<bool, bool>>{c.result}));
    EXPECT_TRUE(mainQueue);
    EXPECT_EQ(called("QorPermissionProvider.cameraAuthorizationState"), c.cameraAsked);
    EXPECT_EQ(ui->take(), c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{"alert root " + c.alert});
  }
  // During a call with the call screen set, the alert is shown from it.
  callInRoom(CallType::Audio, CallDirection::Outgoing);
  // The call screen is the source of an alert only when there is both a call and a call view
  // controller; in the table above there was no call, so the alert came from the root.
  CallManager::setCallViewController(std::make_shared<int>(7));
  permissions->record = RecordPermission::denied;
  callflow::checkMicrophoneAndCameraPermission([](bool, bool) {});
  settle();
  EXPECT_EQ(ui->take(), std::vector<std::string>{"alert callScreen " + kBothAlert});
  // Without a window nothing is shown.
  callservicestate::setCurrent(nullptr);
  ui->present = false;
  callflow::checkMicrophoneAndCameraPermission([](bool, bool) {});
  settle();
  EXPECT_TRUE(ui->take().empty());
}

// The first two rows show that a settled state wins over the scripted answer: denied stays refused
// although the answer would be yes, and granted passes although it would be no.
TEST_F(CallFlowTest, MicrophoneGate) {
  struct Case {
    RecordPermission record;
    bool answer;
    bool granted;
  };
  for (const auto& c : std::vector<Case>{{RecordPermission::denied, true, false},
                                         {RecordPermission::granted, false, true},
                                         {RecordPermission::undetermined, true, true},
                                         {RecordPermission::undetermined, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.record) * 10 + c.answer);
    permissions->record = c.record;
    permissions->recordAnswer = c.answer;
    clearCalls();
    std::vector<bool> results;
    callflow::checkMicrophonePermission([&](bool granted) { results.push_back(granted); });
    settle();
    EXPECT_EQ(results, std::vector<bool>{c.granted});
    // The asked microphone goes on through the notification support's audio-only continuation.
    EXPECT_EQ(called(std::string("NotificationCommonHandler.checkCameraPermission(") + (c.answer ? "true" : "false") +
                     " audioOnly)"),
              c.record == RecordPermission::undetermined);
    // An audio gate that read the camera state could bring up a camera question during a voice
    // call.
    EXPECT_FALSE(called("QorPermissionProvider.cameraAuthorizationState"));
    if (c.granted) {
      EXPECT_TRUE(ui->take().empty());
    } else {
      EXPECT_EQ(ui->take(), std::vector<std::string>{"alert root " + kAudioAlert});
      // The alert's only action is run, and its sole effect must be the request to open the
      // settings.
      ui->tapOk();  // opens the application's settings
      EXPECT_EQ(ui->take(), std::vector<std::string>{"settings"});
    }
  }
}

// ---------------------------------------------------------------- incoming check and report

TEST_F(CallFlowTest, IncomingCheckTurnsAwayACallWithoutItsPermissions) {
  struct Case {
    CallType type;
    RecordPermission record;
    CameraAuthorization camera;
    bool rejected;
  };
  using RP = RecordPermission;
  using CA = CameraAuthorization;
  const std::vector<Case> cases = {
      {CallType::Audio, RP::granted, CA::denied, false},  // audio needs the microphone only
      {CallType::Audio, RP::denied, CA::authorized, true},
      {CallType::Audio, RP::undetermined, CA::denied, false},
      {CallType::Video, RP::granted, CA::authorized, false},
      {CallType::Video, RP::granted, CA::denied, true},
      {CallType::Video, RP::granted, CA::notDetermined, false},  // asked and granted
      {CallType::Video, RP::denied, CA::authorized, true},
      // Asked and granted; the notification support's continuation finds the camera authorised.
      {CallType::Video, RP::undetermined, CA::authorized, false},
      {CallType::Video, RP::undetermined, CA::denied, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type) * 100 + static_cast<int>(c.record) * 10 + static_cast<int>(c.camera));
    callInRoom(c.type, CallDirection::Incoming);
    // A VoIP call is already known to the system, so the incoming check only renames it and goes
    // on to acknowledge; reporting it again is covered by a separate test.
    CallManager::shared().setIsVoipCall(true);
    permissions->record = c.record;
    permissions->camera = c.camera;
    clearCalls();
    takeEvents();
    takeSent();
    // Read inside the loop, because each rejected case raises the stored count by one.
    const auto before = QorDefaults::unreadMissedCallCount();
    callflow::checkPermission();
    settle();
    const std::string type = c.type == CallType::Audio ? "audio" : "video";
    // The caller first hears RECEIVED, in every case, and only then BUSY when a permission is
    // lacking. The order is part of the check.
    auto expectedSent = std::vector<std::string>{"RECEIVED R1 " + type + " " + kMe + " " + kSocket};
    if (c.rejected) expectedSent.push_back("BUSY R1 " + type + " " + kMe + " " + kSocket);
    EXPECT_EQ(takeSent(), expectedSent);
    EXPECT_EQ(called("CallKitManager.endCall"), c.rejected);
    EXPECT_EQ(takeEvents(), c.rejected ? std::vector<std::string>{"action INCOMING_ACTION_PERMISSION_DENIED "}
                                       : std::vector<std::string>{});
    EXPECT_EQ(QorDefaults::unreadMissedCallCount(), before + (c.rejected ? 1 : 0));
  }
}

TEST_F(CallFlowTest, TheRejectionsNoticeNamesThePermission) {
  callInRoom(CallType::Video, CallDirection::Incoming);
  CallManager::shared().setNameString("Alice");
  // In the background the rejection shows a local notification; in the foreground none would be
  // presented.
  platform::Application::setState(QorApplicationState::background);
  // The notice is delayed by one second. With the fake clock the test moves past that delay itself
  // instead of waiting for it.
  Clock::setFake(Clock::now());
  callflow::rejectIncomingCallForPermission();
  settle();
  Clock::advance(std::chrono::seconds(1));
  settle();
  const auto shown = takeNotices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].body,
            "You missed a video call. Please enable permission in App Settings to help you connect with your friends.");
}

TEST_F(CallFlowTest, ReportIncomingCall) {
  // A VoIP call is only renamed, while another call gets the delegate set and is then reported.
  // Hidden content replaces the caller's name by the application's name in both paths. A report
  // the system refuses must not be acknowledged to the caller, so no RECEIVED is sent.
  struct Case {
    bool voip;
    bool hidden;
    bool fails;
    bool audio;
    std::vector<std::string> calls;
    bool received;
  };
  const std::vector<Case> cases = {
      {true, false, false, true, {"CallKitManager.updateRemoteHandle(Alice)"}, true},
      {true, true, false, true, {"CallKitManager.updateRemoteHandle(Quorvane)"}, true},
      {false, false, false, true, {"CallKitManager.delegate", "CallKitManager.reportIncomingCall(Alice audio)"}, true},
      {false, true, false, false, {"CallKitManager.delegate", "CallKitManager.reportIncomingCall(Quorvane video)"}, true},
      {false, false, true, true, {"CallKitManager.delegate", "CallKitManager.reportIncomingCall(Alice audio)"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voip * 100 + c.hidden * 10 + c.fails);
    callInRoom(c.audio ? CallType::Audio : CallType::Video, CallDirection::Incoming);
    CallManager::shared().setNameString("Alice");
    CallManager::shared().setIsVoipCall(c.voip);
    QorDefaults::setHideNotificationContent(c.hidden);
    permissions->reportFails = c.fails;
    clearCalls();
    callflow::reportIncomingCall(c.audio);
    settle();
    EXPECT_EQ(actions(), c.calls);
    const std::string type = c.audio ? "audio" : "video";
    EXPECT_EQ(takeSent(), c.received ? std::vector<std::string>{"RECEIVED R1 " + type + " " + kMe + " " + kSocket}
                                     : std::vector<std::string>{});
  }
}

TEST_F(CallFlowTest, SendReceivedAcknowledgeNamesTheCallAndChecks) {
  // The empty name must be replaced by a fixed one before the call is reported, while a known name
  // stays.
  for (const std::string name : {"", "Alice"}) {
    callInRoom(CallType::Audio, CallDirection::Incoming);
    CallManager::shared().setNameString(name);
    CallManager::shared().setIsVoipCall(true);
    takeSent();
    callflow::sendReceivedAcknowledge();
    settle();
    EXPECT_EQ(CallManager::shared().nameString(), name.empty() ? "Quorvane Call" : name);
    EXPECT_EQ(takeSent(), std::vector<std::string>{"RECEIVED R1 audio " + kMe + " " + kSocket});
    // A ringing timer must not run on into the next round or the next test.
    CallManager::invalidateRingingTimer();
  }
}

TEST_F(CallFlowTest, ContactNames) {
  // For Alice and Bob with four JIDs, the own one is left out, three remain, and the shown first
  // name accounts for one of them, which leaves "(+ 2)". Without the own JID in the list the
  // result is the same. A single name is shown as it is, however many JIDs there are.
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> jids;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"Alice"}, {kAlice, kBob, kCarol}, "Alice"},
      {{"Alice", "Bob"}, {kAlice, kBob, kMe, kCarol}, "Alice and (+ 2)"},
      {{"Alice", "Bob"}, {kAlice, kBob, kCarol}, "Alice and (+ 2)"},
      {{"Alice", "Bob"}, {kAlice, kMe}, "Alice"},
      {{"Alice", "Bob"}, {kAlice}, ""},
      {{}, {kAlice, kBob, kCarol}, " and (+ 2)"},
      {{}, {kAlice, kMe}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // A non-empty start value makes the rows that expect an empty name meaningful: the name must
    // be overwritten, not just left alone.
    CallManager::shared().setNameString("before");
    CallManager::setIncomingUserJidArr(c.jids);
    CallManager::getContactNames(c.names);
    EXPECT_EQ(CallManager::shared().nameString(), c.shown);
  }
}

TEST_F(CallFlowTest, CallScreenPresentation) {
  // The follow-up is expected only where the screen was really presented. A call screen that is
  // already up, with its navigation controller known, leads to an outgoing report instead, and
  // another screen in the way leads to nothing.
  struct Case {
    bool canPresent;
    QorPresentedScreen screen;
    bool callViewController;
    bool navigation;
    bool viewToPresent;
    std::vector<std::string> ui;
    bool reportedOutgoing;
    bool followedUp;
  };
  using S = QorPresentedScreen;
  const std::vector<Case> cases = {
      {true, S::nothing, true, false, false, {"present from root"}, false, true},
      {true, S::nothing, true, false, true, {"present from view"}, false, true},
      {true, S::nothing, false, false, false, {}, false, false},
      {true, S::callScreen, true, true, false, {}, true, false},  // already up: an outgoing report
      {true, S::callScreen, true, false, false, {}, false, false},
      {true, S::other, true, true, false, {}, false, false},
      {false, S::nothing, true, false, false, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.canPresent * 1000 + static_cast<int>(c.screen) * 100 + c.callViewController * 10 + c.navigation);
    ui->present = c.canPresent;
    ui->screen = c.screen;
    auto& m = CallManager::shared();
    m.setNameString("Bob");
    CallManager::setCallViewController(c.callViewController ? std::make_shared<int>(1) : nullptr);
    m.setCallNavigationController(c.navigation ? std::make_shared<int>(2) : nullptr);
    m.setViewToPresent(c.viewToPresent ? std::make_shared<int>(3) : nullptr);
    clearCalls();
    bool followedUp = false;
    callflow::presentCallUI([&] { followedUp = true; });
    EXPECT_FALSE(followedUp);  // queued
    settle();
    EXPECT_EQ(ui->take(), c.ui);
    EXPECT_EQ(called("CallKitManager.reportOutgoingCall(Bob)"), c.reportedOutgoing);
    // The system call delegate is set in every row, even where no screen can be shown, so that
    // actions from the system's own call screen still reach the flows.
    EXPECT_TRUE(called("CallKitManager.delegate"));
    EXPECT_EQ(followedUp, c.followedUp);
    if (!c.ui.empty()) {
      // The flow must keep the very handle the host returned, since later presentations decide by
      // whether one is stored.
      EXPECT_EQ(m.callNavigationController(), ui->navigation);
    }
  }
}

TEST_F(CallFlowTest, HeadlessCallUiPresentsAtOnce) {
  // Without a call UI the flow has no host to ask. It then treats the call view controller as the
  // navigation controller too and runs the follow-up, so that a call can proceed with no window at
  // all.
  QorHost::setCallUi(nullptr);
  CallManager::setCallViewController(std::make_shared<int>(1));
  bool followedUp = false;
  callflow::presentCallUI([&] { followedUp = true; });
  settle();
  EXPECT_TRUE(followedUp);
  EXPECT_EQ(CallManager::shared().callNavigationController(), CallManager::shared().callViewController());
  permissions->record = RecordPermission::denied;  // an alert is only logged
  callflow::checkMicrophonePermission([](bool) {});
  settle();
}

// ---------------------------------------------------------------- incoming payloads

nlohmann::json calling(const std::string& room, nlohmann::json more = nlohmann::json::object()) {
  // The smallest payload that rings: an audio call from Alice, one to one.
  nlohmann::json p = {{"call_status", "CALLING"}, {"room_id", room}, {"call_mode", "onetoone"},
                      {"call_type", "audio"},     {"Jid", kAlice}};
  // update() overwrites keys that exist, so a test can replace a default as well as add to it;
  // passing null for "Jid" removes the caller in effect.
  p.update(more);
  return p;
}

TEST_F(CallFlowTest, ACallingPayloadRingsBetweenCalls) {
  // The caller comes first in the joined list, then the users, then the invitees. Entries that are
  // not texts are skipped, so a user list holding only the number 5 equals no list, and an empty
  // group id counts as none.
  struct Case {
    const char* name;
    nlohmann::json payload;
    std::string incomingCallJid;
    std::vector<std::string> host;
    std::optional<std::string> groupId;
    bool isVoip;
  };
  const std::vector<Case> cases = {
      {"one to one", calling("N1", {{"isVoip", true}}), kAlice, {"names " + kAlice}, std::nullopt, true},
      {"group", calling("N1", {{"users", {kBob, kCarol}}, {"group_id", "team"}, {"call_mode", "onetomany"}}),
       kAlice + "," + kBob + "," + kCarol, {"names " + kAlice + "|" + kBob + "|" + kCarol, "group team"}, "team", false},
      {"one user and an invitation", calling("N1", {{"users", {kBob}}, {"invite", {kCarol}}}),
       kAlice + "," + kBob + "," + kCarol, {"names " + kAlice + "|" + kBob + "|" + kCarol}, std::nullopt, false},
      {"one user that is not a text", calling("N1", {{"users", {5}}}), kAlice, {"names " + kAlice}, std::nullopt, false},
      {"an empty group id", calling("N1", {{"group_id", ""}}), kAlice, {"names " + kAlice}, std::nullopt, false},
      {"no caller, no users", calling("N1", {{"Jid", nullptr}}), "", {"names "}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetCallState();
    CallManager::shared().setOwnJID(kMe);
    CallManager::setDelegate(host);
    // The marker of an earlier call answered as engaged; ringing anew must clear it, or the next
    // payload for that room would be dropped.
    CallManager::shared().setTempRoomId("stale");
    takeEvents();
    clearCalls();
    // Passed in empty. The handler has to fill this object and install it as the current one,
    // which is checked by pointer.
    auto state = std::make_shared<GroupCallUtils>();
    onMain([&] { incomingcall::handleIncomingCallPayload(c.payload, state); });
    auto& m = CallManager::shared();
    EXPECT_EQ(m.incomingCallJid(), c.incomingCallJid);
    EXPECT_EQ(takeEvents(), c.host);
    EXPECT_EQ(m.groupId(), c.groupId);
    EXPECT_EQ(m.isVoipCall(), c.isVoip);
    EXPECT_EQ(m.tempRoomId(), std::nullopt);
    EXPECT_EQ(m.isAudioRouted(), false);
    // The call rings on the given state.
    EXPECT_EQ(m.groupCallUtils(), state);
    EXPECT_EQ(state->fields().mRoomId, "N1");
    EXPECT_TRUE(called("WebRtcCallService.handleAction(ACTION_SHOW_CALL_UI)"));
    const auto row = RealmCallLog::fetch("N1");
    ASSERT_TRUE(row);
    // The row is written as missed as soon as the call rings, so a call nobody reacts to is right
    // without another write; answering changes it.
    EXPECT_EQ(row->callState, "MissedCall");
    EXPECT_EQ(row->userList, c.incomingCallJid);
    EXPECT_EQ(row->groupId, c.groupId);
    EXPECT_GT(row->callTime, 0);
    // All cases use room N1, so the row must go before the next case, whose own values would
    // otherwise meet an existing row.
    CallLogManager::removeCallLog(*row);
  }
  // This is what the last row leaves behind, the one without caller and users: a list with one
  // empty text, not an empty list. Code that counts the entries has to allow for that.
  EXPECT_EQ(CallManager::incomingUserJidArr(), std::vector<std::string>{""});
}

TEST_F(CallFlowTest, ACallingPayloadDuringACallIsAnsweredAsEngaged) {
  // The running call is video and the payload announces audio, so the checks below can tell which
  // call a value was taken from.
  callInRoom(CallType::Video, CallDirection::Outgoing);
  auto state = std::make_shared<GroupCallUtils>();
  onMain([&] {
    incomingcall::handleIncomingCallPayload(calling("N2", {{"users", {kBob}}, {"call_type", "audio"}}), state);
  });
  auto& m = CallManager::shared();
  EXPECT_EQ(m.tempRoomId(), "N2");
  // One entry under "users" is enough to mark the waiting call as a group call.
  EXPECT_TRUE(m.tempIsGroupCall());
  // The new room is joined only in order to refuse there. The join names the running call's type,
  // video, whereas the stored row keeps the payload's audio.
  EXPECT_EQ(actions(), (std::vector<std::string>{"SignalServerManager.createAndJoinRoom(N2 " + kMe + " video call)",
                                                 "VevorWebRtc.didReceivedSocketResponse(false)"}));
  EXPECT_EQ(state->fields().mRoomId, "");  // untouched
  EXPECT_EQ(RealmCallLog::fetch("N2")->callState, "MissedCall");

  // The join confirmed: the new call is refused as engaged; its own row is ended, the current
  // call's is left alone.
  m.setGroupId(std::nullopt);
  takeSent();
  // Works from the temporary room id set by the payload, not from the current call's room; hence
  // ENGAGED goes to N2 and the end time is written to that row.
  callflow::endCallAsBusy();
  EXPECT_EQ(takeSent(), std::vector<std::string>{"ENGAGED N2 video " + kMe + " " + kSocket});
  const auto row = RealmCallLog::fetch("N2");
  EXPECT_GT(row->endTime, 0);
  EXPECT_EQ(row->callType, "audio");
  EXPECT_EQ(row->callState, "MissedCall");
  // The running call never had a row in this test, so finding one would mean that the refusal had
  // written to the wrong room.
  EXPECT_FALSE(RealmCallLog::fetch("R1"));
}

TEST_F(CallFlowTest, PayloadsThatAreDropped) {
  // Each payload fails at a different point: a room already handled, a status or mode that is
  // absent or unknown, a value of the wrong JSON type, or an invitation that does not fit the
  // current call.
  struct Case {
    const char* name;
    nlohmann::json payload;
  };
  const std::vector<Case> cases = {
      {"the current call again (VoIP and XMPP both bring it)", calling("R1")},
      {"the call being answered as engaged again", calling("T1")},
      {"no status", {{"room_id", "N3"}, {"call_mode", "onetoone"}}},
      {"an unknown status", {{"call_status", "RINGING"}, {"room_id", "N3"}, {"call_mode", "onetoone"}}},
      {"no mode", {{"call_status", "CALLING"}, {"room_id", "N3"}, {"Jid", kAlice}}},
      {"a room that is not a text", {{"call_status", "CALLING"}, {"room_id", 3}, {"call_mode", "onetoone"}}},
      {"an invitation for another room", {{"call_status", "INVITEUSERS"}, {"room_id", "N3"}, {"invite", {kCarol}}}},
      {"an invitation without a list of texts", {{"call_status", "INVITEUSERS"}, {"room_id", "R1"}, {"invite", {1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto current = callInRoom(CallType::Audio, CallDirection::Incoming);
    auto& m = CallManager::shared();
    m.setGroupCallUtils(current);
    // These three values and the current state serve as tripwires. The handler must decide to drop
    // before it changes anything, so all of them have to come out as they went in.
    m.setTempRoomId("T1");
    m.setGroupId("g");
    m.setIncomingCallJid("kept");
    clearCalls();
    takeEvents();
    onMain([&] { incomingcall::handleIncomingCallPayload(c.payload, std::make_shared<GroupCallUtils>()); });
    EXPECT_TRUE(actions().empty());
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(m.tempRoomId(), "T1");
    EXPECT_EQ(m.groupId(), "g");
    EXPECT_EQ(m.incomingCallJid(), "kept");
    EXPECT_EQ(m.groupCallUtils(), current);
    // No row may exist for the dropped room, nor for R1: the duplicate of the current call must
    // not write one either.
    EXPECT_FALSE(RealmCallLog::fetch("N3"));
    EXPECT_FALSE(RealmCallLog::fetch("R1"));
  }
}

TEST_F(CallFlowTest, AnInvitationJoinsTheCurrentCall) {
  struct Case {
    std::optional<std::string> storedUsers;  // none: no row
    std::string userList;
    std::string mode;
  };
  // The mode follows the number of others in the merged list. Alice and Carol are two, so the call
  // turns into "onetomany"; the own JID and Carol are one, so it stays "onetoone".
  const std::vector<Case> cases = {
      {std::nullopt, kCarol, "onetoone"},
      {kAlice, kAlice + "," + kCarol, "onetomany"},
      {kMe, kMe + "," + kCarol, "onetoone"},  // the own JID does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userList);
    auto current = callInRoom(CallType::Audio, CallDirection::Incoming);
    auto& m = CallManager::shared();
    m.setGroupCallUtils(current);
    if (c.storedUsers)
      CallLogManager::saveCallLog(RealmCallLog::makeCallLog("R1", kAlice, kMe, 5, 6, 0, "ios", "audio", "IncomingCall",
                                                            "onetoone", *c.storedUsers, std::nullopt));
    // Starts with no participants, so the list checked below can contain only what the invitation
    // added.
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
    takeEvents();
    const nlohmann::json payload = {{"call_status", "INVITEUSERS"}, {"room_id", "R1"}, {"call_mode", "onetoone"},
                                    {"Jid", kAlice},                {"invite", {kCarol}}};
    onMain([&] { incomingcall::handleIncomingCallPayload(payload, std::make_shared<GroupCallUtils>()); });
    EXPECT_EQ(current->fields().mInvitedUsersList, std::optional<std::vector<std::string>>({kCarol}));
    EXPECT_EQ(m.groupCallUtils(), current);  // never rebound to the payload's empty state
    EXPECT_EQ(CallManager::getCallUsersList(), std::vector<std::string>{kCarol});
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"action ACTION_INVITE_USERS "});
    const auto row = RealmCallLog::fetch("R1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->userList, c.userList);
    if (c.storedUsers) {
      EXPECT_EQ(row->callMode, c.mode);
      EXPECT_EQ(row->callState, "IncomingCall");
      // Merging the invitee into a stored row must keep its history: state and start time are
      // those saved above, not the ones of a freshly written missed call.
      EXPECT_EQ(row->startTime, 6);
    } else {
      EXPECT_EQ(row->callState, "MissedCall");
    }
    CallLogManager::removeCallLog(*row);
    CallManager::invalidateRingingTimer();
  }
}

// One call's VoIP push (on the host's push thread) and its XMPP message (on the main queue) in
// either order: the screen is rung once. A push that rang it first makes the call a VoIP call even
// when the message is handled before the push's own payload, so the incoming report only names it.
TEST_F(CallFlowTest, ACallDeliveredByPushAndXmppRingsTheScreenOnce) {
  for (const bool pushFirst : {true, false}) {
    // In the second round the message is handled without an earlier claim, so the call must not
    // count as a VoIP call.
    SCOPED_TRACE(pushFirst ? "push first" : "XMPP message first");
    resetCallState();
    CallManager::shared().setOwnJID(kMe);
    CallManager::shared().setOwnSocketId(kSocket);
    if (pushFirst) {
      // The first to claim a room gets true and is the one to ring the screen.
      EXPECT_TRUE(incomingcall::claimScreenForVoipPush("N6"));
    }
    auto state = std::make_shared<GroupCallUtils>();
    onMain([&] { incomingcall::handleIncomingCallPayload(calling("N6"), state); });
    // After the message has been handled the room is taken in both orders, so a late push must not
    // ring it again.
    EXPECT_FALSE(incomingcall::claimScreenForVoipPush("N6"));
    EXPECT_EQ(CallManager::shared().isVoipCall(), pushFirst);

    callservicestate::setCurrent(state);  // the call service took the call
    CallManager::shared().setNameString("Alice");
    clearCalls();
    callflow::reportIncomingCall(true);
    settle();
    const std::vector<std::string> named = {"CallKitManager.updateRemoteHandle(Alice)"};
    const std::vector<std::string> reported = {"CallKitManager.delegate", "CallKitManager.reportIncomingCall(Alice audio)"};
    // The push has already shown the call to the system, so only its name is updated; without a
    // push it has to be reported in full.
    EXPECT_EQ(actions(), pushFirst ? named : reported);
    EXPECT_EQ(takeSent(), std::vector<std::string>{"RECEIVED N6 audio " + kMe + " " + kSocket});
    CallLogManager::removeCallLog(*RealmCallLog::fetch("N6"));
  }
}

TEST_F(CallFlowTest, PostedPayloadsReachTheIncomingHandling) {
  // Posted from the queue that XMPP messages arrive on. The sync returns once the post is made,
  // and the handling then takes place in settle().
  platform::DispatchQueue::serial("xmppBackgroundQueue").sync([] {
    platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, calling("N4"));
  });
  settle();
  EXPECT_EQ(RealmCallLog::fetch("N4")->callState, "MissedCall");
  EXPECT_EQ(CallManager::shared().groupCallUtils()->fields().mRoomId, "N4");
}

// ---------------------------------------------------------------- ending and the missed-call notice

TEST_F(CallFlowTest, EndCallAndSaveLog) {
  callInRoom(CallType::Video, CallDirection::Incoming);
  // The stored row says "audio" and has a call time of 7. Ending a video call must replace the
  // type and fill the end time, yet keep the call time and the state.
  saveRow("R1", "IncomingCall", 7);
  CallManager::shared().setGroupId("team");
  callflow::endCallAndSaveLog();
  EXPECT_EQ(takeSent(), std::vector<std::string>{"ENDED R1 video " + kMe + " " + kSocket});
  auto row = RealmCallLog::fetch("R1");
  EXPECT_EQ(row->callTime, 7);
  EXPECT_GT(row->endTime, 0);
  EXPECT_EQ(row->callState, "IncomingCall");
  EXPECT_EQ(row->callType, "video");
  EXPECT_TRUE(called("CallLogManager.syncCallLogs"));

  // A row that was never written (the call service writes it when the call starts) is written as
  // an outgoing one without a called user, and the upload's read of the store drops such a row as
  // invalid.
  callInRoom(CallType::Audio, CallDirection::Outgoing, [](Fields& f) { f.mRoomId = "R9"; });
  // The row would be for R9, the room set by the override above.
  callflow::endCallAndSaveLog();
  EXPECT_TRUE(called("CallLogManager.syncCallLogs"));
  EXPECT_FALSE(RealmCallLog::fetch("R9"));

  // Without a call (or a room) nothing is sent, stored or synced.
  for (bool state : {false, true}) {
    if (state) {
      // A call state exists here but has no room, the second way of having nothing to end; the
      // first is no state at all.
      serviceCall([](Fields& f) { f.mRoomId.reset(); });
    } else {
      callservicestate::setCurrent(nullptr);
    }
    clearCalls();
    takeSent();
    callflow::endCallAndSaveLog();
    // endCallAsBusy works from the temporary room, so that must be empty too for nothing to be
    // sent.
    CallManager::shared().setTempRoomId(std::nullopt);
    callflow::endCallAsBusy();
    EXPECT_TRUE(takeSent().empty());
    EXPECT_FALSE(called("CallLogManager.syncCallLogs"));
    EXPECT_FALSE(RealmCallLog::fetch(""));
  }
}

TEST_F(CallFlowTest, MissedCallNotices) {
  // A call counts as a group call either through the temporary room's flag, even with no
  // participants, or through more than one participant. Turning notifications off suppresses the
  // notice, but the unread count still rises.
  struct Case {
    QorApplicationState state;
    CallType type;
    bool groupByTemp;          // tempRoomId of a group call
    int participants;          // others in the participant list (without tempRoomId)
    bool notificationsOn;
    std::string body;          // "" when no local notification
  };
  using AS = QorApplicationState;
  const std::vector<Case> cases = {
      {AS::background, CallType::Audio, false, 1, true, "You missed an audio call"},
      {AS::inactive, CallType::Video, false, 1, true, "You missed a video call"},
      {AS::background, CallType::Audio, true, 0, true, "You missed a group audio call"},
      {AS::background, CallType::Video, false, 2, true, "You missed a group video call"},
      {AS::background, CallType::Audio, false, 1, false, ""},
      {AS::active, CallType::Video, false, 1, true, ""},
      {AS::active, CallType::Audio, false, 0, false, ""},
  };
  auto missed = std::make_shared<std::vector<std::string>>();
  struct MissedDelegate : MissedCallNotificationDelegate {
    std::shared_ptr<std::vector<std::string>> out;
    void onMissedCall(bool oneToOne, const std::string& jid, const std::optional<std::string>& groupId,
                      const std::string& type, const std::vector<std::string>& users) override {
      // Flattens all arguments into one text so that a single comparison covers them; an absent
      // group id prints as "-", which keeps it apart from an empty one.
      std::string text = std::string(oneToOne ? "1:1" : "many") + " '" + jid + "' '" + groupId.value_or("-") + "' " +
                         type;
      for (const auto& u : users) text += " [" + u + "]";
      out->push_back(text);
    }
  };
  auto delegate = std::make_shared<MissedDelegate>();
  delegate->out = missed;
  CallManager::setMissedCallNotificationDelegate(delegate);
  // The notice is due one second after the call, and the fake clock lets the test look just before
  // and just after that moment.
  Clock::setFake(Clock::now());
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state) * 1000 + static_cast<int>(c.type) * 100 + c.participants * 10 +
                 c.notificationsOn);
    auto& m = CallManager::shared();
    callInRoom(c.type, CallDirection::Incoming);
    m.setNameString("Alice");
    m.setTempRoomId(c.groupByTemp ? std::optional<std::string>("T1") : std::nullopt);
    m.setTempIsGroupCall(c.groupByTemp);
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
    for (int i = 0; i < c.participants; ++i) CallParticipantsUtilities::shared().addCallUsers({"p" + std::to_string(i)});
    QorConstants::setIsLoaclNotificationEnabled(c.notificationsOn);
    platform::Application::setState(c.state);
    // With the badge at 4 and the unread count at 2, the two sums, 5 and 3, cannot be mistaken for
    // each other.
    platform::Application::setBadgeNumber(4);
    QorDefaults::setUnreadMissedCallCount(2);
    posted->clear();
    missed->clear();
    callflow::showLocalNotification("", c.type);
    settle();
    EXPECT_EQ(QorDefaults::unreadMissedCallCount(), 3);
    EXPECT_EQ(*posted, std::vector<std::int64_t>{3});
    const bool active = c.state == AS::active;
    // In the foreground the badge is raised directly. Otherwise it stays at 4 and the notice
    // itself carries the 5, which avoids counting the call twice.
    EXPECT_EQ(platform::Application::badgeNumber(), active ? 5 : 4);
    EXPECT_TRUE(takeNotices().empty());  // a second later
    Clock::advance(std::chrono::seconds(1));
    settle();
    const auto shown = takeNotices();
    if (c.body.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, "Alice");
      EXPECT_EQ(shown[0].body, c.body);
      EXPECT_EQ(shown[0].badge, 5);
      EXPECT_EQ(shown[0].threadIdentifier, "media-call");
      EXPECT_EQ(shown[0].identifier, "R1");
    }
    std::vector<std::string> expectedMissed;
    // The delegate is the foreground's replacement for the notice, and it obeys the same switch.
    // With no participants it still gets one user, an empty text, printed as " []".
    if (active && c.notificationsOn) {
      std::string users;
      for (int i = 0; i < c.participants; ++i) users += " [p" + std::to_string(i) + "]";
      expectedMissed.push_back(std::string("many '' '' ") + (c.type == CallType::Video ? "video call" : "audio call") +
                               (users.empty() ? " []" : users));
    }
    EXPECT_EQ(*missed, expectedMissed);
  }
  // Hidden content: the application's name; no call: "#missed_call".
  callservicestate::setCurrent(nullptr);
  QorConstants::setIsLoaclNotificationEnabled(true);
  QorDefaults::setHideNotificationContent(true);
  platform::Application::setState(AS::background);
  callflow::showLocalNotification("", CallType::Audio);
  Clock::advance(std::chrono::seconds(1));
  settle();
  const auto shown = takeNotices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Quorvane");
  EXPECT_EQ(shown[0].identifier, "#missed_call");
}

TEST_F(CallFlowTest, CallActionRouting) {
  // The contact delegate is told before the host. An accepted conversion that was cancelled in the
  // meantime still reaches the contact delegate but is kept from the host.
  struct Case {
    CallAction action;
    bool cancelled;  // isCancelRequest
    std::vector<std::string> host;
    bool gate;
    bool userCancel;  // isUserCancelRequest afterwards
  };
  const std::vector<Case> cases = {
      {CallAction::ACTION_REMOTE_HANGUP, false, {"contact action ACTION_REMOTE_HANGUP bob", "action ACTION_REMOTE_HANGUP bob"}, false, false},
      {CallAction::CHANGE_TO_AUDIO_CALL, false, {"contact action CHANGE_TO_AUDIO_CALL bob", "action CHANGE_TO_AUDIO_CALL bob"}, false, true},
      // Through the permission gate (granted here): delivered, the user's cancel cleared.
      {CallAction::ACTION_VIDEO_CALL_CONVERSION, false,
       {"contact action ACTION_VIDEO_CALL_CONVERSION bob", "action ACTION_VIDEO_CALL_CONVERSION bob"}, true, false},
      {CallAction::ACTION_VIDEO_CALL_CONVERSION_ACCEPTED, true, {"contact action ACTION_VIDEO_CALL_CONVERSION_ACCEPTED bob"}, false, false},
      {CallAction::ACTION_VIDEO_CALL_CONVERSION_ACCEPTED, false,
       {"contact action ACTION_VIDEO_CALL_CONVERSION_ACCEPTED bob", "action ACTION_VIDEO_CALL_CONVERSION_ACCEPTED bob"}, false, false},
  };
  CallManager::setOnCallStatusDelegate(contact);
  // Set once before the loop, and carried from row to row: the hang-up clears it, the change to
  // audio sets it, the conversion clears it again. The order of the rows therefore matters.
  CallManager::shared().setIsUserCancelRequest(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(caseName(c.action));
    CallManager::shared().setIsCancelRequest(c.cancelled);
    clearCalls();
    takeEvents();
    callflow::notifyCallAction(c.action, "bob");
    settle();
    EXPECT_EQ(takeEvents(), c.host);
    EXPECT_EQ(called("QorPermissionProvider.recordPermissionState"), c.gate);  // the permission gate asked
    EXPECT_EQ(CallManager::shared().isUserCancelRequest(), c.userCancel);
  }
  // A remote video track follows its action; delivered on the main queue, from any thread.
  std::thread other([] { callflow::notifyCallAction(CallAction::ACTION_REMOTE_VIDEO_ADDED, "bob", std::make_shared<StillTrack>()); });
  other.join();
  settle();
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"contact action ACTION_REMOTE_VIDEO_ADDED bob",
                                                    "action ACTION_REMOTE_VIDEO_ADDED bob", "track bob"}));
  EXPECT_TRUE(host->onMainThread);
}

// ---------------------------------------------------------------- answer and end

TEST_F(CallFlowTest, CallDidAnswered) {
  struct Case {
    CallType type;
    RecordPermission record;
    CameraAuthorization camera;
    bool answered;
  };
  const std::vector<Case> cases = {
      {CallType::Audio, RecordPermission::granted, CameraAuthorization::denied, true},
      {CallType::Audio, RecordPermission::denied, CameraAuthorization::authorized, false},
      // A video call tests the camera only here.
      {CallType::Video, RecordPermission::denied, CameraAuthorization::authorized, true},
      {CallType::Video, RecordPermission::granted, CameraAuthorization::notDetermined, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type) * 10 + c.answered);
    auto state = callInRoom(c.type, CallDirection::Incoming);
    saveRow("R1", "MissedCall", 3);
    // Checked before the branch below: the flag must be cleared whether the answer succeeds or is
    // refused.
    CallManager::shared().setMakeConnectionsOnly(true);
    CallManager::shared().setGroupId("team");
    permissions->record = c.record;
    permissions->camera = c.camera;
    clearCalls();
    takeEvents();
    callflow::callDidAnswered();
    settle();
    EXPECT_FALSE(CallManager::shared().makeConnectionsOnly());
    const auto row = RealmCallLog::fetch("R1");
    const std::string type = c.type == CallType::Audio ? "audio" : "video";
    if (c.answered) {
      EXPECT_EQ(takeEvents(), std::vector<std::string>{"status ATTENDED "});
      EXPECT_EQ(takeSent(), std::vector<std::string>{"ATTENDED R1 " + type + " " + kMe + " " + kSocket});
      // Answering turns the missed row into an incoming one and writes the start time, while the
      // call time of 3 stays. On a refusal the row keeps its state, so the call is still listed as
      // missed.
      EXPECT_EQ(row->callState, "IncomingCall");
      EXPECT_EQ(row->callTime, 3);
      EXPECT_GT(row->startTime, 0);
      EXPECT_TRUE(called("WebRtcCallService.initWebRtcClient"));
      EXPECT_TRUE(state->fields().mIsCallAttended);
    } else {
      EXPECT_EQ(takeEvents(), std::vector<std::string>{"action INCOMING_ACTION_PERMISSION_DENIED "});
      EXPECT_TRUE(takeSent().empty());
      EXPECT_EQ(row->callState, "MissedCall");
      EXPECT_FALSE(called("WebRtcCallService.initWebRtcClient"));
      EXPECT_FALSE(state->fields().mIsCallAttended);
    }
    // Every case saves R1 anew, so the row is removed first.
    CallLogManager::removeCallLog(*row);
  }
  // A call joined by link is also reported to the system as outgoing; it stays in idle, answered.
  const auto linked = callInRoom(CallType::Audio, CallDirection::Incoming);
  CallManager::shared().groupCallUtils()->update([](Fields& f) { f.isJoinedViaLink = true; });
  CallManager::shared().setNameString("Team call");
  permissions->record = RecordPermission::granted;
  clearCalls();
  callflow::callDidAnswered();
  // Checked without settle(), so the report to the system has to happen before callDidAnswered
  // returns.
  EXPECT_TRUE(called("CallKitManager.reportOutgoingCall(Team call)"));
  EXPECT_EQ(linked->fields().phase, CallPhase::idle);
  EXPECT_TRUE(linked->fields().mIsCallAttended);
  // Such a call may be the first the call screen shows (nothing set call control as its delegate
  // yet): the screen's start action still enables the audio.
  CallFloors::system().setCallKitDelegate(nullptr);
  settle();
  clearCalls();
  callflow::callDidAnswered();
  settle();
  EXPECT_TRUE(called("CallKitManager.reportOutgoingCall(Team call)"));
  EXPECT_TRUE(called("AudioManager.enableAudioSession"));
  // Ends the system's call from this part, so that the ringing call below is answered without a
  // call left open there.
  CallFloors::system().endSystemCall();
  settle();
  // A call that rings moves on with the answer.
  const auto ringing =
      callInRoom(CallType::Audio, CallDirection::Incoming, [](Fields& f) { f.phase = CallPhase::incomingRinging; });
  callflow::callDidAnswered();
  EXPECT_EQ(ringing->fields().phase, CallPhase::connecting);
  EXPECT_TRUE(ringing->fields().mIsCallAttended);
}

TEST_F(CallFlowTest, CallDidFailed) {
  // The three flags decide the message. Outgoing or attended calls send ENDED; an incoming call
  // not attended sends BUSY when declined and nothing when it rang out, since its caller is not
  // waiting for an answer any more.
  struct Case {
    CallDirection direction;
    bool attended;
    bool outgoingTimedOut;
    bool incomingTimedOut;
    std::vector<std::string> sent;  // message types
    std::vector<std::string> host;
  };
  const std::vector<std::string> outgoingHangup = {"status DISCONNECTED ", "action ACTION_LOCAL_HANGUP "};
  // An incoming end reports the disconnected status twice, an outgoing one once; the number is
  // compared, not only the presence.
  const std::vector<std::string> incomingHangup = {"status DISCONNECTED ", "status DISCONNECTED ",
                                                   "action ACTION_LOCAL_HANGUP "};
  using D = CallDirection;
  const std::vector<Case> cases = {
      {D::Outgoing, false, false, false, {"ENDED"}, outgoingHangup},
      {D::Outgoing, false, true, false, {"ENDED"}, {}},  // rang out: the end is not reported again
      {D::Incoming, true, false, false, {"ENDED"}, incomingHangup},
      {D::Incoming, false, false, false, {"BUSY"}, incomingHangup},  // declined
      {D::Incoming, false, false, true, {}, incomingHangup},         // rang out: no busy
      {D::Incoming, true, false, true, {"ENDED"}, incomingHangup},
  };
  int room = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.direction) * 100 + c.attended * 10 + c.outgoingTimedOut + c.incomingTimedOut);
    // Each case gets a room of its own, F1 onwards, so the repeated end action below is judged
    // against this case's call alone.
    const std::string roomId = "F" + std::to_string(++room);
    callInRoom(CallType::Audio, c.direction, [&](Fields& f) {
      f.mRoomId = roomId;
      f.mIsCallAttended = c.attended;
    });
    {
      std::lock_guard lock(callStateMutex());
      callManagerStatics().isOutgoingRingingTimedOut = c.outgoingTimedOut;
      callManagerStatics().isIncomingRingingTimedOut = c.incomingTimedOut;
    }
    Clock::setFake(Clock::now());
    // The timer is armed so that the check further down can show that the end stopped it.
    CallManager::initiateRingingTimer();
    settle();
    clearCalls();
    takeEvents();
    callflow::callDidFailed();
    settle();
    std::vector<std::string> types;
    // Cuts at the first blank and keeps the message type, so "ENDED F1 audio ..." counts as
    // "ENDED".
    for (const auto& s : takeSent()) types.push_back(s.substr(0, s.find(' ')));
    EXPECT_EQ(types, c.sent);
    auto host = takeEvents();
    std::sort(host.begin(), host.end());  // statuses and actions each keep their own order
    auto expected = c.host;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(host, expected);
    EXPECT_TRUE(called("WebRtcCallService.destroyResourcesKeepRoom(false)"));
    {
      std::lock_guard lock(callStateMutex());
      // The outgoing flag is used up by the end of the outgoing call it belongs to: in the second
      // row it goes from true to false. Left standing, it would silence the end of a later call.
      EXPECT_EQ(callManagerStatics().isOutgoingRingingTimedOut, c.direction == D::Incoming && c.outgoingTimedOut);
      EXPECT_FALSE(callManagerStatics().isIncomingRingingTimedOut);
    }
    // The ringing timer was stopped.
    Clock::advance(std::chrono::seconds(31));
    settle();
    EXPECT_FALSE(called("AudioManager.stopPlayingTone"));
    // The end action the teardown causes comes again: nothing more.
    clearCalls();
    // The second round expects an empty action list as well, so even releasing the resources
    // happens only once per call.
    callflow::callDidFailed();
    settle();
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(actions().empty());
    Clock::setFake(std::nullopt);
  }
  // Without a call: nothing sent or reported, but the resources are released.
  callservicestate::setCurrent(nullptr);
  clearCalls();
  // Releasing the resources does not depend on a call, so anything half set up is cleaned away
  // too.
  callflow::callDidFailed();
  settle();
  EXPECT_TRUE(takeSent().empty());
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_TRUE(called("WebRtcCallService.destroyResourcesKeepRoom(false)"));
}

// The end runs on the main queue whichever thread asks: on a turn of the main queue at once, from
// a host's thread (the main queue not pumped meanwhile, as when the host's loop thread is the one
// asking) it is queued and the call returns; the end itself then comes on the next turn.
TEST_F(CallFlowTest, DisconnectCall) {
  const auto fromHostThread = [] {
    // The promise is shared with a detached thread. If disconnectCall hung, the test would fail
    // after the wait and leave, and the thread must then still own what it writes to.
    auto returned = std::make_shared<std::promise<void>>();
    auto done = returned->get_future();
    std::thread([returned] {
      CallManager::disconnectCall();
      returned->set_value();
    }).detach();
    // The generous limit turns a deadlock into a failure with a message; in normal runs the future
    // is ready almost at once.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "disconnectCall never returned";
  };
  struct Case {
    const char* name;
    std::function<void()> ask;
    bool endedWhenItReturns;
  };
  for (const auto& [name, ask, endedWhenItReturns] :
       {Case{"main queue",
             [] {
               // runUntilIdle executes the block here, so disconnectCall is asked during a turn of
               // the main queue and must finish the end before the block returns.
               platform::DispatchQueue::main().async([] { CallManager::disconnectCall(); });
               MainLoop::runUntilIdle();
             },
             true},
        Case{"host thread", fromHostThread, false}}) {
    SCOPED_TRACE(name);
    settle();
    callInRoom(CallType::Audio, CallDirection::Outgoing);
    saveRow("R1", "OutgoingCall");
    clearCalls();
    auto onMainQueue = std::make_shared<std::atomic<bool>>(true);
    // Replaces the plain recorder by one that also notes the thread. It keeps filling the same
    // list, so actions() goes on working.
    qortest::callside::setCallHook([c = calls, onMainQueue](const qortest::callside::SideCall& call) {
      if (!platform::DispatchQueue::isMainThread()) *onMainQueue = false;
      std::lock_guard lock(c->mutex);
      c->list.push_back(call);
    });
    ask();
    if (!endedWhenItReturns) {
      EXPECT_TRUE(takeSent().empty()) << "ended on the asking thread";
      EXPECT_TRUE(actions().empty()) << "ended on the asking thread";
      settle();
    }
    EXPECT_EQ(takeSent(), std::vector<std::string>{"ENDED R1 audio " + kMe + " " + kSocket});
    EXPECT_GT(RealmCallLog::fetch("R1")->endTime, 0);
    // An exact sequence: the audio delegate is changed first, the call log is synced next, and the
    // resources go last. The row is closed by then, so the sync finds its end time.
    EXPECT_EQ(actions(), (std::vector<std::string>{"AudioManager.audioManagerDelegate", "CallLogManager.syncCallLogs",
                                                   "WebRtcCallService.destroyResourcesKeepRoom(false)"}));
    EXPECT_TRUE(*onMainQueue) << "a step of the end ran off the main queue";
  }
}

// ---------------------------------------------------------------- ringing time-out

TEST_F(CallFlowTest, RingingTimeout) {
  // Rebuilds the participant list from nothing for each part; only those marked true count as
  // connected, the others are still being waited for.
  const auto participants = [](const std::vector<std::pair<std::string, bool>>& list) {
    auto& p = CallParticipantsUtilities::shared();
    p.setCallParticipantsArray(std::nullopt);
    for (const auto& [jid, connected] : list) {
      p.addCallUsers({jid});
      if (connected) p.updateCallStatus(jid, CALLSTATUS::CONNECTED);
    }
  };
  // A connected group call drops whoever still rings and goes on.
  callInRoom(CallType::Audio, CallDirection::Outgoing, [](Fields& f) { f.mIsCallConnected = true; });
  participants({{kBob, true}, {kCarol, false}});
  Clock::setFake(Clock::now());
  CallManager::initiateRingingTimer();
  settle();
  Clock::advance(std::chrono::seconds(30));
  settle();
  EXPECT_EQ(CallManager::getCallUsersList(), std::vector<std::string>{kBob});
  // The whole list is compared, so for a connected call the time-out may stop the tone and nothing
  // else, in particular no teardown.
  EXPECT_EQ(actions(), std::vector<std::string>{"AudioManager.stopPlayingTone"});
  EXPECT_TRUE(takeSent().empty());

  // An outgoing call nobody answered: flagged and disconnected; the end action then reports nothing.
  callInRoom(CallType::Audio, CallDirection::Outgoing);
  participants({{kBob, false}});
  clearCalls();
  takeEvents();
  // Called directly instead of through the timer, since the parts from here on are about its
  // effects and not about its timing.
  callflow::handleRingingTimeout();
  settle();
  EXPECT_TRUE(CallManager::getCallUsersList().empty());
  EXPECT_TRUE(called("WebRtcCallService.destroyResourcesKeepRoom(false)"));
  EXPECT_EQ(takeSent(), std::vector<std::string>{"ENDED R1 audio " + kMe + " " + kSocket});
  callflow::callDidFailed();
  settle();
  // The end action sends ENDED once more but tells the host nothing: the flag set by the time-out
  // shows that this end was already dealt with.
  EXPECT_EQ(takeSent(), std::vector<std::string>{"ENDED R1 audio " + kMe + " " + kSocket});
  EXPECT_TRUE(takeEvents().empty());

  // An incoming call that rang out: the missed-call notice, and no busy answer at the end.
  callInRoom(CallType::Video, CallDirection::Incoming, [](Fields& f) { f.mRoomId = "R2"; });
  participants({});
  const auto before = QorDefaults::unreadMissedCallCount();
  // No participants are left to wait for, so this counts as rung out: the unread count rises,
  // ENDED goes out, and the flag then holds back the BUSY that declining would send.
  callflow::handleRingingTimeout();
  settle();
  EXPECT_EQ(QorDefaults::unreadMissedCallCount(), before + 1);
  EXPECT_EQ(takeSent(), std::vector<std::string>{"ENDED R2 video " + kMe + " " + kSocket});
  callflow::callDidFailed();
  settle();
  EXPECT_TRUE(takeSent().empty());
}

// An answered call whose media is not up at the ringing time-out (a relay that cannot be reached
// gives the engine no path) did not ring out: no time-out flag, no missed-call notice, no end yet.
// The media gets one more ringing time; when nothing came, the call ends as a connection that could
// not be made (CALL_TIME_OUT about the other participant, then the end). Before, the answered call
// ended as a ring-out, the callee's side with a missed-call notice.
TEST_F(CallFlowTest, AnAnsweredCallWhoseMediaNeverComesEndsAsAConnectionNotMadeAfterOneMoreRingingTime) {
  // The caller's phase still rings (it moves with the media) and the callee's status says he
  // answered; the callee's own phase is connecting.
  for (const auto& [direction, phase] : {std::pair{CallDirection::Outgoing, CallPhase::outgoingRinging},
                                        std::pair{CallDirection::Incoming, CallPhase::connecting}}) {
    SCOPED_TRACE(direction == CallDirection::Outgoing ? "outgoing" : "incoming");
    // The phase is captured with an initialiser because a structured binding could not be captured
    // by name before C++20.
    callInRoom(CallType::Video, direction, [phase = phase](Fields& f) { f.phase = phase; });
    // The assertions below need both flags to start cleared, so that any set flag comes from this
    // round.
    callphases::clearTimeOutFlags();
    auto& participants = CallParticipantsUtilities::shared();
    participants.setCallParticipantsArray(std::nullopt);
    participants.addCallUsers({kBob});
    // ATTENDED is the status that separates this call from one that rang out: somebody answered,
    // only the media is missing.
    participants.updateCallStatus(kBob, CALLSTATUS::ATTENDED);
    const auto missed = QorDefaults::unreadMissedCallCount();
    Clock::setFake(Clock::now());
    takeSent();
    takeEvents();
    clearCalls();
    onMain([] { callflow::handleRingingTimeout(); });
    EXPECT_TRUE(takeSent().empty());
    EXPECT_FALSE(called("WebRtcCallService.destroyResourcesKeepRoom(false)"));
    EXPECT_EQ(CallManager::getCallUsersList(), std::vector<std::string>{kBob});
    {
      std::lock_guard lock(callStateMutex());
      EXPECT_FALSE(callManagerStatics().isOutgoingRingingTimedOut || callManagerStatics().isIncomingRingingTimedOut);
    }
    // Measured from the first time-out: at 29 seconds nothing may have happened, and the one
    // further second completes the extra 30.
    Clock::advance(std::chrono::seconds(29));
    settle();
    EXPECT_TRUE(takeSent().empty());
    Clock::advance(std::chrono::seconds(1));
    settle();
    const auto told = takeEvents();
    // The list may contain other reports as well, so the time-out status is searched for instead
    // of comparing everything.
    EXPECT_NE(std::find(told.begin(), told.end(), "status CALL_TIME_OUT " + kBob), told.end());
    EXPECT_TRUE(called("WebRtcCallService.destroyResourcesKeepRoom(false)"));
    EXPECT_EQ(takeSent(), std::vector<std::string>{"ENDED R1 video " + kMe + " " + kSocket});
    // The call was answered, so it must not be counted as missed when it ends.
    EXPECT_EQ(QorDefaults::unreadMissedCallCount(), missed);
    {
      std::lock_guard lock(callStateMutex());
      EXPECT_FALSE(callManagerStatics().isOutgoingRingingTimedOut || callManagerStatics().isIncomingRingingTimedOut);
    }
    Clock::setFake(std::nullopt);
    settle();
  }
}

// ---------------------------------------------------------------- phases

// Each event in each phase, through call control's one transition function: the next phase (or
// none: the event is dropped and nothing changes; a step that keeps the phase is still taken),
// whether the ringing timer still runs, whether the ringing time-out flags were cleared, whether
// the call's started row was closed, and what became of the call's media and answer flags. Before
// each event the call has a started row, both time-out flags set, a running ringing timer, nobody
// ringing in its participant list and its ongoing flag set; each case runs with its media and
// answer flags both clear, then both set, so that a step that sets or clears a flag it should not
// is seen either way. No step touches the ongoing flag (the reset clears it).
TEST_F(CallFlowTest, EachEventInEachPhase) {
  using P = CallPhase;
  using E = CallPhaseEvent;
  // Describes the flag relative to its value before the event: `kept` has to be tried with both
  // start values, because with one alone it could not be told from `set` or `cleared`.
  enum class Flag { kept, set, cleared };
  struct Case {
    P from;
    E event;
    // An empty value means that the event is not allowed in this phase. That differs from a target
    // equal to `from`, where enter() reports success without changing the phase.
    std::optional<P> to;
    bool timerRuns;
    bool flagsCleared;
    bool rowClosed;
    Flag media = Flag::kept;
    Flag answer = Flag::kept;
  };
  // The timer column starts from a running timer, so true means that the step left it alone, which
  // holds for every dropped event. Compare `ended` with `handedOver`: both lead to ended and stop
  // the timer, but only the first closes the call's row.
  const std::vector<Case> cases = {
      {P::idle, E::placed, P::outgoingRinging, true, true, false},
      {P::ended, E::placed, P::outgoingRinging, true, true, false},
      {P::connected, E::placed, std::nullopt, true, false, false},
      {P::idle, E::rang, P::incomingRinging, true, true, false},
      {P::outgoingRinging, E::rang, std::nullopt, true, false, false},
      {P::outgoingRinging, E::answered, P::connecting, true, false, false, Flag::kept, Flag::set},
      {P::incomingRinging, E::answered, P::connecting, true, false, false, Flag::kept, Flag::set},
      // A call joined by link is answered in idle and stays there; its ringing timer runs on.
      {P::idle, E::answered, P::idle, true, false, false, Flag::kept, Flag::set},
      {P::connected, E::answered, std::nullopt, true, false, false},
      {P::ended, E::answered, std::nullopt, true, false, false},
      // The first media flows: the flag alone, in every phase of a call (idle: a call joined by
      // link); the timer runs on (mediaUp, after the participant's status, decides).
      {P::idle, E::mediaFlowing, P::idle, true, false, false, Flag::set},
      {P::outgoingRinging, E::mediaFlowing, P::outgoingRinging, true, false, false, Flag::set},
      {P::incomingRinging, E::mediaFlowing, P::incomingRinging, true, false, false, Flag::set},
      {P::connecting, E::mediaFlowing, P::connecting, true, false, false, Flag::set},
      {P::connected, E::mediaFlowing, P::connected, true, false, false, Flag::set},
      {P::reconnecting, E::mediaFlowing, P::reconnecting, true, false, false, Flag::set},
      {P::onHold, E::mediaFlowing, P::onHold, true, false, false, Flag::set},
      {P::ended, E::mediaFlowing, std::nullopt, true, false, false},
      {P::outgoingRinging, E::mediaUp, P::connected, false, false, false},
      {P::incomingRinging, E::mediaUp, P::connected, false, false, false},
      {P::connecting, E::mediaUp, P::connected, false, false, false},
      {P::connected, E::mediaUp, std::nullopt, true, false, false},
      {P::idle, E::mediaUp, std::nullopt, true, false, false},
      {P::connected, E::mediaLost, P::reconnecting, false, false, false},
      {P::onHold, E::mediaLost, P::reconnecting, false, false, false},
      {P::outgoingRinging, E::mediaLost, std::nullopt, true, false, false},
      {P::reconnecting, E::mediaBack, P::connected, false, false, false},
      {P::connected, E::mediaBack, std::nullopt, true, false, false},
      {P::connected, E::held, P::onHold, false, false, false},
      {P::connecting, E::held, std::nullopt, true, false, false},
      {P::onHold, E::resumed, P::connected, false, false, false},
      {P::connected, E::resumed, std::nullopt, true, false, false},
      {P::connected, E::ended, P::ended, false, false, true, Flag::cleared},
      {P::reconnecting, E::ended, P::ended, false, false, true, Flag::cleared},
      {P::outgoingRinging, E::ended, P::ended, false, false, true, Flag::cleared},
      {P::idle, E::ended, P::ended, false, false, true, Flag::cleared},
      {P::ended, E::ended, std::nullopt, true, false, false},
      {P::connected, E::handedOver, P::ended, false, false, false, Flag::cleared},
      {P::ended, E::handedOver, std::nullopt, true, false, false},
      // The reset after the teardown, and from any phase: idle, the media flag cleared (the
      // state's other fields are GroupCallUtils::resetCallState's).
      {P::ended, E::reset, P::idle, false, false, false, Flag::cleared},
      {P::connected, E::reset, P::idle, false, false, false, Flag::cleared},
      {P::outgoingRinging, E::reset, P::idle, false, false, false, Flag::cleared},
      {P::idle, E::reset, P::idle, true, false, false, Flag::cleared},
  };
  // `kept` gives back the earlier value, `set` always true, `cleared` always false. For example,
  // mediaFlowing with both flags clear must yield true for the media flag and false for the answer
  // flag.
  const auto expected = [](Flag flag, bool before) { return flag == Flag::kept ? before : flag == Flag::set; };
  for (const auto& c : cases) {
    for (const bool before : {false, true}) {
      SCOPED_TRACE(std::string(caseName(c.from)) + " " + std::string(caseName(c.event)) +
                   (before ? ", flags set" : ", flags clear"));
      const auto state = callInRoom(CallType::Audio, CallDirection::Outgoing, [&](Fields& f) {
        f.phase = c.from;
        f.mIsCallConnected = before;
        f.mIsCallAttended = before;
      });
      CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
      // A row closed by the case before must not be taken for one closed by this event.
      if (const auto old = RealmCallLog::fetch("R1")) CallLogManager::removeCallLog(*old);
      // Started at 10 and with end time 0, so the row is open; the start time must come out
      // unchanged in each case.
      CallLogManager::saveCallLog(RealmCallLog::makeCallLog("R1", kMe, kBob, 5, 10, 0, "ios", "audio", "OutgoingCall",
                                                            "onetoone", kBob, std::nullopt));
      {
        std::lock_guard lock(callStateMutex());
        callManagerStatics().isOutgoingRingingTimedOut = true;
        callManagerStatics().isIncomingRingingTimedOut = true;
      }
      Clock::setFake(Clock::now());
      CallManager::initiateRingingTimer();
      // Lets the timer be armed at the frozen time before the event is applied; the recorded calls
      // are then cleared so that only the event's own effects remain.
      settle();
      clearCalls();

      bool moved = false;
      onMain([&] { moved = callphases::enter(state, c.event); });
      EXPECT_EQ(moved, c.to.has_value());
      const auto after = state->fields();
      // For a dropped event the expected phase falls back to the one it started from.
      EXPECT_EQ(after.phase, c.to.value_or(c.from));
      EXPECT_EQ(after.mIsCallConnected, expected(c.media, before));
      EXPECT_EQ(after.mIsCallAttended, expected(c.answer, before));
      EXPECT_TRUE(after.isOnGoingAudioCall);
      {
        std::lock_guard lock(callStateMutex());
        EXPECT_EQ(callManagerStatics().isOutgoingRingingTimedOut, !c.flagsCleared);
        EXPECT_EQ(callManagerStatics().isIncomingRingingTimedOut, !c.flagsCleared);
      }
      const auto row = RealmCallLog::fetch("R1");
      ASSERT_TRUE(row);
      EXPECT_EQ(row->startTime, 10);
      EXPECT_EQ(row->endTime > 0, c.rowClosed);
      // The ringing timer: its time-out stops the tone first.
      Clock::advance(std::chrono::seconds(31));
      // The participant list is empty, so where the timer is still alive its handler runs in full;
      // the check needs only the tone, the handler's first step.
      settle();
      EXPECT_EQ(called("AudioManager.stopPlayingTone"), c.timerRuns);
      Clock::setFake(std::nullopt);
      settle();
    }
  }
  // Without a call nothing moves.
  EXPECT_FALSE(callphases::enter(nullptr, CallPhaseEvent::placed));
}

// A group call whose media came up while an invitee still rings keeps its ringing timer: the
// invitee's ringing still ends.
TEST_F(CallFlowTest, TheMediaOfAGroupCallKeepsTheRingingTimerWhileAnInviteeRings) {
  const auto state = callInRoom(CallType::Audio, CallDirection::Outgoing, [](Fields& f) {
    f.phase = CallPhase::outgoingRinging;
    // Set together with Bob's connected status, so only Carol is still ringing when the media is
    // reported.
    f.mIsCallConnected = true;
  });
  auto& participants = CallParticipantsUtilities::shared();
  participants.setCallParticipantsArray(std::nullopt);
  participants.addCallUsers({kBob, kCarol});
  participants.updateCallStatus(kBob, CALLSTATUS::CONNECTED);
  participants.updateCallStatus(kCarol, CALLSTATUS::RINGING);
  Clock::setFake(Clock::now());
  CallManager::initiateRingingTimer();
  settle();
  clearCalls();
  // For a call with nobody ringing this event stops the timer, as the table of phases shows; here
  // the phase must change while the timer goes on.
  onMain([&] { callphases::enter(state, CallPhaseEvent::mediaUp); });
  EXPECT_EQ(state->fields().phase, CallPhase::connected);
  Clock::advance(std::chrono::seconds(31));
  settle();
  EXPECT_TRUE(called("AudioManager.stopPlayingTone"));
  EXPECT_EQ(CallManager::getCallUsersList(), std::vector<std::string>{kBob});  // carol's ringing ended
  Clock::setFake(std::nullopt);
}

// A one-second signalling blip of the callee never ends a live call: once the media is up the
// ringing timer is stopped, and the rejoin's room list, which still says the callee rings, leaves
// the callee connected. Before, the timer armed when the room was made fired 30 s later, found
// nobody connected and ended the call with its media flowing.
TEST_F(CallFlowTest, ASignallingBlipAfterTheAnswerNeverEndsTheCall) {
  // A delegate of its own, without the shared list, so its events can be counted from a given
  // position onwards.
  const auto watcher = std::make_shared<RecordingDelegate>();
  CallManager::setDelegate(watcher);
  const auto state =
      callInRoom(CallType::Audio, CallDirection::Outgoing, [](Fields& f) { f.phase = CallPhase::outgoingRinging; });
  auto& participants = CallParticipantsUtilities::shared();
  participants.setCallParticipantsArray(std::nullopt);
  participants.addCallUsers({kBob});
  Clock::setFake(Clock::now());
  CallManager::initiateRingingTimer();  // the room was made: the callee rings
  settle();
  // Bob answered and his media arrived.
  participants.updateCallStatus(kBob, CALLSTATUS::CONNECTED);
  state->update([](Fields& f) { f.mIsCallConnected = true; });
  // Goes through the call service, as the media client's report does, and so covers the step that
  // stops the timer as well.
  onMain([] { WebRtcCallService::shared()->callMediaUp(); });
  EXPECT_EQ(state->fields().phase, CallPhase::connected);
  // The blip: the room answers the rejoin with the callee's status of the call's start.
  const auto heard = watcher->events().size();
  // The room's list still carries "RECEIVED", the status that stands for ringing. Taking it over
  // would set Bob back from connected, and a running timer would then find nobody connected.
  participants.updatePeerStatus(nlohmann::json{{"peers", {{{"jid", kBob}, {"status", "RECEIVED"}}}}});
  settle();
  EXPECT_EQ(participants.getCallStatus(kBob), toRaw(CALLSTATUS::CONNECTED));
  const auto events = watcher->events();
  EXPECT_EQ(std::count(events.begin() + static_cast<std::ptrdiff_t>(heard), events.end(), "status RINGING " + kBob), 0);
  clearCalls();
  // Past the full ringing time. Neither the tone nor the teardown may be touched, and Bob must
  // still be in the list.
  Clock::advance(std::chrono::seconds(31));
  settle();
  EXPECT_FALSE(called("AudioManager.stopPlayingTone"));
  EXPECT_FALSE(called("WebRtcCallService.destroyResourcesKeepRoom(false)"));
  EXPECT_EQ(CallManager::getCallUsersList(), std::vector<std::string>{kBob});
  Clock::setFake(std::nullopt);
}

// The media client's reports move the call through reconnecting: media lost makes a connected
// call reconnecting, media back makes it connected again; a repeated report changes nothing.
TEST_F(CallFlowTest, LostAndReturningMediaMoveTheCallThroughReconnecting) {
  const auto state =
      callInRoom(CallType::Audio, CallDirection::Outgoing, [](Fields& f) { f.phase = CallPhase::connected; });
  // Each report is sent twice in a row: the second one meets a phase in which it is not allowed
  // and has to leave the phase as it is.
  for (const auto& [report, phase] : std::vector<std::pair<void (WebRtcCallService::*)(), CallPhase>>{
           {&WebRtcCallService::callMediaLost, CallPhase::reconnecting},
           {&WebRtcCallService::callMediaLost, CallPhase::reconnecting},
           {&WebRtcCallService::callMediaBack, CallPhase::connected},
           {&WebRtcCallService::callMediaBack, CallPhase::connected}}) {
    onMain([report = report] { ((*WebRtcCallService::shared()).*report)(); });
    EXPECT_EQ(state->fields().phase, phase);
  }
}

// A call that rang out leaves no time-out flag for the next one. The ring-out's teardown drops the
// call's state before the call screen's end action comes (the real order); the user then declines
// the next incoming call, and its caller must hear "BUSY". Before, the ring-out's flag was still
// set and the decline sent nothing.
TEST_F(CallFlowTest, ARingOutLeavesNoTimeOutFlagForTheNextCall) {
  // The flag can be cleared in two places, by the end action of the call that rang out or by the
  // next call's ringing. Each round lets one of them come first, so both are proved separately.
  for (bool nextCallRings : {false, true}) {
    SCOPED_TRACE(nextCallRings ? "the next call rings first" : "the end action alone");
    const std::string nextRoom = nextCallRings ? "N3" : "N2";
    callInRoom(CallType::Audio, CallDirection::Incoming, [](Fields& f) { f.phase = CallPhase::incomingRinging; });
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
    callflow::handleRingingTimeout();  // sets the incoming flag, then ends the call
    settle();
    {
      std::lock_guard lock(callStateMutex());
      // Fatal, because without the flag set here the rest of the test would pass without proving
      // anything.
      ASSERT_TRUE(callManagerStatics().isIncomingRingingTimedOut);
      // Planted by hand, so that clearing both flags is tested and not just the one belonging to
      // the last call.
      callManagerStatics().isOutgoingRingingTimedOut = true;  // an earlier outgoing ring-out's
    }
    callservicestate::setCurrent(nullptr);  // the teardown dropped the state
    if (!nextCallRings) {
      // The state is already gone, so the end action has no call to look at and must clear the
      // flag all the same.
      callflow::callDidFailed();  // the rung-out call's end action
      settle();
    }
    {
      std::lock_guard lock(callStateMutex());
      // In the round without an end action the flag is still set at this point, and it is up to
      // the next call to remove it.
      EXPECT_EQ(callManagerStatics().isIncomingRingingTimedOut, nextCallRings);
    }
    // The next call rings on a new state and is declined.
    takeSent();
    auto next = std::make_shared<GroupCallUtils>();
    onMain([&] { incomingcall::handleIncomingCallPayload(calling(nextRoom), next); });
    {
      std::lock_guard lock(callStateMutex());
      // Ringing starts the new call with both flags down, whatever the earlier calls left behind.
      EXPECT_FALSE(callManagerStatics().isIncomingRingingTimedOut);
      EXPECT_FALSE(callManagerStatics().isOutgoingRingingTimedOut);
    }
    EXPECT_EQ(next->fields().phase, CallPhase::incomingRinging);
    callservicestate::setCurrent(next);
    takeSent();
    // The decline: incoming, not attended and not timed out, which is the combination that sends
    // BUSY.
    callflow::callDidFailed();
    settle();
    std::vector<std::string> types;
    for (const auto& sent : takeSent()) types.push_back(sent.substr(0, sent.find(' ')));
    EXPECT_EQ(types, std::vector<std::string>{"BUSY"});
    if (const auto row = RealmCallLog::fetch(nextRoom)) CallLogManager::removeCallLog(*row);
  }
}

// ---------------------------------------------------------------- threads

// The hops of a call at once: the host starts calls and invites from its thread, payloads arrive
// on "xmppBackgroundQueue", the system answers permission questions on its own queue, the call
// side reports actions from another thread, and the main queue runs the flows. Every completion
// comes once, on the main queue; TSan watches the state.
TEST_F(CallFlowTest, HopsOfACallAtOnce) {
  // Both permissions are open, so the flows that reach a gate have to go out to the system queue
  // and come back, which adds a hop to the race.
  permissions->record = RecordPermission::undetermined;
  permissions->camera = CameraAuthorization::notDetermined;
  std::atomic<int> completions{0}, offMain{0};
  std::atomic<bool> done{false};
  // This thread is the one that keeps the main queue running while the others work. No other
  // thread may pump it until this one is joined.
  std::thread pump([&] {
    while (!done) MainLoop::runFor(std::chrono::milliseconds(1));
  });
  std::thread hostThread([&] {
    for (int i = 0; i < 100; ++i) {
      // Captures the counters by reference, so they must outlive every completion; the waiting
      // loop at the end sees to that. Each completion off the main queue adds one to `offMain`.
      const auto answer = [&](bool, const std::string&) {
        offMain += !platform::DispatchQueue::isMainThread();
        ++completions;
      };
      if (i % 2) {
        CallManager::makeVoiceCall(kBob, answer);
      } else {
        CallManager::makeGroupVideoCall({kBob, kCarol}, "team", answer);
      }
      // One start and one invitation in each of 100 rounds make the 200 completions expected
      // below. They count whether they succeed or are refused.
      CallManager::inviteUsersToOngoingCall({kCarol}, answer);
      (void)CallManager::isOngoingCall();
      (void)CallManager::getNameString();
    }
  });
  std::thread background([&] {
    auto& queue = platform::DispatchQueue::serial("xmppBackgroundQueue");
    for (int i = 0; i < 100; ++i) {
      queue.async([i] {
        platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, calling("H" + std::to_string(i)));
      });
    }
    // Waits until the queue has made all its posts, so joining this thread means that no payload
    // is still to be posted.
    queue.sync([] {});
  });
  std::thread callSide([&] {
    for (int i = 0; i < 100; ++i) {
      callflow::notifyCallAction(CallAction::ACTION_REMOTE_BUSY, kBob);
      CallManager::processCallStatus(kBob, CALLSTATUS::RINGING);
      // Ten times in all, the current call is taken away while other threads are using it, which
      // is when a flow holding on to an old state would be caught out.
      if (i % 10 == 0) callservicestate::setCurrent(nullptr);  // the call service ends its call
    }
  });
  hostThread.join();
  background.join();
  callSide.join();
  // Gives the remaining answers up to about a second (50 times 20 ms) and stops as soon as all 200
  // have come. Too few then fail in the count instead of hanging the test.
  for (int i = 0; i < 50 && completions < 200; ++i) {
    systemQueue().sync([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The pump is stopped and joined before settle() runs the main queue from this thread, so that
  // two threads never run it at the same time.
  done = true;
  pump.join();
  settle();
  // An exact number: fewer means a completion was lost in a hop, more means one was delivered
  // twice.
  EXPECT_EQ(completions, 200);
  EXPECT_EQ(offMain, 0);
  EXPECT_TRUE(host->onMainThread);
}

}  // namespace
