// CallKitManager through the headless screen: the configuration, the reports, every action's
// calls in order, the observer and the state classification, the stored call record.
#include <fstream>

#include "calls/system/call_kit_call.h"
#include "quorvane/call_utils.h"
#include "screen_fixture.h"

namespace {

using namespace quorvane;
using qortest::CallScreenTest;
using Strings = std::vector<std::string>;

// Each case gets its own resources directory and a reset manager, then reads back the
// configuration that the screen was given. Only the icon may differ between cases; the name, the
// limits, the handle types and the other settings must come out the same with or without a usable
// icon file.
TEST_F(CallScreenTest, ConfigurationAndIcon) {
  // The length 21 is the 8 signature bytes plus the 13 characters of "rest-of-image". Neither hex
  // escape runs on into the text, because the characters after them, P and the escaped newline,
  // are not hex digits.
  const std::string png("\x89PNG\r\n\x1a\nrest-of-image", 21);
  struct Case {
    const char* what;
    std::optional<std::string> file;  // the icon file's bytes
    bool hasIcon;
  };
  // The last case has a file in the right place with the wrong leading bytes, so finding the file
  // is not enough for an icon: its content has to be recognised as PNG.
  const std::vector<Case> cases = {
      {"PNG icon", png, true}, {"no icon file", std::nullopt, false}, {"not a PNG", "GIF89a....", false}};
  for (const auto& c : cases) {
    // The subtraction gives the case's index (res-0, res-1, res-2) and works only while c is a
    // reference into the vector; a copy would have an unrelated address. Separate directories keep
    // the PNG of the first case out of reach of the second, which needs no file at all.
    const auto resources = tmp / (std::string("res-") + std::to_string(&c - cases.data()));
    std::filesystem::create_directories(resources);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the manager looks for it. Binary mode keeps the line-ending bytes in the
    // signature from being translated.
    if (c.file) std::ofstream(resources / "qor_call_app_icon.png", std::ios::binary) << *c.file;
    QorHost::setResourcesDirectory(resources);
    // The directory has to be in place before the reset and the first use after it, since that use
    // builds the configuration. Without the reset the later cases would check the configuration
    // left by the first.
    CallKitManager::shared().resetForTesting();
    CallKitManager::shared().calls();  // first use configures the screen
    const auto config = screen->configuration();
    ASSERT_TRUE(config) << c.what;
    EXPECT_EQ(config->localizedName, "Vevor SDK");
    EXPECT_TRUE(config->supportsVideo);
    EXPECT_EQ(config->maximumCallsPerCallGroup, 5);
    EXPECT_EQ(config->maximumCallGroups, 2);
    EXPECT_EQ(config->supportedHandleTypes, std::vector<QorCallHandleType>{QorCallHandleType::phoneNumber});
    EXPECT_FALSE(config->includesCallsInRecents);
    EXPECT_FALSE(config->ringtoneSound);
    // An assertion rather than an expectation, because the next block dereferences the icon data
    // when the case expects one.
    ASSERT_EQ(config->iconTemplateImageData.has_value(), c.hasIcon) << c.what;
    if (c.hasIcon) {
      EXPECT_EQ(std::string(config->iconTemplateImageData->begin(), config->iconTemplateImageData->end()), png);
    }
  }
  // The resources directory is set on the host for the whole process, so it is put back before
  // other tests run.
  QorHost::setResourcesDirectory({});
}

TEST_F(CallScreenTest, IncomingShowsAGenericHandleOutgoingAPhoneNumber) {
  auto& m = CallKitManager::shared();
  // The outer optional records whether the completion ran at all, and the error inside it whether
  // the report failed. That is why the test first asserts that answered is set and then expects
  // the contained error to be false.
  std::optional<QorCallScreenError> answered;
  m.reportIncomingCall("Alice", true, [&](QorCallScreenError e) { answered = e; });
  pump();
  ASSERT_TRUE(answered);
  EXPECT_FALSE(*answered);
  auto shown = screen->shownUpdate(m.uuid());
  ASSERT_TRUE(shown && shown->remoteHandle);
  EXPECT_EQ(shown->remoteHandle->type, QorCallHandleType::generic);
  EXPECT_EQ(shown->remoteHandle->value, "Alice");
  EXPECT_TRUE(shown->hasVideo);
  EXPECT_TRUE(shown->supportsHolding);

  // The new handle is read back without a pump in between, so the update has to reach the screen
  // within the call itself.
  m.updateRemoteHandle("Alice Liddell");
  EXPECT_EQ(screen->shownUpdate(m.uuid())->remoteHandle->value, "Alice Liddell");

  serviceCall(CallDirection::Outgoing, false);
  // reportOutgoingCall takes no video flag, unlike reportIncomingCall. The type is therefore set
  // on the call service's current call before the report, and hasVideo below shows that it was
  // picked up from there.
  quorvane::callservicestate::current()->update([](GroupCallUtils::Fields& f) { f.mCallType = CallType::Video; });
  m.reportOutgoingCall("+15550100");
  pump();
  shown = screen->shownUpdate(m.uuid());
  ASSERT_TRUE(shown && shown->remoteHandle);
  EXPECT_EQ(shown->remoteHandle->type, QorCallHandleType::phoneNumber);
  EXPECT_EQ(shown->remoteHandle->value, "+15550100");
  EXPECT_TRUE(shown->hasVideo);
  EXPECT_FALSE(m.isCallEnded());
}

TEST_F(CallScreenTest, UpdateWithoutAReportShowsNothingAndTwoReportsKeepTheSecondUuid) {
  auto& m = CallKitManager::shared();
  // With no call reported there is no update to change, and the manager must not create one for a
  // name alone.
  m.updateRemoteHandle("nobody");
  EXPECT_FALSE(m.update());
  const auto first = incomingCall("Alice");
  const auto second = incomingCall("Bob");
  EXPECT_NE(first, second);
  // The manager follows one UUID, that of the latest report, while the screen goes on holding both
  // calls. Anything the first call does from here on is handled as a change of a foreign call.
  EXPECT_EQ(m.uuid(), second);
  EXPECT_EQ(screen->calls().size(), 2u);
  // The earlier call is now another call: its end releases the hold of the second and resumes.
  seams->take();
  screen->end(first);
  pump();
  // One resume is the observer's own reaction to a foreign call ending. The other comes from the
  // release-of-hold action on the current call, which by itself makes exactly one resumeCall in
  // the action tests below.
  EXPECT_EQ(seams->take(), (Strings{"CallManager.resumeCall", "CallManager.resumeCall"}));
}

// Each action on the current call: the calls it makes, in order, and whether the host hears
// DISCONNECTED.
TEST_F(CallScreenTest, ActionsCallInOrder) {
  struct Case {
    const char* what;
    bool outgoing;             // the call is reported as outgoing (else incoming)
    std::optional<bool> ringing;  // the call service's call: outgoing and not connected / connected
    bool timedOut;
    std::function<void(HeadlessCallScreen&, const std::string&)> act;  // nothing: the start alone
    Strings calls;
    Strings host;
    Strings told = {};  // what the host's call delegate is told (the in-call actions reached)
  };
  // The three start cases differ only in the tone: it plays for a call state that is outgoing and
  // not connected, and neither a connected call nor a missing state plays it. In the two end cases
  // callDidFailed is called both times, but the host's delegate hears DISCONNECTED only when the
  // ringing has not timed out.
  const std::vector<Case> cases = {
      {"start, ringing", true, true, false, nullptr,
       {"AudioManager.enableAudioSession", "AudioManager.autoReRoute", "AudioManager.playRingingTone",
        "AudioManager.getCurrentAudioInput"},
       {"host whileDialing"}},
      {"start, connected", true, false, false, nullptr,
       {"AudioManager.enableAudioSession", "AudioManager.autoReRoute", "AudioManager.getCurrentAudioInput"},
       {"host whileDialing"}},
      {"start, no call state", true, std::nullopt, false, nullptr,
       {"AudioManager.enableAudioSession", "AudioManager.autoReRoute", "AudioManager.getCurrentAudioInput"},
       {"host whileDialing"}},
      {"answer", false, std::nullopt, false, [](HeadlessCallScreen& s, const std::string& u) { s.answer(u); },
       {"AudioManager.enableAudioSession", "CallManager.callDidAnswered", "AudioManager.autoReRoute",
        "AudioManager.getCurrentAudioInput"},
       {"host didCallAnswered"}},
      {"end", false, std::nullopt, false, [](HeadlessCallScreen& s, const std::string& u) { s.end(u); },
       {"CallManager.isOutgoingRingingTimedOut", "CallManager.callDidFailed"},
       {"host didCallDisconnected"}, {"status DISCONNECTED "}},
      {"end after the ringing timed out", true, std::nullopt, true,
       [](HeadlessCallScreen& s, const std::string& u) { s.end(u); },
       {"CallManager.isOutgoingRingingTimedOut", "CallManager.callDidFailed"},
       {"host didCallDisconnected"}},
      {"hold", false, std::nullopt, false, [](HeadlessCallScreen& s, const std::string& u) { s.setHeld(u, true); },
       {"AudioManager.session.setActive(false)", "CallManager.holdCall"},
       {"host whileIncoming"}, {"status ON_HOLD "}},
      {"release of hold", false, std::nullopt, false,
       [](HeadlessCallScreen& s, const std::string& u) { s.setHeld(u, false); }, {"CallManager.resumeCall"},
       {"host whileIncoming"}, {"status ON_RESUME "}},
      {"mute", false, std::nullopt, false, [](HeadlessCallScreen& s, const std::string& u) { s.setMuted(u, true); },
       {"CallManager.muteLocalAudio"}, {}, {"mute ACTION_LOCAL_AUDIO_MUTE "}},
      {"unmute", false, std::nullopt, false,
       [](HeadlessCallScreen& s, const std::string& u) { s.setMuted(u, false); }, {"CallManager.unmuteLocalAudio"},
       {}, {"mute ACTION_LOCAL_AUDIO_UN_MUTE "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& m = CallKitManager::shared();
    // A new recorder for each case, installed before the report, keeps status events from the
    // previous case's clean-up out of this case's list.
    statuses = std::make_shared<qortest::RecordingDelegate>();
    CallManager::setDelegate(statuses);
    callservicestate::setCurrent(nullptr);
    // An unset value leaves the current call null. Otherwise the flag is inverted, because
    // serviceCall takes "connected": ringing true gives an outgoing call with connected false.
    if (c.ringing) serviceCall(CallDirection::Outgoing, !*c.ringing);
    timedOut->store(c.timedOut);
    if (c.outgoing)
      m.reportOutgoingCall("+15550100");
    else
      m.reportIncomingCall("Alice", false, nullptr);
    // For an action, the calls made by the report are delivered and thrown away first, so that
    // only the action's own remain. A case without an action skips this, since the calls of the
    // start are exactly what it compares.
    if (c.act) {
      pump();
      seams->take();
      hostLog->take();
      c.act(*screen, m.uuid());
    }
    pump();
    EXPECT_EQ(seams->take(), c.calls);
    EXPECT_EQ(hostLog->take(), c.host);
    EXPECT_EQ(statuses->events(), c.told);
    // Next case on a clean screen.
    for (const auto& call : screen->calls()) screen->reportDeviceCall({call.uuid, false, false, true, false});
    // Reporting the calls as ended sets off the observer's own calls and host reports. They are
    // pumped through and dropped here, or they would head the next case's lists.
    pump();
    seams->take();
    hostLog->take();
  }
}

// Call control as the screen's delegate, and nothing more: every call in order.
class FakeScreenDelegate final : public CallKitManagerDelegate {
 public:
  explicit FakeScreenDelegate(std::shared_ptr<qortest::LineLog> log) : log_(std::move(log)) {}
  void callDidAnswered() override { log_->add("callDidAnswered"); }
  void callDidFailed() override { log_->add("callDidFailed"); }
  void holdCall() override { log_->add("holdCall"); }
  void resumeCall() override { log_->add("resumeCall"); }
  void muteLocalAudio() override { log_->add("muteLocalAudio"); }
  void unmuteLocalAudio() override { log_->add("unmuteLocalAudio"); }
  void enableAudioSession() override { log_->add("enableAudioSession"); }
  void deactivateAudioSession() override { log_->add("deactivateAudioSession"); }
  void disableAudioSession() override { log_->add("disableAudioSession"); }
  void autoReRoute() override { log_->add("autoReRoute"); }
  void playRingingTone() override { log_->add("playRingingTone"); }
  void getCurrentAudioInput() override { log_->add("getCurrentAudioInput"); }
  // The question is logged like every other call, so its place before callDidFailed is checked
  // too. The answer is whatever the running case has put in timedOut.
  bool isOutgoingRingingTimedOut() override {
    log_->add("isOutgoingRingingTimedOut");
    return timedOut;
  }
  bool timedOut = false;

 private:
  std::shared_ptr<qortest::LineLog> log_;
};

// The screen reaches call control, and the device's audio, only through its delegate: a plain
// fake of the delegate hears each action's calls in order and answers the ringing question, and
// nothing goes past it to call control's floors. A screen without a delegate fulfils the action
// and does nothing else.
TEST_F(CallScreenTest, TheScreenReachesCallControlOnlyThroughItsDelegate) {
  using Act = std::function<void(HeadlessCallScreen&, const std::string&)>;
  struct Case {
    const char* what;
    bool outgoing;
    bool timedOut;
    Act act;  // nothing: the start alone
    Strings heard;
    Strings told = {};
  };
  // Hold and mute tell the host's delegate nothing here, though the same actions did with real
  // call control behind them, so those events come from the far side of the delegate. DISCONNECTED
  // still arrives at the end of a call with only the fake in place, so the screen's side reports
  // it itself.
  const std::vector<Case> cases = {
      {"start of an outgoing call that rings", true, false, nullptr,
       {"enableAudioSession", "autoReRoute", "playRingingTone", "getCurrentAudioInput"}},
      {"answer", false, false, [](HeadlessCallScreen& s, const std::string& u) { s.answer(u); },
       {"enableAudioSession", "callDidAnswered", "autoReRoute", "getCurrentAudioInput"}},
      {"end", false, false, [](HeadlessCallScreen& s, const std::string& u) { s.end(u); },
       {"isOutgoingRingingTimedOut", "callDidFailed"}, {"status DISCONNECTED "}},
      {"end after the outgoing ringing timed out", true, true,
       [](HeadlessCallScreen& s, const std::string& u) { s.end(u); }, {"isOutgoingRingingTimedOut", "callDidFailed"}},
      {"hold", false, false, [](HeadlessCallScreen& s, const std::string& u) { s.setHeld(u, true); },
       {"deactivateAudioSession", "holdCall"}},
      {"release of hold", false, false, [](HeadlessCallScreen& s, const std::string& u) { s.setHeld(u, false); },
       {"resumeCall"}},
      {"mute", false, false, [](HeadlessCallScreen& s, const std::string& u) { s.setMuted(u, true); },
       {"muteLocalAudio"}},
  };
  const auto heard = std::make_shared<qortest::LineLog>();
  const auto fake = std::make_shared<FakeScreenDelegate>(heard);
  auto& m = CallKitManager::shared();
  // Runs one case from report to clean-up and returns only what the fake heard for the case
  // itself. The log is taken before the clean-up, because ending the calls makes the observer call
  // the delegate again, and is emptied once more afterwards for the next run.
  const auto run = [&](const Case& c) {
    fake->timedOut = c.timedOut;
    statuses = std::make_shared<qortest::RecordingDelegate>();
    CallManager::setDelegate(statuses);
    serviceCall(c.outgoing ? CallDirection::Outgoing : CallDirection::Incoming, false);
    c.outgoing ? m.reportOutgoingCall("+15550100") : m.reportIncomingCall("Alice", false, nullptr);
    if (c.act) {
      pump();
      heard->take();
      c.act(*screen, m.uuid());
    }
    pump();
    const auto calls = heard->take();
    // The seams record the real call control and audio calls, so an empty list shows that nothing
    // went round the fake.
    EXPECT_EQ(seams->take(), Strings{});
    for (const auto& call : screen->calls()) screen->reportDeviceCall({call.uuid, false, false, true, false});
    pump();
    heard->take();
    return calls;
  };
  m.setDelegate(fake);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c), c.heard);
    EXPECT_EQ(statuses->events(), c.told);
  }
  m.setDelegate(nullptr);
  // The start and the answer run again with no delegate installed. The fake can hear nothing now,
  // so it is the seams check inside run that shows there is no fallback to the real call control.
  for (const auto& c : {cases[0], cases[1]}) {
    SCOPED_TRACE(std::string(c.what) + ", no delegate");
    EXPECT_EQ(run(c), Strings{});
  }
  callservicestate::setCurrent(nullptr);
}

