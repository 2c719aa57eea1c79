// The audio manager over a scripted host session and engine session: both write every change they
// are asked for into one log, in order ("engine.category 8", "override speaker", ...), and fail
// the changes a test names; the delegate's reports are recorded as "name/kind".
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/state/call_service_state.h"
#include "calls/state/group_call_utils.h"
#include "calls/system/audio_manager_support.h"
#include "calls/system/engine_audio_session.h"
#include "platform/dispatch.h"
#include "quorvane/audio_manager.h"
#include "quorvane/audio_session.h"
#include "quorvane/host.h"

namespace qortest {

// Fixed before anything in this program uses the main queue.
inline const bool audioTestsPumpTheMainQueue =
    quorvane::platform::MainLoop::setMode(quorvane::platform::MainLoopMode::HostPumped);

// The returned word is the kind part of a recorded report, as in "Buds/bluetooth", and of the
// device strings the tests build, so changing one breaks the expected lists.
inline std::string text(quorvane::OutputType t) {
  switch (t) {
    case quorvane::OutputType::receiver:
      return "receiver";
    case quorvane::OutputType::speaker:
      return "speaker";
    case quorvane::OutputType::headset:
      return "headset";
    case quorvane::OutputType::bluetooth:
      return "bluetooth";
  }
  // Reached only by a value outside the four enumerators; the switch has no default, so compilers
  // can warn when a new output type is not handled.
  return "?";
}

// Only voiceChat is tested for, so a mode added later would be logged as "videoChat".
inline std::string text(quorvane::QorAudioSessionMode m) {
  return m == quorvane::QorAudioSessionMode::voiceChat ? "voiceChat" : "videoChat";
}

inline std::string text(quorvane::QorAudioPortOverride p) {
  return p == quorvane::QorAudioPortOverride::speaker ? "speaker" : "none";
}

// The changes of both sessions, in order, and the ones to fail (by their log text).
struct SessionLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Compared with the whole log text, options and uid included. Tests assign this set without
  // taking the mutex, so it may change only while no queued work is calling record.
  std::set<std::string> failing;

  // Logs first and looks for a failure afterwards, so a failing change still appears in the
  // expected list. With "override none" in the failing set, the log gains "override none" and the
  // caller gets "failed: override none".
  std::optional<std::string> record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    if (failing.count(call)) return "failed: " + call;
    return std::nullopt;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Taking also empties the log, so a test compares just the changes made since the previous
    // take.
    return std::exchange(calls, {});
  }
};

class ScriptedSession : public quorvane::QorAudioSession {
 public:
  explicit ScriptedSession(SessionLog& log) : log_(log) {}

  // The category is left out of the text and the options are written in decimal: options 0x6C
  // would appear as "category 108".
  std::optional<std::string> setCategory(quorvane::QorAudioSessionCategory,
                                         quorvane::QorAudioCategoryOptions options) override {
    return log_.record("category " + std::to_string(options));
  }
  std::optional<std::string> setMode(quorvane::QorAudioSessionMode mode) override {
    return log_.record("mode " + text(mode));
  }
  std::optional<std::string> overrideOutputAudioPort(quorvane::QorAudioPortOverride port) override {
    return log_.record("override " + text(port));
  }
  std::optional<std::string> setActive(bool active, quorvane::QorAudioSetActiveOptions options) override {
    return log_.record(std::string("active ") + (active ? "true " : "false ") + std::to_string(options));
  }
  // Returns a copy made under the lock, so a test may replace the list while the audio queue reads
  // it. No value means that there is no list at all, which the manager treats differently from an
  // empty list.
  std::optional<std::vector<quorvane::QorAudioPort>> availableInputs() override {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  quorvane::QorAudioRoute currentRoute() override {
    std::lock_guard lock(mutex_);
    return route_;
  }
  // Records the request but leaves route_ alone. Reports about the current route therefore follow
  // what the test scripted, not the input preferred here.
  std::optional<std::string> setPreferredInput(const quorvane::QorAudioPort& port) override {
    return log_.record("preferredInput " + port.uid);
  }

  void setInputs(std::optional<std::vector<quorvane::QorAudioPort>> inputs) {
    std::lock_guard lock(mutex_);
    inputs_ = std::move(inputs);
  }
  void setRoute(quorvane::QorAudioRoute route) {
    std::lock_guard lock(mutex_);
    route_ = std::move(route);
  }

 private:
  SessionLog& log_;
  std::mutex mutex_;
  // Starts as a list without ports rather than as no list, so a test that sets no inputs runs with
  // no headset and no Bluetooth device.
  std::optional<std::vector<quorvane::QorAudioPort>> inputs_ = std::vector<quorvane::QorAudioPort>{};
  quorvane::QorAudioRoute route_;
};

// Writes the same texts as the host session with "engine." in front, which lets one log show how
// the steps of the two sessions interleave.
class ScriptedEngineSession : public quorvane::EngineAudioSession {
 public:
  explicit ScriptedEngineSession(SessionLog& log) : log_(log) {}
  // The result of record is dropped here and in the unlock, so naming either of them in the
  // failing set has no effect.
  void lockForConfiguration() override { log_.record("engine.lock"); }
  void unlockForConfiguration() override { log_.record("engine.unlock"); }
  std::optional<std::string> setCategory(quorvane::QorAudioSessionCategory,
                                         quorvane::QorAudioCategoryOptions options) override {
    return log_.record("engine.category " + std::to_string(options));
  }
  std::optional<std::string> setMode(quorvane::QorAudioSessionMode mode) override {
    return log_.record("engine.mode " + text(mode));
  }
  std::optional<std::string> overrideOutputAudioPort(quorvane::QorAudioPortOverride port) override {
    return log_.record("engine.override " + text(port));
  }

