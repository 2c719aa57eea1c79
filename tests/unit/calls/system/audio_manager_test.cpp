// The audio manager's session settings, overrides, activation, event handlers, device list and
// routes, over the scripted sessions of audio_manager_fixture.h.
#include <gtest/gtest.h>

#include <future>

#include "audio_manager_fixture.h"
#include "platform/notification_center.h"

namespace {

using namespace quorvane;
using qortest::a2dp;
using qortest::builtInSpeaker;
using qortest::Call;
using qortest::car;
using qortest::headphones;
using qortest::headsetMic;
using qortest::hfp;
using qortest::mic;
using qortest::otherPort;
using Strings = std::vector<std::string>;

// Adds nothing to the fixture and only gives the session tests a suite name of their own.
class AudioSessionTest : public qortest::AudioManagerTest {};

// The four steps of each call type; the first failure ends them and the engine session is
// unlocked in every case.
TEST_F(AudioSessionTest, SettingsPerCallTypeStopAtTheFirstFailure) {
  // Also the expected list when "mode voiceChat" fails: that is the last step before the unlock,
  // so failing there leaves out nothing.
  const Strings audio = {"engine.lock", "engine.category 0", "engine.mode voiceChat", "category 100",
                         "mode voiceChat", "engine.unlock"};
  // Video adds 8 to the options in both sessions: 0 becomes 8 for the engine, and 100 becomes 108
  // for the host.
  const Strings video = {"engine.lock", "engine.category 8", "engine.mode videoChat", "category 108",
                         "mode videoChat", "engine.unlock"};
  struct Case {
    const char* what;
    Call call;
    std::vector<QorAudioPort> inputs;
    std::string failing;
    Strings calls;
    OutputType selected;
  };
  // A video call gets the video settings only while no headset or Bluetooth port is listed; with
  // either one it is set up like an audio call. The speaker is selected for video even if the
  // first engine step fails, so the selection does not depend on the steps succeeding.
  const std::vector<Case> cases = {
      {"no call state", Call::none, {mic()}, "", audio, OutputType::receiver},
      {"call without a type", Call::noType, {mic()}, "", audio, OutputType::receiver},
      {"audio call", Call::audioIncoming, {mic()}, "", audio, OutputType::receiver},
      {"video call", Call::videoIncoming, {mic()}, "", video, OutputType::speaker},
      {"video call with a headset", Call::videoIncoming, {mic(), headsetMic()}, "", audio, OutputType::receiver},
      {"video call with Bluetooth", Call::videoOutgoing, {mic(), hfp()}, "", audio, OutputType::receiver},
      {"video, engine category fails", Call::videoIncoming, {}, "engine.category 8",
       {"engine.lock", "engine.category 8", "engine.unlock"}, OutputType::speaker},
      {"video, engine mode fails", Call::videoIncoming, {}, "engine.mode videoChat",
       {"engine.lock", "engine.category 8", "engine.mode videoChat", "engine.unlock"}, OutputType::speaker},
      {"audio, category fails", Call::audioIncoming, {}, "category 100",
       {"engine.lock", "engine.category 0", "engine.mode voiceChat", "category 100", "engine.unlock"},
       OutputType::receiver},
      {"audio, mode fails", Call::audioIncoming, {}, "mode voiceChat", audio, OutputType::receiver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCall(c.call);
    session->setInputs(c.inputs);
    log.failing = {c.failing};
    // Starting from the receiver means that a speaker selection found afterwards was made by this
    // call.
    manager().setUiSelection(OutputType::receiver);
    // The log is read straight after the call without settling, so the steps must be finished when
    // it returns.
    manager().configureSessionForCallType();
    EXPECT_EQ(log.take(), c.calls);
    EXPECT_EQ(manager().uiSelection(), c.selected);
  }
}

TEST_F(AudioSessionTest, AutoReRouteChoosesTheSpeakerOnlyForAVideoCallWithoutDevices) {
  // The engine session is overridden before the host session, activation comes last, and the
  // engine lock is held around all three.
  const Strings toSpeaker = {"engine.lock", "engine.override speaker", "override speaker", "active true 0",
                             "engine.unlock"};
  const Strings toNone = {"engine.lock", "engine.override none", "override none", "active true 0", "engine.unlock"};
  struct Case {
    const char* what;
    Call call;
    std::vector<QorAudioPort> inputs;
    OutputType before;
    std::string failing;
    Strings calls;
    OutputType after;
  };
  // The selection follows the decision and not its outcome: when the host override fails,
  // activation is skipped but the speaker stays selected. A failing activation gives the full
  // list, since only the unlock comes after it.
  const std::vector<Case> cases = {
      {"audio call, speaker selected before", Call::audioIncoming, {mic()}, OutputType::speaker, "", toNone,
       OutputType::receiver},
      {"no call", Call::none, {mic()}, OutputType::speaker, "", toNone, OutputType::receiver},
      {"video call", Call::videoIncoming, {mic()}, OutputType::receiver, "", toSpeaker, OutputType::speaker},
      {"video call with Bluetooth", Call::videoIncoming, {mic(), a2dp()}, OutputType::speaker, "", toNone,
       OutputType::receiver},
      {"video call, host override fails", Call::videoIncoming, {mic()}, OutputType::receiver, "override speaker",
       {"engine.lock", "engine.override speaker", "override speaker", "engine.unlock"}, OutputType::speaker},
      {"audio call, activation fails", Call::audioIncoming, {mic()}, OutputType::receiver, "active true 0", toNone,
       OutputType::receiver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCall(c.call);
    session->setInputs(c.inputs);
    log.failing = {c.failing};
    manager().setUiSelection(c.before);
    // Works on the calling thread like the settings above, so no settling is needed before the
    // checks.
    manager().autoReRoute();
    EXPECT_EQ(log.take(), c.calls);
    EXPECT_EQ(manager().uiSelection(), c.after);
  }
}

// Each reason as the host posts it: the session changes, the reports and the selection after.
TEST_F(AudioSessionTest, RouteChangeReasons) {
  session->setRoute({{mic()}, {}});
  const Strings toNone = {"engine.lock", "engine.override none", "override none", "active true 0", "engine.unlock"};
  const Strings toSpeaker = {"engine.lock", "engine.override speaker", "override speaker", "active true 0",
                             "engine.unlock"};
  // One report for the input and one for the output. The route has a microphone and no output
  // port, and both are reported as the phone's receiver.
  const Strings currentRoute = {"iPhone/receiver", "iPhone/receiver"};
  struct Case {
    const char* what;
    std::optional<std::uint64_t> reason;
    Call call;
    OutputType before;
    Strings calls;
    Strings reports;
    // The output report comes last and sets the selection. For reason 4 with the speaker selected,
    // the input is reported as "Speaker/speaker", then the output as "iPhone/receiver", and the
    // receiver ends up selected.
    std::optional<OutputType> after;  // none: not fixed
  };
  // Reason 1 moves the selection back to the receiver before reporting, so the speaker chosen
  // earlier does not show in its reports. Reason 4 keeps it, and reason 2 sets it from the call
  // type. The input list stays empty throughout, so the video calls here count as having no
  // devices.
  const std::vector<Case> cases = {
      {"0 unknown", 0, Call::audioIncoming, OutputType::speaker, {}, {}, OutputType::speaker},
      {"1 new device", 1, Call::audioIncoming, OutputType::speaker, {}, currentRoute, OutputType::receiver},
      {"2 old device gone, audio call", 2, Call::audioIncoming, OutputType::speaker, toNone, currentRoute,
       OutputType::receiver},
      {"2 old device gone, video call", 2, Call::videoIncoming, OutputType::receiver, toSpeaker,
       {"Speaker/speaker", "iPhone/receiver"}, OutputType::receiver},
      // The override is queued before the route is reported at once: which of the two selects last
      // is not fixed.
      {"3 category change, speaker selected", 3, Call::audioIncoming, OutputType::speaker, toSpeaker,
       {"Speaker/speaker", "iPhone/receiver"}, std::nullopt},
      {"3 category change, receiver selected", 3, Call::videoIncoming, OutputType::receiver, {}, currentRoute,
       OutputType::receiver},
      {"4 override", 4, Call::audioIncoming, OutputType::speaker, {}, {"Speaker/speaker", "iPhone/receiver"},
       OutputType::receiver},
      {"5 not a reason", 5, Call::videoIncoming, OutputType::speaker, {}, {}, OutputType::speaker},
      {"6 wake from sleep", 6, Call::audioIncoming, OutputType::speaker, {}, {}, OutputType::speaker},
      {"7 no suitable route", 7, Call::audioIncoming, OutputType::speaker, {}, {}, OutputType::speaker},
      {"8 configuration change", 8, Call::audioIncoming, OutputType::speaker, {}, {}, OutputType::speaker},
      {"9", 9, Call::videoIncoming, OutputType::speaker, {}, {}, OutputType::speaker},
      {"a large number", std::uint64_t{1} << 40, Call::videoIncoming, OutputType::speaker, {}, {}, OutputType::speaker},
      {"no reason", std::nullopt, Call::videoIncoming, OutputType::speaker, {}, {}, OutputType::speaker},
  };
  // Enabling registers the observers and also applies the session settings; those changes are
  // taken out of the log so that the first case starts empty.
  manager().enableAudioSession();
  settle();
  log.take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCall(c.call);
    // Set right before the event because reasons 3 and 4 depend on the selection they find: reason
    // 3 overrides to the speaker only if the speaker was selected.
    manager().setUiSelection(c.before);
    QorHost::postAudioRouteChange(c.reason);
    settle();
    EXPECT_EQ(log.take(), c.calls);
    EXPECT_EQ(delegate->take(), c.reports);
    if (c.after) {
      EXPECT_EQ(manager().uiSelection(), *c.after);
    }
  }
  // A reason of another kind is read as no reason.
  platform::NotificationCenter::defaultCenter().post(QorAudioSessionNotification::routeChange, {},
                                                     {{QorAudioSessionNotification::reasonKey, std::string("2")}});
  // The video call of the last case is still current, so reading the string as reason 2 would show
  // up here as an override to the speaker.
  settle();
  EXPECT_EQ(log.take(), Strings{});
  EXPECT_EQ(delegate->take(), Strings{});
}

// Reason 2 reads the call and the devices when the event arrives, not when its work runs.
TEST_F(AudioSessionTest, OldDeviceGoneIsDecidedWhenItArrives) {
  manager().enableAudioSession();
  settle();
  log.take();
  setCall(Call::videoIncoming);
  // The promise acts as a gate: until it is fulfilled, the first block occupies the serial audio
  // queue and whatever the event queues has to wait behind it.
  std::promise<void> release;
  platform::DispatchQueue::serial(audiomanager::kAudioQueue).async([gate = release.get_future().share()] { gate.wait(); });
  // At this moment there is a video call and no device, which calls for the speaker.
  QorHost::postAudioRouteChange(2);
  // From here on the facts say the opposite, an audio call with a headset. A decision taken when
  // the queued work runs would give "engine.override none".
  setCall(Call::audioIncoming);
  session->setInputs(std::vector<QorAudioPort>{mic(), headsetMic()});
  release.set_value();
  settle();
  const Strings calls = log.take();
  ASSERT_FALSE(calls.empty());
  // Entry 0 is the engine lock, so entry 1 is the first override and shows which way the decision
  // went.
  EXPECT_EQ(calls[1], "engine.override speaker");
}

// Resuming clears the override and activates the session again, but unlike autoReRoute it leaves
// the selection alone and reports nothing.
TEST_F(AudioSessionTest, Interruptions) {
  const Strings toNone = {"engine.lock", "engine.override none", "override none", "active true 0", "engine.unlock"};
  struct Case {
    const char* what;
    std::optional<std::uint64_t> type;
    std::optional<std::uint64_t> options;
    Strings calls;
  };
  // Type 0 is the end of an interruption, and bit 1 of the options asks to resume. Options 3
  // contain that bit (3 & 1 = 1) and reactivate the session; options 2 do not (2 & 1 = 0). Without
  // options nothing is resumed.
  const std::vector<Case> cases = {
      {"began", 1, std::nullopt, {}},
      {"began with options", 1, 1, {}},
      {"ended, should resume", 0, 1, toNone},
      {"ended, should resume among other bits", 0, 3, toNone},
      {"ended, no resume", 0, 0, {}},
      {"ended, another bit", 0, 2, {}},
      {"ended without options", 0, std::nullopt, {}},
      {"unknown type", 7, 1, {}},
      {"no type", std::nullopt, 1, {}},
  };
  manager().enableAudioSession();
  settle();
  log.take();
  setCall(Call::audioIncoming);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The speaker is selected so that a handler resetting the selection to the receiver would be
    // noticed below.
    manager().setUiSelection(OutputType::speaker);
    QorHost::postAudioInterruption(c.type, c.options);
    settle();
    EXPECT_EQ(log.take(), c.calls);
    EXPECT_EQ(delegate->take(), Strings{});
    EXPECT_EQ(manager().uiSelection(), OutputType::speaker);
  }
}

// The observers are registered once however often the session is enabled, and removed by
// disableAudioSession.
TEST_F(AudioSessionTest, EventsAreHandledOncePerEnabledSessionAndNotAfterItIsDisabled) {
  setCall(Call::audioIncoming);
  manager().enableAudioSession();
  // The second call must not add a second set of observers; if it did, the route change below
  // would give four reports instead of two.
  manager().enableAudioSession();
  settle();
  log.take();
  QorHost::postAudioRouteChange(4);
  QorHost::postAudioInterruption(0, 1);
  settle();
  // Two reports belong to a single route event, one for the input and one for the output.
  EXPECT_EQ(delegate->take(), (Strings{"iPhone/receiver", "iPhone/receiver"}));
  EXPECT_EQ(log.take(), (Strings{"engine.lock", "engine.override none", "override none", "active true 0",
                                 "engine.unlock"}));

  manager().disableAudioSession();
  settle();
  // Drops the changes made by disabling itself, so the empty log expected below concerns the two
  // events alone.
  log.take();
  // Disabling cleared the delegate. Without setting it again, the missing reports would prove
  // nothing about the observers.
  manager().setAudioManagerDelegate(delegate);
  QorHost::postAudioRouteChange(4);
  QorHost::postAudioInterruption(0, 1);
  settle();
  EXPECT_EQ(delegate->take(), Strings{});
  EXPECT_EQ(log.take(), Strings{});
}

TEST_F(AudioSessionTest, EnableAppliesTheSettingsOnTheAudioQueue) {
  setCall(Call::none);
  // A value that neither the audio nor the video settings select. Finding it unchanged at the end
  // shows that the audio settings leave the selection as it was.
  manager().setUiSelection(OutputType::headset);
  std::promise<void> release;
  // Keeps the audio queue busy, so that anything logged before the release must have been done
  // directly by enableAudioSession.
  platform::DispatchQueue::serial(audiomanager::kAudioQueue).async([gate = release.get_future().share()] { gate.wait(); });
  manager().enableAudioSession();
  EXPECT_EQ(log.take(), Strings{});  // nothing on the caller's thread
  // Must come before settle, which waits for the audio queue and would otherwise hang behind the
  // gate.
  release.set_value();
  settle();
  EXPECT_EQ(log.take(), (Strings{"engine.lock", "engine.category 0", "engine.mode voiceChat", "category 100",
                                 "mode voiceChat", "engine.unlock"}));
  EXPECT_EQ(manager().uiSelection(), OutputType::headset);
  EXPECT_FALSE(manager().isPlayingTone());
}

TEST_F(AudioSessionTest, DisableReleasesTheSessionInOrder) {
  struct Case {
    const char* what;
    std::string failing;
    bool delegateSetAgain;
    Strings calls;
    Strings reports;
  };
  // Deactivation depends on the override being cleared: if "override none" fails, the release ends
  // there and "active false 1" is not requested.
  const std::vector<Case> cases = {
      {"deactivated", "", false, {"override none", "active false 1"}, {}},
      {"a delegate set again before the report runs", "", true, {"override none", "active false 1"},
       {"iPhone/receiver"}},
      {"override fails: not deactivated", "override none", false, {"override none"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.failing = {c.failing};
    // Needed in every round, since the previous round's disableAudioSession removed the delegate.
    manager().setAudioManagerDelegate(delegate);
    manager().setUiSelection(OutputType::speaker);
    manager().disableAudioSession();
    // Checked before settling: the delegate and the selection are already reset when
    // disableAudioSession returns, whatever is still queued for the session.
    EXPECT_EQ(manager().audioManagerDelegate(), nullptr);
    EXPECT_EQ(manager().uiSelection(), OutputType::receiver);
    auto again = std::make_shared<qortest::ReportRecorder>();
    // The queued report looks up the delegate when it runs, so it reaches this new one. The old
    // delegate gets nothing, and with no delegate set the report goes nowhere.
    if (c.delegateSetAgain) manager().setAudioManagerDelegate(again);
    settle();
    EXPECT_EQ(log.take(), c.calls);
    EXPECT_EQ(again->take(), c.reports);
    EXPECT_EQ(delegate->take(), Strings{});
  }
}

// ---- routes and devices ----

class AudioRouteTest : public qortest::AudioManagerTest {};

TEST_F(AudioRouteTest, DeviceListAndAvailability) {
  struct Case {
    const char* what;
    std::optional<std::vector<QorAudioPort>> inputs;
    Strings devices;  // name|id|kind
    bool headset;
    bool bluetooth;
  };
  // The phone's own entry is listed only if there is no headset or Bluetooth port, wherever the
  // microphone stands in the list. The speaker entry closes any existing list, even an empty one,
  // but is missing when there is no list. Wired ports share a fixed name, Bluetooth ports keep
  // theirs, and a car counts as Bluetooth.
  const std::vector<Case> cases = {
      {"built-in microphone only", std::vector{mic()}, {"iPhone|mic-1|receiver", "Speaker|Built-In Speaker|speaker"},
       false, false},
      {"microphone and Bluetooth", std::vector{mic(), hfp()}, {"Buds|bt-1|bluetooth", "Speaker|Built-In Speaker|speaker"},
       false, true},
      {"Bluetooth listed first", std::vector{a2dp(), mic()}, {"Box|bt-2|bluetooth", "Speaker|Built-In Speaker|speaker"},
       false, true},
      {"wired headset", std::vector{mic(), headsetMic()},
       {"Wired Headset|jack-1|headset", "Speaker|Built-In Speaker|speaker"}, true, false},
      {"headphones, car, others skipped", std::vector{headphones(), mic(), otherPort(), car(), builtInSpeaker()},
       {"Wired Headset|jack-2|headset", "Car|car-1|bluetooth", "Speaker|Built-In Speaker|speaker"}, true, true},
      {"empty list", std::vector<QorAudioPort>{}, {"Speaker|Built-In Speaker|speaker"}, false, false},
      {"no list", std::nullopt, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three queries below read the host's list when they are called, so each case takes effect
    // without settling.
    session->setInputs(c.inputs);
    Strings devices;
    for (const AudioDevice& d : manager().getAllAvailableAudioInput())
      devices.push_back(d.name + "|" + d.id + "|" + qortest::text(d.type));
    EXPECT_EQ(devices, c.devices);
    EXPECT_EQ(manager().isHeadsetAvailable(), c.headset);
    EXPECT_EQ(manager().isBluetoothAvailable(), c.bluetooth);
  }
}

// The route in use: the first port of a class decides; the speaker selection wins for the input.
TEST_F(AudioRouteTest, CurrentRouteIsReportedInputFirst) {
  struct Case {
    const char* what;
    QorAudioRoute route;
    OutputType before;
    Strings reports;
    OutputType after;
  };
  // With Bluetooth both ways and the speaker selected, the input is reported as "Speaker/speaker"
  // because the selection wins, then the output as "Buds/bluetooth", which becomes the new
  // selection. Ports that match no class are passed over; if none is left, the receiver is
  // reported.
  const std::vector<Case> cases = {
      {"receiver", {{mic()}, {}}, OutputType::receiver, {"iPhone/receiver", "iPhone/receiver"}, OutputType::receiver},
      {"speaker selected", {{hfp()}, {hfp()}}, OutputType::speaker, {"Speaker/speaker", "Buds/bluetooth"},
       OutputType::bluetooth},
      {"headset in and out", {{otherPort(), headsetMic()}, {headphones()}}, OutputType::receiver,
       {"Jack mic/headset", "Jack phones/headset"}, OutputType::headset},
      {"Bluetooth in, loudspeaker out", {{hfp(), mic()}, {builtInSpeaker()}}, OutputType::receiver,
       {"Buds/bluetooth", "Speaker/speaker"}, OutputType::speaker},
      {"a speaker port among the inputs is skipped", {{builtInSpeaker()}, {}}, OutputType::receiver,
       {"iPhone/receiver", "iPhone/receiver"}, OutputType::receiver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session->setRoute(c.route);
    manager().setUiSelection(c.before);
    manager().getCurrentAudioInput();
    settle();
    EXPECT_EQ(delegate->take(), c.reports);
    EXPECT_EQ(manager().uiSelection(), c.after);
    // Reading the route must not change either session.
    EXPECT_EQ(log.take(), Strings{});
  }
}

// The four route operations, succeeding and failing at each step, with the fallback chain.
TEST_F(AudioRouteTest, RouteOperationsAndTheirFallbacks) {
  enum class Op { bluetooth, headset, speaker, receiver };
  struct Case {
    const char* what;
    Op op;
    std::optional<std::vector<QorAudioPort>> inputs;
    std::set<std::string> failing;
    Strings calls;
    Strings reports;
    OutputType after;
  };
  // Has a port for each of the input routes, so a case using it fails only where its failing set
  // says so.
  const auto both = std::vector{mic(), hfp(), headsetMic()};
  // A failed Bluetooth or headset route falls back to the speaker, and a failed speaker to the
  // receiver. In the longest chain "Speaker/speaker" is reported although that override failed,
  // and "Front mic/receiver" is missing because its input was refused; "iPhone/receiver" still
  // follows. No "engine." text appears, as these routes change the host session only. A port that
  // is absent from the list causes neither a change, a report nor a fallback.
  const std::vector<Case> cases = {
      {"Bluetooth", Op::bluetooth, both, {}, {"override none", "preferredInput bt-1"}, {"Buds/bluetooth"},
       OutputType::bluetooth},
      {"Bluetooth, override fails", Op::bluetooth, both, {"override none"}, {"override none", "override speaker"},
       {"Speaker/speaker"}, OutputType::speaker},
      {"Bluetooth, input fails", Op::bluetooth, both, {"preferredInput bt-1"},
       {"override none", "preferredInput bt-1", "override speaker"}, {"Speaker/speaker"}, OutputType::speaker},
      {"Bluetooth absent", Op::bluetooth, std::vector{mic()}, {}, {}, {}, OutputType::headset},
      {"Bluetooth, no list", Op::bluetooth, std::nullopt, {}, {}, {}, OutputType::headset},
      {"headset", Op::headset, both, {}, {"override none", "preferredInput jack-1"}, {"Jack mic/headset"},
       OutputType::headset},
      {"headset, input fails", Op::headset, both, {"preferredInput jack-1"},
       {"override none", "preferredInput jack-1", "override speaker"}, {"Speaker/speaker"}, OutputType::speaker},
      {"speaker", Op::speaker, both, {}, {"override speaker"}, {"Speaker/speaker"}, OutputType::speaker},
      {"speaker fails: receiver after the speaker's report", Op::speaker, both, {"override speaker"},
       {"override speaker", "override none", "preferredInput mic-1"},
       {"Speaker/speaker", "Front mic/receiver", "iPhone/receiver"}, OutputType::receiver},
      {"Bluetooth, input fails, speaker fails, receiver fails", Op::bluetooth, both,
       {"preferredInput bt-1", "override speaker", "preferredInput mic-1"},
       {"override none", "preferredInput bt-1", "override speaker", "override none", "preferredInput mic-1"},
       {"Speaker/speaker", "iPhone/receiver"}, OutputType::receiver},
      {"receiver reports twice", Op::receiver, both, {}, {"override none", "preferredInput mic-1"},
       {"Front mic/receiver", "iPhone/receiver"}, OutputType::receiver},
      {"receiver, no list: override cleared", Op::receiver, std::nullopt, {"override none"}, {"override none"},
       {"iPhone/receiver"}, OutputType::headset},
      {"receiver, no microphone port", Op::receiver, std::vector{hfp()}, {}, {}, {"iPhone/receiver"},
       OutputType::headset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session->setInputs(c.inputs);
    log.failing = c.failing;
    // This start value is still there afterwards when an operation selects nothing, as with
    // Bluetooth absent or a receiver route that finds no microphone port.
    manager().setUiSelection(OutputType::headset);
    switch (c.op) {
      case Op::bluetooth:
        manager().routeToBluetooth();
        break;
      case Op::headset:
        manager().routeToHeadset();
        break;
      case Op::speaker:
        manager().routeToSpeaker();
        break;
      case Op::receiver:
        manager().routeToReceiver();
        break;
    }
    // The operations only queue their work, and a fallback queues more, so both queues must be
    // emptied before comparing.
    settle();
    EXPECT_EQ(log.take(), c.calls);
    EXPECT_EQ(delegate->take(), c.reports);
    EXPECT_EQ(manager().uiSelection(), c.after);
  }
}

TEST_F(AudioRouteTest, RouteAudioToTestsAvailabilityOnTheCallersThread) {
  struct Case {
    const char* what;
    OutputType device;
    bool force;
    std::vector<QorAudioPort> inputs;
    Strings reports;
  };
  // A headset or Bluetooth device that is not available leads to the receiver instead. Forcing
  // does not change this: Bluetooth with only the microphone listed gives the receiver's two
  // reports either way.
  const std::vector<Case> cases = {
      {"receiver", OutputType::receiver, false, {mic(), hfp()}, {"Front mic/receiver", "iPhone/receiver"}},
      {"speaker", OutputType::speaker, true, {mic()}, {"Speaker/speaker"}},
      {"headset", OutputType::headset, false, {mic(), headsetMic()}, {"Jack mic/headset"}},
      {"headset absent", OutputType::headset, false, {mic()}, {"Front mic/receiver", "iPhone/receiver"}},
      {"Bluetooth", OutputType::bluetooth, true, {mic(), car()}, {"Car/bluetooth"}},
      {"Bluetooth absent", OutputType::bluetooth, false, {mic()}, {"Front mic/receiver", "iPhone/receiver"}},
      {"Bluetooth absent, forced", OutputType::bluetooth, true, {mic()}, {"Front mic/receiver", "iPhone/receiver"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session->setInputs(c.inputs);
    manager().routeAudioTo(c.device, c.force);
    settle();
    // The changes of each route are compared in the test above; here they are only cleared, which
    // also leaves the log empty for the check after the loop.
    log.take();
    EXPECT_EQ(delegate->take(), c.reports);
  }
  // The Bluetooth device leaves after the request: the availability was read when it was made.
  session->setInputs(std::vector{mic(), hfp()});
  std::promise<void> release;
  platform::DispatchQueue::serial(audiomanager::kAudioQueue).async([gate = release.get_future().share()] { gate.wait(); });
  // Bluetooth is still listed now, so the Bluetooth route is the one queued, not the receiver
  // route.
  manager().routeAudioTo(OutputType::bluetooth, false);
  // Removes the port before the queued route looks for it.
  session->setInputs(std::vector{mic()});
  release.set_value();
  settle();
  EXPECT_EQ(log.take(), Strings{});  // the Bluetooth route found no port and changed nothing
  // The fallback to the receiver belongs to the request and not to the queued route, so a device
  // lost in between leads to no report at all.
  EXPECT_EQ(delegate->take(), Strings{});
}

TEST_F(AudioRouteTest, RouteToAvailableDevice) {
  // The one change made when the manager keeps the current route: the override is cleared, and
  // then the route's input and output are reported.
  const Strings reportCurrent = {"override none"};
  struct Case {
    const char* what;
    // No value means that the caller has no preference; the current route is then kept and
    // reported.
    std::optional<OutputType> preferred;
    Call call;
    std::vector<QorAudioPort> inputs;
    QorAudioRoute route;
    OutputType before;
    Strings calls;
    Strings reports;
  };
  const QorAudioRoute onMic{{mic()}, {}};
  // A device already in use is not routed again, so Bluetooth on a Bluetooth route logs no
  // "preferredInput". If the wanted device is absent the call type decides: a video call goes to
  // the speaker, an audio call keeps its route. Asking for the receiver works the same way, so an
  // audio call on "Buds" still reports "Buds/bluetooth" for its input.
  const std::vector<Case> cases = {
      {"none", std::nullopt, Call::audioIncoming, {mic()}, onMic, OutputType::receiver, reportCurrent,
       {"iPhone/receiver", "iPhone/receiver"}},
      {"the Bluetooth device in use", OutputType::bluetooth, Call::audioIncoming, {mic(), hfp()},
       {{hfp()}, {hfp()}}, OutputType::receiver, reportCurrent, {"Buds/bluetooth", "Buds/bluetooth"}},
      {"speaker while the speaker is selected", OutputType::speaker, Call::audioIncoming, {mic()}, onMic,
       OutputType::speaker, reportCurrent, {"Speaker/speaker", "iPhone/receiver"}},
      {"speaker", OutputType::speaker, Call::audioIncoming, {mic()}, onMic, OutputType::receiver,
       {"override speaker"}, {"Speaker/speaker"}},
      {"headset available", OutputType::headset, Call::audioIncoming, {mic(), headsetMic()}, onMic,
       OutputType::receiver, {"override none", "preferredInput jack-1"}, {"Jack mic/headset"}},
      {"headset absent, audio call", OutputType::headset, Call::audioIncoming, {mic()}, onMic, OutputType::receiver,
       reportCurrent, {"iPhone/receiver", "iPhone/receiver"}},
      {"Bluetooth absent, video call", OutputType::bluetooth, Call::videoIncoming, {mic()}, onMic,
       OutputType::receiver, {"override speaker"}, {"Speaker/speaker"}},
      {"receiver in a video call", OutputType::receiver, Call::videoIncoming, {mic()}, {{hfp()}, {}},
       OutputType::receiver, {"override speaker"}, {"Speaker/speaker"}},
      {"receiver in an audio call", OutputType::receiver, Call::audioOutgoing, {mic(), hfp()}, {{hfp()}, {}},
       OutputType::receiver, reportCurrent, {"Buds/bluetooth", "iPhone/receiver"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCall(c.call);
    session->setInputs(c.inputs);
    session->setRoute(c.route);
    // Part of what each case tests: a request for the speaker sets the override if the receiver
    // was selected, but clears it if the speaker already was.
    manager().setUiSelection(c.before);
    manager().routeToAvailableDevice(c.preferred);
    settle();
    EXPECT_EQ(log.take(), c.calls);
    EXPECT_EQ(delegate->take(), c.reports);
  }
}

// Without a host session: every change is accepted, no port is listed, nothing fails.
TEST(AudioDefaultSession, AcceptsEverythingAndListsNoPorts) {
  // This test does not use the fixture, so it makes sure itself that no host session is installed.
  QorHost::setAudioSession(nullptr);
  // An object of the base class itself, which shows the behaviour a host gets for the methods it
  // does not override.
  QorAudioSession session;
  EXPECT_EQ(session.setCategory(QorAudioSessionCategory::playAndRecord, 0x6C), std::nullopt);
  EXPECT_EQ(session.setActive(false, QorAudioSetActiveOption::notifyOthersOnDeactivation), std::nullopt);
  // Must hold before the next line dereferences the list: the default is an empty list, not a
  // missing one.
  ASSERT_TRUE(session.availableInputs().has_value());
  EXPECT_TRUE(session.availableInputs()->empty());
  // Follows from the default being an empty list: the speaker entry is added to it, whereas a
  // missing list would give no entries.
  EXPECT_EQ(AudioManager::shared().getAllAvailableAudioInput().size(), 1u);  // the speaker entry
}

}  // namespace