// The actions are built by hand and handed to the screen's perform functions with a UUID that is
// not the current call's. Each must still be fulfilled, but none may reach call control, the host
// or the manager's stored state.
TEST_F(CallScreenTest, ActionOfAnotherCallIsFulfilledAndIgnored) {
  const auto current = incomingCall();
  seams->take();
  hostLog->take();
  int fulfilled = 0;
  for (auto kind : {QorCallActionKind::start, QorCallActionKind::answer, QorCallActionKind::end,
                    QorCallActionKind::setHeld, QorCallActionKind::setMuted}) {
    QorCallAction a;
    a.kind = kind;
    a.callUUID = "00000000-0000-4000-8000-000000000000";
    // Only the hold action has a use for this flag. With true, an action wrongly applied would
    // show up in the seams as a deactivated session and a holdCall.
    a.isOnHold = true;
    a.onFulfill = [&] { ++fulfilled; };
    switch (kind) {
      case QorCallActionKind::start: screen->performStartCallAction(a); break;
      case QorCallActionKind::answer: screen->performAnswerCallAction(a); break;
      case QorCallActionKind::end: screen->performEndCallAction(a); break;
      case QorCallActionKind::setHeld: screen->performSetHeldCallAction(a); break;
      case QorCallActionKind::setMuted: screen->performSetMutedCallAction(a); break;
    }
  }
  pump();
  EXPECT_EQ(fulfilled, 5);
  EXPECT_TRUE(seams->take().empty());
  EXPECT_TRUE(hostLog->take().empty());
  EXPECT_EQ(CallKitManager::shared().uuid(), current);
  // An answer to the foreign call must not mark the current one as connected.
  EXPECT_FALSE(CallKitManager::shared().customCallModel().isCallConnected);
}

