// The media-server channel's tests' world: the host-pumped main queue (the test thread pumps it),
// the fake clock (queue timers wait for Clock::advance), the network as a host reports it, the
// call-control state back at its start with the own JID set, the host's call delegate and the
// channel's delegate recording into one event list, the seams of work not built yet recorded, and
// a fresh channel (WebSocketChannel::make) per test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "support/call_side_recorder.h"
#include "calls/state/group_call_utils.h"
#include "calls/media/websocket_channel.h"
#include "core/net_status_queue.h"
#include "platform/clock.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"
#include "quorvane/net_status.h"
#include "support/channel_recorder.h"

namespace qortest {

inline const bool channelTestsPumpTheMainQueue =
    quorvane::platform::MainLoop::setMode(quorvane::platform::MainLoopMode::HostPumped);

inline const std::string kOwnJid = "me@chat.example";

class ChannelFixture : public ::testing::Test {
 protected:
  using Fields = quorvane::GroupCallUtils::Fields;

  void SetUp() override {
    using namespace quorvane;
    platform::Clock::setFake(std::chrono::system_clock::now());
    setNetwork(true);
    resetCallState();
    CallManager::shared().setOwnJID(kOwnJid);
    CallManager::setDelegate(host);
    qortest::callside::setCallHook([s = seams](const qortest::callside::SideCall& call) {
      std::lock_guard lock(s->mutex);
      s->names.push_back(call.name);
    });
    channel = WebSocketChannel::make();
    channel->delegate = delegate;
  }

  void TearDown() override {
    using namespace quorvane;
    run([&] { channel->closeSocketAndInvalidateTimer(); });
    channel.reset();
    qortest::callside::setCallHook(nullptr);
    resetCallState();
    platform::MainLoop::runUntilIdle();
    platform::Clock::setFake(std::nullopt);
  }

  static void resetCallState() {
    using namespace quorvane;
    callservicestate::setCurrent(nullptr);
    CallParticipantsUtilities::shared().setCallParticipantsArray(std::nullopt);
    auto& m = CallManager::shared();
    m.setOwnJID(std::nullopt);
    m.setGroupCallUtils(std::make_shared<GroupCallUtils>());
    m.setMakingConnectionInProgress(false);
    m.setMakeConnectionsOnly(false);
    CallManager::setDelegate(nullptr);
  }

  // The network as the host reports it (Connectivity answers it from then on).
  static void setNetwork(bool up) {
    using namespace quorvane;
    NetStatus::shared().setHostPath(up ? NetStatus::HostPath::wifi : NetStatus::HostPath::none);
    platform::DispatchQueue::serial(kNetworkMonitorQueue).sync([] {});
    platform::MainLoop::runUntilIdle();
  }

  // Runs `f` on the main queue (the channel's only queue) and everything it queues.
  static void run(const std::function<void()>& f) {
    quorvane::platform::DispatchQueue::main().async(f);
    quorvane::platform::MainLoop::runUntilIdle();
  }
  // Moves the fake clock and runs the timers that became due.
  static void advance(std::chrono::milliseconds by) {
    quorvane::platform::Clock::advance(by);
    quorvane::platform::MainLoop::runUntilIdle();
  }

  // A call of the call service in the given state.
  static std::shared_ptr<quorvane::GroupCallUtils> serviceCall(const std::function<void(Fields&)>& set) {
    auto state = std::make_shared<quorvane::GroupCallUtils>();
    state->update(set);
    quorvane::callservicestate::setCurrent(state);
    return state;
  }

  std::vector<std::string> seamNames() {
    std::lock_guard lock(seams->mutex);
    return std::exchange(seams->names, {});
  }

  struct Seams {
    std::mutex mutex;
    std::vector<std::string> names;
  };
  std::shared_ptr<Seams> seams = std::make_shared<Seams>();
  std::shared_ptr<LineLog> events = std::make_shared<LineLog>();
  std::shared_ptr<RecordingChannelDelegate> delegate = std::make_shared<RecordingChannelDelegate>(events);
  std::shared_ptr<RecordingCallHost> host = std::make_shared<RecordingCallHost>(events);
  std::shared_ptr<quorvane::WebSocketChannel> channel;
};

}  // namespace qortest