 private:
  SessionLog& log_;
};

// Keeps reports in the order of arrival. The mutex allows a report to come in on a different
// thread from the one that takes them.
class ReportRecorder : public quorvane::AudioManagerDelegate {
 public:
  void audioRoutedTo(const std::string& deviceName, quorvane::OutputType type) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(deviceName + "/" + text(type));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(reports_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

// Ports of the tests.
inline quorvane::QorAudioPort mic() { return {quorvane::QorAudioPortType::builtInMic, "Front mic", "mic-1"}; }
// The uids differ between ports, so "preferredInput jack-1" in the log tells which port was
// chosen, and the microphone and the phones of the jack stay distinguishable.
inline quorvane::QorAudioPort headsetMic() {
  return {quorvane::QorAudioPortType::headsetMic, "Jack mic", "jack-1"};
}
inline quorvane::QorAudioPort headphones() {
  return {quorvane::QorAudioPortType::headphones, "Jack phones", "jack-2"};
}
inline quorvane::QorAudioPort hfp() { return {quorvane::QorAudioPortType::bluetoothHFP, "Buds", "bt-1"}; }
inline quorvane::QorAudioPort a2dp() { return {quorvane::QorAudioPortType::bluetoothA2DP, "Box", "bt-2"}; }
inline quorvane::QorAudioPort car() { return {quorvane::QorAudioPortType::carAudio, "Car", "car-1"}; }
inline quorvane::QorAudioPort builtInSpeaker() {
  return {quorvane::QorAudioPortType::builtInSpeaker, "Loudspeaker", "spk-1"};
}
// Belongs to none of the four output types; tests put it in front of usable ports to show that it
// is skipped.
inline quorvane::QorAudioPort otherPort() { return {quorvane::QorAudioPortType::other, "HDMI", "hdmi-1"}; }

// The value none means that no call state exists, while noType means a state whose call type was
// not filled in.
enum class Call { none, audioIncoming, audioOutgoing, videoIncoming, videoOutgoing, noType };

// Every test works on the one shared manager, so whatever a test sets there has to be undone
// before the next one starts.
class AudioManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // settle pumps the main queue by hand, which needs this mode. A failure here makes gtest skip
    // the test body.
    ASSERT_EQ(quorvane::platform::MainLoop::mode(), quorvane::platform::MainLoopMode::HostPumped);
    quorvane::QorHost::setAudioSession(session);
    quorvane::EngineAudioSession::install(engine);
    // Has to be repeated for each test, because disableAudioSession in the tear-down clears the
    // delegate.
    manager().setAudioManagerDelegate(delegate);
    manager().setUiSelection(quorvane::OutputType::receiver);
    session->setRoute({{mic()}, {}});
  }
  void TearDown() override {
    // Disabled and settled while the scripted sessions are still installed, so that the queued
    // release reaches them and is not left over for the next test.
    manager().disableAudioSession();
    settle();
    quorvane::callservicestate::setCurrent(nullptr);
    quorvane::EngineAudioSession::install(nullptr);
    quorvane::QorHost::setAudioSession(nullptr);
    manager().setUiSelection(quorvane::OutputType::receiver);
  }

  static quorvane::AudioManager& manager() { return quorvane::AudioManager::shared(); }

  static void setCall(Call call) {
    using quorvane::CallDirection;
    using quorvane::CallType;
    if (call == Call::none) {
      quorvane::callservicestate::setCurrent(nullptr);
      return;
    }
    // A new state object is filled completely before it becomes the current one, so no reader sees
    // a call with half of its fields set.
    auto state = std::make_shared<quorvane::GroupCallUtils>();
    state->update([call](quorvane::GroupCallUtils::Fields& f) {
      if (call != Call::noType)
        f.mCallType = (call == Call::videoIncoming || call == Call::videoOutgoing) ? CallType::Video : CallType::Audio;
      // Everything that is not outgoing counts as incoming, noType included.
      f.mCallDirection = (call == Call::audioOutgoing || call == Call::videoOutgoing) ? CallDirection::Outgoing
                                                                                     : CallDirection::Incoming;
    });
    quorvane::callservicestate::setCurrent(state);
  }

  // Runs what "audioQueue" and the main queue hold, also what they queue on each other (the route
  // operations hop up to three times).
  static void settle() {
    // Each round first waits for the audio queue and then empties the main queue, so work that
    // hops between them moves on every time; five rounds leave room beyond three hops. A test that
    // blocks the audio queue must release it first, or sync waits forever.
    for (int i = 0; i < 5; ++i) {
      quorvane::platform::DispatchQueue::serial(quorvane::audiomanager::kAudioQueue).sync([] {});
      quorvane::platform::MainLoop::runUntilIdle();
    }
  }

  // Declared before the two sessions because they keep a reference to it and are built from it.
  SessionLog log;
  std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>(log);
  std::shared_ptr<ScriptedEngineSession> engine = std::make_shared<ScriptedEngineSession>(log);
  std::shared_ptr<ReportRecorder> delegate = std::make_shared<ReportRecorder>();
};

}  // namespace qortest