// The deactivation of the audio ends the audio work only after endCall(), not after a hold.
TEST_F(CallScreenTest, DeactivationEndsTheAudioOnlyAfterEndCall) {
  const auto uuid = incomingCall();
  screen->answer(uuid);
  pump();
  seams->take();
  screen->setHeld(uuid, true);
  // The session also goes inactive on a hold, while the call lives on. The list below therefore
  // has no disableAudioSession, which would end the audio work of a call that can still be
  // resumed.
  screen->didDeactivateAudioSession();
  pump();
  EXPECT_EQ(seams->take(), (Strings{"AudioManager.session.setActive(false)", "CallManager.holdCall"}));

  CallKitManager::shared().endCall();
  // endCall marks the call ended at once and leaves the end action to the main loop. Code that
  // runs between the two sees an ended call whose callDidFailed has not been made yet.
  EXPECT_TRUE(CallKitManager::shared().isCallEnded());
  EXPECT_TRUE(seams->take().empty());  // the end action comes on a later turn
  pump();
  EXPECT_EQ(seams->take(), (Strings{"CallManager.isOutgoingRingingTimedOut", "CallManager.callDidFailed",
                                    "AudioManager.disableAudioSession"}));
  EXPECT_TRUE(screen->calls().empty());
}

// Call control's teardown ends the call on the screen from inside callDidFailed(): each step
// still runs once, whichever side ends first.
TEST_F(CallScreenTest, EndCallFromInsideTheEndActionRunsEachStepOnce) {
  for (bool userEnds : {true, false}) {
    SCOPED_TRACE(userEnds ? "the user ends" : "the library ends");
    const auto uuid = incomingCall();
    // This hook takes over the recording as well, so it has to log the screen's calls itself or
    // the list below would stay empty. Calling endCall from callDidFailed re-enters the manager
    // while the end action is still running.
    qortest::callside::setCallHook([log = seams](const qortest::callside::SideCall& c) {
      if (qortest::isScreenCall(c.name)) log->add(c.name);
      if (c.name == "CallManager.callDidFailed") CallKitManager::shared().endCall();
    });
    seams->take();
    if (userEnds)
      screen->end(uuid);
    else
      CallKitManager::shared().endCall();
    pump();
    // The same list is expected both ways. When the user ends, disableAudioSession appears only
    // because of the nested endCall, as a plain end by the user does not make it. When the library
    // ends, endCall runs twice and callDidFailed must still come once.
    EXPECT_EQ(seams->take(), (Strings{"CallManager.isOutgoingRingingTimedOut", "CallManager.callDidFailed",
                                      "AudioManager.disableAudioSession"}));
    EXPECT_TRUE(screen->calls().empty());
  }
}

