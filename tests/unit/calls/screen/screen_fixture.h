// The call screen's tests' world: the host-pumped main queue, a temporary device root and
// application group, a HeadlessCallScreen set as the host's screen, the call side's seams
// recorded in order ("name" or "name(argument)"), the ringing time-out scripted, and the host's
// call-status and mobile-call-action delegates recording. The main queue is host-pumped
// (call_manager_fixture.h fixes it).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/control/call_manager_screen_delegate.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "calls/state/group_call_utils.h"
#include "calls/system/call_kit_manager.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "quorvane/call_manager.h"
#include "quorvane/headless_call_screen.h"
#include "quorvane/host.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "support/line_log.h"
#include "support/test_support.h"
#include "unit/calls/call_manager_fixture.h"

namespace qortest {

// The host's delegate of the observed call states.
class HostCallActions : public quorvane::MobileCallActionDelegate {
 public:
  explicit HostCallActions(std::shared_ptr<LineLog> log) : log_(std::move(log)) {}
  void whileIncoming() override { log_->add("host whileIncoming"); }
  void didCallAnswered() override { log_->add("host didCallAnswered"); }
  void whileDialing() override { log_->add("host whileDialing"); }
  void didCallDisconnected() override { log_->add("host didCallDisconnected"); }

 private:
  std::shared_ptr<LineLog> log_;
};

// The call screen's own calls out: call control's entries and the audio manager's. What call
// control then does inside them (its teardown, its permission checks) is its own tests' business.
inline bool isScreenCall(const std::string& name) {
  static const std::vector<std::string> audio = {
      "AudioManager.enableAudioSession", "AudioManager.disableAudioSession", "AudioManager.autoReRoute",
      "AudioManager.playRingingTone",    "AudioManager.getCurrentAudioInput", "AudioManager.session.setActive"};
  return name.rfind("CallManager.", 0) == 0 || std::find(audio.begin(), audio.end(), name) != audio.end();
}

class CallScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace quorvane;
    platform::Locations::setDeviceRoot(tmp.path());
    QorConstants::setSuiteName("");
    QorDefaults::setAppGroupContainerID("group.com.example.screen");
    CallManager::shared();  // registers call control as the screen's observer
    screen = std::make_shared<HeadlessCallScreen>();
    QorHost::setCallScreen(screen);
    CallKitManager::shared().resetForTesting();
    CallKitManager::shared().setDelegate(qortest::callside::screenDelegate());
    CallManager::setMobileCallActionDelegate(host);
    CallManager::setDelegate(statuses);
    qortest::callside::setCallHook([log = seams](const qortest::callside::SideCall& c) {
      if (isScreenCall(c.name)) log->add(c.argument.empty() ? c.name : c.name + "(" + c.argument + ")");
    });
    qortest::callside::Answers answers;
    answers.isOutgoingRingingTimedOut = [t = timedOut] { return t->load(); };
    qortest::callside::setAnswers(answers);
  }
  void TearDown() override {
    using namespace quorvane;
    platform::MainLoop::runUntilIdle();
    qortest::callside::setCallHook(nullptr);
    qortest::callside::setAnswers({});
    callservicestate::setCurrent(nullptr);
    CallManager::setMobileCallActionDelegate(nullptr);
    CallManager::setDelegate(nullptr);
    QorHost::setCallScreen(nullptr);
    CallKitManager::shared().resetForTesting();
    platform::Locations::setDeviceRoot({});
  }

  static void pump() { quorvane::platform::MainLoop::runUntilIdle(); }

  // The call service's call in the given direction and connection.
  static void serviceCall(quorvane::CallDirection direction, bool connected) {
    auto state = std::make_shared<quorvane::GroupCallUtils>();
    state->update([&](quorvane::GroupCallUtils::Fields& f) {
      f.mCallDirection = direction;
      f.mIsCallConnected = connected;
    });
    quorvane::callservicestate::setCurrent(state);
  }

  // An incoming call reported and shown; its UUID.
  std::string incomingCall(const std::string& handle = "Alice") {
    quorvane::CallKitManager::shared().reportIncomingCall(handle, false, nullptr);
    pump();
    return quorvane::CallKitManager::shared().uuid();
  }

  TempDir tmp;
  std::shared_ptr<quorvane::HeadlessCallScreen> screen;
  std::shared_ptr<LineLog> seams = std::make_shared<LineLog>();
  std::shared_ptr<LineLog> hostLog = std::make_shared<LineLog>();
  std::shared_ptr<HostCallActions> host = std::make_shared<HostCallActions>(hostLog);
  // The call statuses the host is told ("status DISCONNECTED ").
  std::shared_ptr<RecordingDelegate> statuses = std::make_shared<RecordingDelegate>();
  std::shared_ptr<std::atomic<bool>> timedOut = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qortest
