// The call manager's tests' world: the host-pumped main queue, the shared network monitor on a
// ManualPathSource, a temporary device root and application group, the call side's seams recorded
// and their answers scripted, and the call-control state (the call service's call, CallManager's
// record, the participant list, the delegates) back at its initial values before each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/control/call_manager_record.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/websocket_channel.h"
#include "core/net_status_queue.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/path_monitor.h"
#include "quorvane/call_manager.h"
#include "quorvane/net_status.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/video_track.h"
#include "support/test_support.h"

namespace qortest {

// Fixed before anything in this program uses the main queue.
inline const bool callTestsPumpTheMainQueue =
    quorvane::platform::MainLoop::setMode(quorvane::platform::MainLoopMode::HostPumped);

inline const std::string kMe = "me@chat.example";
inline const std::string kGroup = "group.com.example.calls";

// Every event a delegate was told, as text ("status CONNECTED bob", "contact status ...").
class RecordingDelegate : public quorvane::CallManagerDelegate, public quorvane::CallStatusContactDelegate {
 public:
  void getDisplayName(const std::vector<std::string>& users) override {
    std::string text;
    for (const auto& u : users) text += (text.empty() ? "" : "|") + u;
    add(prefix + "names " + text);
  }
  void getGroupName(const std::string& groupId) override { add(prefix + "group " + groupId); }
  void sendCallMessage(const quorvane::GroupCallDetails&, const std::vector<std::string>&,
                       const std::vector<std::string>&) override {}
  void onCallAction(quorvane::CallAction action, const std::string& userId) override {
    add(prefix + "action " + quorvane::caseName(action) + " " + userId);
  }
  void onLocalVideoTrackAdded(const std::string&, std::shared_ptr<quorvane::VideoTrack>) override {}
  void onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<quorvane::VideoTrack>) override {
    add(prefix + "track " + userId);
  }
  void onUserSpeaking(const std::string&, std::int64_t) override {}
  void onUserStoppedSpeaking(const std::string&) override {}
  void onCallStatusUpdated(quorvane::CALLSTATUS status, const std::string& userId) override {
    add(prefix + "status " + quorvane::caseName(status) + " " + userId);
  }
  void onMuteStatusUpdated(quorvane::MuteEvent event, const std::string& userId) override {
    add(prefix + "mute " + quorvane::caseName(event) + " " + userId);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return events_;
  }
  // Shared by both roles of a pair (CallManagerDelegate, CallStatusContactDelegate).
  std::shared_ptr<std::vector<std::string>> sink;
  std::string prefix;
  bool onMainThread = true;  // every event so far came on the main queue

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex);
    if (!quorvane::platform::DispatchQueue::isMainThread()) onMainThread = false;
    events_.push_back(e);
    if (sink) sink->push_back(e);
  }
  std::mutex mutex;
  std::vector<std::string> events_;
};

// A remote video track that carries nothing.
class StillTrack : public quorvane::VideoTrack {
 public:
  std::string trackId() const override { return "remote"; }
  bool isEnabled() const override { return true; }
  void setEnabled(bool) override {}
  std::uint64_t addFrameSink(FrameSink) override { return 1; }
  void removeFrameSink(std::uint64_t) override {}
};

class CallManagerTest : public ::testing::Test {
 protected:
  using Fields = quorvane::GroupCallUtils::Fields;

  static std::shared_ptr<quorvane::platform::ManualPathSource>& paths() {
    static auto p = std::make_shared<quorvane::platform::ManualPathSource>(quorvane::platform::satisfiedPath());
    return p;
  }

  void SetUp() override {
    using namespace quorvane;
    platform::Locations::setDeviceRoot(tmp.path());
    QorConstants::setSuiteName("");
    QorDefaults::setAppGroupContainerID(kGroup);
    NetStatus::shared().setPathSource(paths());
    NetStatus::shared().startMonitoring();
    setNetwork(true);
    resetCallState();
    qortest::callside::setCallHook([c = calls](const qortest::callside::SideCall& call) {
      std::lock_guard lock(c->mutex);
      c->list.push_back(call);
    });
    qortest::callside::setAnswers(scriptedAnswers());
    // Call control opens the media-server channel when it connects the call servers: a socket
    // that goes nowhere, so no test reaches the network or hears a failure of it.
    WebSocketChannel::shared().setSocketForTesting(
        WebSocketChannel::TestSocket{[](const std::string&) {}, [](const std::string&) {}, [] {}});
    clearCalls();
  }
  void TearDown() override {
    using namespace quorvane;
    platform::MainLoop::runUntilIdle();
    qortest::callside::setCallHook(nullptr);
    qortest::callside::setAnswers({});
    platform::DispatchQueue::main().async([] {
      WebSocketChannel::shared().closeSocketAndInvalidateTimer();
      WebSocketChannel::shared().setSocketForTesting(std::nullopt);
    });
    platform::MainLoop::runUntilIdle();
    platform::Clock::setFake(std::nullopt);
    resetCallState();
    platform::MainLoop::runUntilIdle();
    platform::Locations::setDeviceRoot({});
  }