// The teardown ends the call on the screen and drops the call; the screen's end action and the
// deactivation of the audio come back on later turns. A call begun meanwhile (placed or rung
// before the screen was told of it, so the screen's UUID is still the ended call's) is never
// ended, reported disconnected or left without audio by them. Without a later call the end's
// answer runs as ever.
TEST_F(CallScreenTest, EndOfATornDownCallNeverReachesTheNextCall) {
  // Makes a connected outgoing call the current one. Each use creates a new state object with its
  // own room id, so the ended call and the next one differ in both.
  const auto callIn = [](const std::string& room) {
    auto state = std::make_shared<GroupCallUtils>();
    state->update([&](GroupCallUtils::Fields& f) {
      f.mRoomId = room;
      f.mCallDirection = CallDirection::Outgoing;
      f.mIsCallConnected = true;
    });
    callservicestate::setCurrent(state);
  };
  for (bool nextCall : {true, false}) {
    SCOPED_TRACE(nextCall ? "a later call begun before the end's answer" : "no later call");
    const auto uuid = incomingCall();
    screen->answer(uuid);
    pump();
    callIn("room-1");
    seams->take();
    statuses = std::make_shared<qortest::RecordingDelegate>();
    CallManager::setDelegate(statuses);

    // The order matters: the call is ended while room-1 is current, then dropped, and room-2 is
    // put in its place before the pump. The end action that was queued for the first call thus
    // runs with the second one current.
    CallKitManager::shared().endCall();     // the teardown's end of the call on the screen
    callservicestate::setCurrent(nullptr);  // ... then its drop of the call
    if (nextCall) callIn("room-2");
    pump();
    const auto calls = seams->take();
    const auto has = [&](const std::string& name) { return std::find(calls.begin(), calls.end(), name) != calls.end(); };
    // With a later call in place, the late end must skip callDidFailed, the audio shutdown and the
    // DISCONNECTED status, as all three would hit room-2. With none, all three are expected.
    EXPECT_EQ(has("CallManager.callDidFailed"), !nextCall);
    EXPECT_EQ(has("AudioManager.disableAudioSession"), !nextCall);
    const auto told = statuses->events();
    EXPECT_EQ(std::find(told.begin(), told.end(), "status DISCONNECTED ") != told.end(), !nextCall);
    EXPECT_TRUE(screen->calls().empty());  // the ended call leaves the screen either way
    callservicestate::setCurrent(nullptr);
  }
}

