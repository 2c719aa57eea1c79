// An incoming voice call through call control: a "CallPayloadReceived" post (as the XMPP layer
// posts a call message) until the call is reported on the headless call screen. On the way: the
// hop to the main queue, the payload's reading, the host's names, the "MissedCall" row saved in
// the call-log store, the call state filled and handed to the call service, the call service's
// acknowledgement once the call's room exists (a stand-in: the media and signalling work is not
// measured), the ringing timer, the permission check and the report to the screen. The call
// service and the signalling client are the call side's test seams; the call-log store, the log
// file, the permission provider and the screen are the real ones.
// Baseline: what the path must do in any case, the call's row saved with CallLogManager and one
// LogWriter line. Goal: within 1.5× of the baseline.
// Files live in /dev/shm when it exists (the figures show the code's cost, not the disk's).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_files.h"
#include "calls/control/call_flow_steps.h"
#include "calls/signalling/call_control.h"
#include "calls/state/call_service_state.h"
#include "calls/state/group_call_utils.h"
#include "calls/system/call_database_controller.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "platform/dispatch.h"
#include "platform/locations.h"
#include "platform/notification_center.h"
#include "support/call_side_recorder.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"
#include "quorvane/headless_call_screen.h"
#include "quorvane/host.h"
#include "quorvane/permissions.h"
#include "quorvane/call_utils.h"
#include "quorvane/qor_constants.h"
#include "quorvane/qor_defaults.h"
#include "xmpp/xmpp_message_manager.h"

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Call control runs on the main queue: this thread pumps it.
const bool pumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

const std::string kMe = "me@chat.example";
const std::string kAlice = "alice@chat.example";

// The headless screen, noting when a call was reported to it.
class TimedScreen final : public HeadlessCallScreen {
 public:
  void reportNewIncomingCall(const std::string& uuid, const QorCallUpdate& update,
                             std::function<void(QorCallScreenError)> completion) override {
    reportedAt = Clock::now();
    lastUuid = uuid;
    reported = true;
    HeadlessCallScreen::reportNewIncomingCall(uuid, update, std::move(completion));
  }
  bool reported = false;  // main queue (this thread)
  Clock::time_point reportedAt;
  std::string lastUuid;
};

class Granted final : public QorPermissionProvider {
 public:
  QorRecordPermission recordPermission() override { return QorRecordPermission::granted; }
  void requestRecordPermission(std::function<void(bool)> answer) override { answer(true); }
  QorAuthorizationStatus videoAuthorizationStatus() override { return QorAuthorizationStatus::authorized; }
  void requestVideoAccess(std::function<void(bool)> answer) override { answer(true); }
};

// The host's delegate: names the caller as a host does.
class Host final : public CallManagerDelegate {
 public:
  void getDisplayName(const std::vector<std::string>&) override { CallManager::getContactNames({"Alice"}); }
  void getGroupName(const std::string&) override {}
  void sendCallMessage(const GroupCallDetails&, const std::vector<std::string>&, const std::vector<std::string>&) override {}
  void onCallStatusUpdated(CALLSTATUS, const std::string&) override {}
  void onCallAction(CallAction, const std::string&) override {}
  void onLocalVideoTrackAdded(const std::string&, std::shared_ptr<VideoTrack>) override {}
  void onRemoteVideoTrackAdded(const std::string&, std::shared_ptr<VideoTrack>) override {}
  void onMuteStatusUpdated(MuteEvent, const std::string&) override {}
  void onUserSpeaking(const std::string&, std::int64_t) override {}
  void onUserStoppedSpeaking(const std::string&) override {}
};

std::shared_ptr<TimedScreen>& screen() {
  static auto s = std::make_shared<TimedScreen>();
  return s;
}

void prepare() {
  static const bool done = [] {
    const fs::path dir = qorbench::memoryScratchDir("qor-incoming-call-bench");
    platform::Locations::setDeviceRoot(dir / "device");
    QorConstants::setSuiteName("");
    QorDefaults::setAppGroupContainerID("group.com.example.bench");
    QorDefaults::setMyJid(kMe);
    QorDefaults::setAppName("Quorvane");
    CallDatabaseController::shared().setFileLocationForTesting(dir / "calls.sqlite");
    if (!CallDatabaseController::openInstance()) std::abort();
    QorHost::setCallScreen(screen());
    QorHost::setPermissionProvider(std::make_shared<Granted>());
    auto& manager = CallManager::shared();
    manager.setOwnJID(kMe);
    manager.setOwnSocketId("socket-1");
    CallManager::setDelegate(std::make_shared<Host>());
    // The call service: once the call's room exists it takes the call and acknowledges it.
    qortest::callside::setCallHook([](const qortest::callside::SideCall& call) {
      if (call.name != "WebRtcCallService.handleAction" || call.argument != "ACTION_SHOW_CALL_UI") return;
      platform::DispatchQueue::main().async([state = call.state] {
        callservicestate::setCurrent(state);
        callflow::sendReceivedAcknowledge();
      });
    });
    // The signalling client: messages go nowhere.
    CallControl::setSentMessageHookForTesting([](const CallControl::SentMessage&) {});
    return true;
  }();
  benchmark::DoNotOptimize(done);
}