  // Back to no call: nothing of a previous test stays.
 public:
  static void resetCallState() {
    using namespace quorvane;
    CallManager::invalidateRingingTimer();
    callservicestate::setCurrent(nullptr);
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
    auto& m = CallManager::shared();
    m.setOwnJID(std::nullopt);
    m.setGroupCallUtils(std::make_shared<GroupCallUtils>());
    m.setMakingConnectionInProgress(false);
    m.setMakeConnectionsOnly(false);
    m.setVevorWebSocketUrl(std::nullopt);
    m.setTempRoomId(std::nullopt);
    m.setIsCallHolded(false);
    m.setTempIsGroupCall(false);
    m.setNameString("");
    m.setIncomingCallJid("");
    m.setIsVoipCall(false);
    m.setGroupId(std::nullopt);
    m.setOwnSocketId(std::nullopt);
    m.setIsCancelRequest(false);
    m.setIsUserCancelRequest(false);
    m.setCallNavigationController(nullptr);
    m.setViewToPresent(nullptr);
    CallManager::setCallViewController(nullptr);
    CallManager::setIncomingUserJidArr({});
    CallManager::setDelegate(nullptr);
    CallManager::setOnCallStatusDelegate(nullptr);
    CallManager::setMissedCallNotificationDelegate(nullptr);
    {
      std::lock_guard lock(callStateMutex());
      auto& statics = callManagerStatics();
      statics.isOutgoingRingingTimedOut = false;
      statics.isIncomingRingingTimedOut = false;
      statics.endedRoomId.reset();
      statics.ringingRoomId.reset();
      statics.ringingRoomByPush = false;
    }
  }

 protected:

  void setNetwork(bool up) {
    using namespace quorvane::platform;
    paths()->deliver(up ? satisfiedPath() : unsatisfiedPath());
    DispatchQueue::serial(quorvane::kNetworkMonitorQueue).sync([] {});
    MainLoop::runUntilIdle();
  }

  // The scripted answers of the seams' questions (read when asked).
  struct Script {
    std::atomic<bool> hasMediaClient{true}, channelConnected{false}, signalConnected{false}, videoMuted{false},
        audioMuted{false}, otherSystemCall{false}, microphone{false}, camera{false};
  };
  qortest::callside::Answers scriptedAnswers() {
    auto s = script;
    return {[s] { return s->hasMediaClient.load(); }, [s] { return s->channelConnected.load(); },
            [s] { return s->signalConnected.load(); },  [s] { return s->videoMuted.load(); },
            [s] { return s->audioMuted.load(); },       [s] { return s->otherSystemCall.load(); },
            [s] { return s->microphone.load(); },       [s] { return s->camera.load(); }};
  }

  // The seams called so far, "name(argument)" or "name", leaving out the questions.
  std::vector<std::string> actions() {
    static const std::vector<std::string> questions = {
        "WebRtcCallService.vevorWebRtc", "WebSocketChannel.isSocketConnected", "SignalServerManager.isSocketConnected",
        "WebRTCTrackManager.isVideoMuted", "WebRTCTrackManager.isAudioMuted"};
    std::lock_guard lock(calls->mutex);
    std::vector<std::string> out;
    for (const auto& c : calls->list) {
      if (std::find(questions.begin(), questions.end(), c.name) != questions.end()) continue;
      out.push_back(c.argument.empty() ? c.name : c.name + "(" + c.argument + ")");
    }
    return out;
  }
  void clearCalls() {
    std::lock_guard lock(calls->mutex);
    calls->list.clear();
  }
  std::vector<qortest::callside::SideCall> seamCalls() {
    std::lock_guard lock(calls->mutex);
    return calls->list;
  }

  // A call of the call service in the given state.
  static std::shared_ptr<quorvane::GroupCallUtils> serviceCall(std::function<void(Fields&)> set) {
    auto state = std::make_shared<quorvane::GroupCallUtils>();
    state->update(set);
    quorvane::callservicestate::setCurrent(state);
    return state;
  }

  struct Calls {
    std::mutex mutex;
    std::vector<qortest::callside::SideCall> list;
  };
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  TempDir tmp;
};

}  // namespace qortest