TEST_F(CallScreenTest, ObserverReleasesTheHoldWhenAnotherCallEnds) {
  struct Case {
    const char* what;
    bool libraryCall;  // the library's call is on the screen
    // After the UUID come outgoing, connected and ended, in the order the classification test
    // uses, and a last flag that stays false in these cases.
    QorScreenCall changed;  // uuid "" stands for the library's call
    Strings calls;
    Strings host;
  };
  // A foreign call that ends gives one resumeCall without a library call and two with one. The
  // second comes from releasing the hold, which also makes the library's call report
  // whileIncoming. A foreign call that only rings or connects, or the library's own call ending,
  // resumes nothing.
  const std::vector<Case> cases = {
      {"a telephone call ended", true, {"tel-1", false, true, true, false},
       {"CallManager.resumeCall", "CallManager.resumeCall"}, {"host didCallDisconnected", "host whileIncoming"}},
      {"a telephone call ended, no call of the library", false, {"tel-1", false, true, true, false},
       {"CallManager.resumeCall"}, {"host didCallDisconnected"}},
      {"a telephone call connected", true, {"tel-1", false, true, false, false}, {}, {"host didCallAnswered"}},
      {"a telephone call rings", true, {"tel-1", false, false, false, false}, {}, {"host whileIncoming"}},
      {"the library's call ended", true, {"", false, false, true, false}, {}, {"host didCallDisconnected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, the case that has no library call would still find the UUID of the case
    // before. The delegate is installed after the reset, so the calls land in the seams whatever
    // the reset clears.
    CallKitManager::shared().resetForTesting();
    CallKitManager::shared().setDelegate(qortest::callside::screenDelegate());
    if (c.libraryCall) incomingCall();
    seams->take();
    hostLog->take();
    auto changed = c.changed;
    // The UUID is only known once the call has been reported, so the table holds a placeholder
    // that is filled in here.
    if (changed.uuid.empty()) changed.uuid = CallKitManager::shared().uuid();
    // The change is handed straight to the observer, so tel-1 does not have to exist on the
    // screen.
    CallKitManager::shared().callChanged(changed);
    pump();
    EXPECT_EQ(seams->take(), c.calls);
    EXPECT_EQ(hostLog->take(), c.host);
    for (const auto& call : screen->calls()) screen->reportDeviceCall({call.uuid, false, false, true, false});
    pump();
  }
}

TEST_F(CallScreenTest, StateClassificationFirstMatchWins) {
  struct Case {
    bool isOutgoing, hasConnected, hasEnded;
    const char* host;
  };
  // Ended is tested first: {true, true, true} is also outgoing and connected, yet counts as
  // disconnected. Connected comes before the direction, so {true, true, false} is answered and not
  // dialing. The direction decides only for a call that is neither.
  const std::vector<Case> cases = {
      {false, false, true, "host didCallDisconnected"}, {true, true, true, "host didCallDisconnected"},
      {true, false, false, "host whileDialing"},        {false, false, false, "host whileIncoming"},
      {true, true, false, "host didCallAnswered"},      {false, true, false, "host didCallAnswered"},
  };
  for (const auto& c : cases) {
    CallKitManager::shared().notifyCallStateChange({"x", c.isOutgoing, c.hasConnected, c.hasEnded, false});
    // The log is read without a pump, so the host has to be told before notifyCallStateChange
    // returns.
    EXPECT_EQ(hostLog->take(), Strings{c.host}) << c.isOutgoing << c.hasConnected << c.hasEnded;
  }
  // Without a host delegate the notification has to return quietly, with nothing logged.
  CallManager::setMobileCallActionDelegate(nullptr);
  CallKitManager::shared().notifyCallStateChange({"x", true, false, false, false});
  EXPECT_TRUE(hostLog->take().empty());
}

TEST_F(CallScreenTest, StoredCallFollowsReportsAnswerAndEnd) {
  // The fallback text tells a key that has no value from one whose record was cleared.
  const auto stored = [] {
    return QorCallUtils::sharedInstance()->getConfigUserDefault("kCallKitCall").value_or("<none>");
  };
  const auto uuid = incomingCall();
  auto call = CallKitCall::decoded(stored());
  EXPECT_EQ(call.UUID1, uuid);
  EXPECT_FALSE(call.isOutgoingCall);
  EXPECT_FALSE(call.isCallConnected);
  screen->answer(uuid);
  pump();
  EXPECT_TRUE(CallKitCall::decoded(stored()).isCallConnected);
  EXPECT_TRUE(CallKitManager::shared().customCallModel().isCallConnected);
  CallKitManager::shared().endCall();
  // The record and the model are both cleared inside endCall, before the pump lets the end action
  // run, so a reader of the store does not find a call that is already ending.
  EXPECT_EQ(stored(), "");
  EXPECT_FALSE(CallKitManager::shared().customCallModel().isCallConnected);
  pump();

  CallKitManager::shared().reportOutgoingCall("+15550100");
  call = CallKitCall::decoded(stored());
  EXPECT_EQ(call.UUID1, CallKitManager::shared().uuid());
  EXPECT_TRUE(call.isOutgoingCall);
}

// The record is written once the screen has the call, so the screen does not wait for the
// store's commit; whatever the screen does during the report stores a newer state that the
// report's own record must not overwrite.
TEST_F(CallScreenTest, StoredCallIsWrittenAfterTheReportAndNeverOverAnEndDuringIt) {
  const auto stored = [] {
    return QorCallUtils::sharedInstance()->getConfigUserDefault("kCallKitCall").value_or("<none>");
  };
  // The base class runs first, so the screen has the call by the time the store is read. Both the
  // read and the optional endCall happen before the manager's report returns, which is the window
  // this test is about.
  class DuringReport final : public HeadlessCallScreen {
   public:
    void reportNewIncomingCall(const std::string& uuid, const QorCallUpdate& update,
                               std::function<void(QorCallScreenError)> completion) override {
      HeadlessCallScreen::reportNewIncomingCall(uuid, update, std::move(completion));
      storedThen = QorCallUtils::sharedInstance()->getConfigUserDefault("kCallKitCall").value_or("<none>");
      if (endAtOnce) CallKitManager::shared().endCall();
    }
    bool endAtOnce = false;
    std::string storedThen;
  };
  struct Case {
    const char* what;
    bool endAtOnce;
    bool storedAfter;  // the reported call is stored once the report returns
  };
  const std::vector<Case> cases = {{"shown", false, true}, {"ended by the screen during the report", true, false}};
  for (const auto& c : cases) {
    auto during = std::make_shared<DuringReport>();
    during->endAtOnce = c.endAtOnce;
    // The replacement screen is installed before the reset, so that the manager's next use
    // configures this one.
    QorHost::setCallScreen(during);
    CallKitManager::shared().resetForTesting();
    // Clears the key, so a record left by the case before cannot pass for one written during the
    // report.
    QorCallUtils::sharedInstance()->setConfigUserDefaults("", "kCallKitCall");
    CallKitManager::shared().reportIncomingCall("Alice", false, nullptr);
    EXPECT_EQ(during->storedThen, "") << c.what;
    if (c.storedAfter) {
      EXPECT_EQ(CallKitCall::decoded(stored()).UUID1, CallKitManager::shared().uuid()) << c.what;
    } else {
      // Here endCall has cleared the record while the report was still running. The manager has to
      // notice that on return and leave out its own write, or an ended call would stay in the
      // store.
      EXPECT_EQ(stored(), "") << c.what;
    }
    pump();
  }
}

TEST(CallKitCallTest, StoredForm) {
  struct Case {
    const char* text;
    std::optional<std::string> uuid;
    bool outgoing, connected;
  };
  const std::string id = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427";
  // Each field is decoded on its own: a null UUID still leaves isCallConnected true. A value of
  // the wrong type, such as "yes" for a flag or 42 for the UUID, falls back to that field's
  // default, and text that is not a JSON object gives all defaults.
  const std::vector<Case> cases = {
      {R"({"UUID":"1B4E28BA-2FA1-41D2-883F-0016D3CCA427","isOutgoingCall":true,"isCallConnected":true})", id, true,
       true},
      {R"({"UUID":null,"isOutgoingCall":false,"isCallConnected":true})", std::nullopt, false, true},
      {R"({"UUID":"not-a-uuid","isOutgoingCall":"yes"})", std::nullopt, false, false},
      {R"({"UUID":42})", std::nullopt, false, false},
      {"", std::nullopt, false, false},
      {"[1,2]", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const auto call = CallKitCall::decoded(c.text);
    EXPECT_EQ(call.UUID1, c.uuid) << c.text;
    EXPECT_EQ(call.isOutgoingCall, c.outgoing) << c.text;
    EXPECT_EQ(call.isCallConnected, c.connected) << c.text;
  }
  // The values are given by position: UUID, outgoing, connected. The two flags differ on purpose,
  // so the round trip would show them swapped between encoded and decoded.
  CallKitCall call{id, true, false};
  const auto back = CallKitCall::decoded(call.encoded());
  EXPECT_EQ(back.UUID1, id);
  EXPECT_TRUE(back.isOutgoingCall);
  EXPECT_FALSE(back.isCallConnected);
}

}  // namespace