nlohmann::json callingPayload(const std::string& room) {
  return {{"call_status", "CALLING"}, {"room_id", room},  {"call_mode", "onetoone"},
          {"call_type", "audio"},     {"Jid", kAlice},    {"users", nlohmann::json::array({kMe})},
          {"group_id", ""}};
}

// Back to no call, as after the call ended (outside the timing).
void forgetTheCall() {
  auto& s = *screen();
  platform::MainLoop::runUntilIdle();
  if (!s.lastUuid.empty()) s.reportDeviceCall({s.lastUuid, false, false, true, false});
  CallManager::invalidateRingingTimer();
  callservicestate::setCurrent(nullptr);
  auto& manager = CallManager::shared();
  manager.setGroupCallUtils(std::make_shared<GroupCallUtils>());
  manager.setTempRoomId(std::nullopt);
  manager.setNameString("");
  manager.setIsVoipCall(false);
  platform::MainLoop::runUntilIdle();
  s.reported = false;
}

void BM_IncomingCall_PayloadToScreenReport(benchmark::State& state) {
  prepare();
  static int serial = 0;
  auto& s = *screen();
  for (auto _ : state) {
    const std::string room = "in-" + std::to_string(++serial);
    const auto start = Clock::now();
    platform::NotificationCenter::defaultCenter().post(kCallPayloadReceived, CallPayloadJson(callingPayload(room)));
    while (!s.reported) platform::MainLoop::runUntilIdle();
    state.SetIterationTime(std::chrono::duration<double>(s.reportedAt - start).count());
    forgetTheCall();
  }
  benchmark::DoNotOptimize(pumped);
}
BENCHMARK(BM_IncomingCall_PayloadToScreenReport)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_IncomingCall_Baseline_RowAndLogLine(benchmark::State& state) {
  prepare();
  static int serial = 0;
  for (auto _ : state) {
    const std::string room = "base-" + std::to_string(++serial);
    const auto start = Clock::now();
    CallLogManager::saveCallLog(RealmCallLog::makeCallLog(room, kAlice, kMe, 1.7e15, 0, 0, RealmCallLog::kCallerDevice,
                                                          "audio", "MissedCall", "onetoone", kAlice + "," + kMe,
                                                          std::nullopt));
    LogWriter::shared().write("Incoming call received to CallManager: CALLING " + room);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_IncomingCall_Baseline_RowAndLogLine)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

// References, for where the path's time goes: one LogWriter line (the path writes four), one
// call-log save, and the screen's stored call (the call screen keeps the reported call in the
// application-group store).
void BM_IncomingCall_Reference_OneLogLine(benchmark::State& state) {
  prepare();
  for (auto _ : state) LogWriter::shared().write("Incoming call received to CallManager: CALLING ref-1");
}
BENCHMARK(BM_IncomingCall_Reference_OneLogLine)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_IncomingCall_Reference_RowSave(benchmark::State& state) {
  prepare();
  static int serial = 0;
  for (auto _ : state) {
    CallLogManager::saveCallLog(RealmCallLog::makeCallLog("ref-" + std::to_string(++serial), kAlice, kMe, 1.7e15, 0, 0,
                                                          RealmCallLog::kCallerDevice, "audio", "MissedCall", "onetoone",
                                                          kAlice + "," + kMe, std::nullopt));
  }
}
BENCHMARK(BM_IncomingCall_Reference_RowSave)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_IncomingCall_Reference_StoredScreenCall(benchmark::State& state) {
  prepare();
  static int serial = 0;
  for (auto _ : state) {
    QorCallUtils::sharedInstance()->setConfigUserDefaults(
        R"({"UUID1":"6F9619FF-8B86-D011-B42D-00C04FC964)" + std::to_string(++serial % 100) + R"(","isCallConnected":false})",
        "kCallKitCall");
  }
}
BENCHMARK(BM_IncomingCall_Reference_StoredScreenCall)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
