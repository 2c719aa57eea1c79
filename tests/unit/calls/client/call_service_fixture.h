// The call service's tests' world: the media-server client's fixture (pumped main queue, fake
// clock, recorded channel and signalling room, the engine double), the call service given that
// client and channel, the signalling exit recorded ("signal exit room=R jid=J"), a host recording
// statuses, mute events, call actions ("action A U"), remote video ("remote video U") and calling
// payloads ("payload <status> <mode> <type> users=.. invited=.."), a host call screen that presents
// ("screen present"), the real participant list and a call-log database in the test's folder.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/control/web_rtc_call_service.h"
#include "calls/system/realm_call_log.h"
#include "core/text_split.h"
#include "platform/call_ui_host.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_ui.h"
#include "unit/calls/client/vevor_fixture.h"

namespace qortest {

inline const std::string kRoom = "AAA-BBBB-CCC";
inline const std::string kRinging = "Ringing";
inline const std::string kConnected = "Connected";

// A participant: JID, status text and video-muted flag.
struct Person {
  std::string jid;
  std::string status;
  bool videoMuted = false;
};
// The own user with one callee, or with two.
inline std::vector<Person> oneToOne(const std::string& bob = kRinging) { return {{kOwnJid, kConnected}, {kBob, bob}}; }
inline std::vector<Person> group(const std::string& bob = kRinging, const std::string& carol = kRinging) {
  return {{kOwnJid, kConnected}, {kBob, bob}, {kCarol, carol}};
}

class ServiceHost : public MuteRecordingHost {
 public:
  explicit ServiceHost(std::shared_ptr<LineLog> log) : MuteRecordingHost(log), log_(std::move(log)) {}
  void sendCallMessage(const quorvane::GroupCallDetails& d, const std::vector<std::string>& users,
                       const std::vector<std::string>& invited) override {
    details.push_back(d);
    log_->add("payload " + d.callStatus.value_or("-") + " " + d.callMode.value_or("-") + " " +
              d.callType.value_or("-") + " users=" + quorvane::joinText(users, ",") +
              " invited=" + quorvane::joinText(invited, ","));
  }
  void onCallAction(quorvane::CallAction action, const std::string& userId) override {
    log_->add("action " + quorvane::caseName(action) + " " + userId);
  }
  void onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<quorvane::VideoTrack>) override {
    log_->add("remote video " + userId);
  }
  std::vector<quorvane::GroupCallDetails> details;

 private:
  std::shared_ptr<LineLog> log_;
};

class ScreenUi : public quorvane::QorCallUi {
 public:
  explicit ScreenUi(std::shared_ptr<LineLog> log) : log_(std::move(log)) {}
  bool canPresent() override { return true; }
  quorvane::QorPresentedScreen presentedScreen() override { return quorvane::QorPresentedScreen::nothing; }
  quorvane::ViewControllerHandle presentCallScreen(quorvane::ViewControllerHandle, quorvane::ViewControllerHandle,
                                                   std::function<void()> completion) override {
    log_->add("screen present");
    if (completion) completion();
    return std::make_shared<int>(1);
  }
  void showAlert(const std::string& title, quorvane::QorAlertSource, std::function<void()>) override {
    log_->add("alert " + title);
  }
  void openApplicationSettings() override {}
  void setIdleTimerDisabled(bool) override {}

 private:
  std::shared_ptr<LineLog> log_;
};

class CallServiceFixture : public VevorFixture {
 protected:
  using Fields = quorvane::GroupCallUtils::Fields;

  void SetUp() override {
    using namespace quorvane;
    VevorFixture::SetUp();
    // The fixture's network event connected the call servers before any hook was set.
    service().dropMediaClient();
    CallManager::setDelegate(serviceHost);
    platform::CallUiHost::install(std::make_shared<ScreenUi>(events));
    CallManager::setCallViewController(std::make_shared<int>(7));
    CallManager::shared().setNameString("Bob");
    service().setPartsForTesting(
        {.makeClient = [this] { return client; },
         .channel = channel,
         .exitRoom = [this](const std::string& room,
                            const std::string& jid) { events->add("signal exit room=" + room + " jid=" + jid); }});
  }

  void TearDown() override {
    using namespace quorvane;
    // A teardown's call-server reconnection runs before the clock is real again.
    advance(std::chrono::seconds(1));
    service().dropMediaClient();
    service().setPartsForTesting({});
    platform::CallUiHost::install(nullptr);
    CallManager::setCallViewController(nullptr);
    CallManager::shared().setCallNavigationController(nullptr);
    CallManager::shared().setNameString("");
    CallManager::shared().setGroupId(std::nullopt);
    CallManager::shared().setIsVoipCall(false);
    VevorFixture::TearDown();
  }

  static quorvane::WebRtcCallService& service() { return *quorvane::WebRtcCallService::shared(); }

  // The service's call (also the client's), with the client made and its delegate the service.
  std::shared_ptr<quorvane::GroupCallUtils> serviceCallWithClient(const std::function<void(Fields&)>& set) {
    auto state = call(set);
    quorvane::CallManager::shared().setMakeConnectionsOnly(true);
    run([] { service().initWithObserver(); });
    quorvane::CallManager::shared().setMakeConnectionsOnly(false);
    events->take();
    return state;
  }

  static void setParticipants(const std::vector<Person>& people) {
    std::vector<quorvane::CallParticipantsStatus> list;
    for (const auto& p : people) {
      quorvane::CallParticipantsStatus s;
      s.remoteUserJId = p.jid;
      s.remoteCallStatus = p.status;
      s.isRemoteVideoMuted = p.videoMuted;
      s.isRemoteAudioMuted = false;
      list.push_back(s);
    }
    quorvane::CallParticipantsUtilities::shared().setCallParticipantsArray(list);
  }
  static std::vector<std::string> participantJids() {
    std::vector<std::string> out;
    if (auto list = quorvane::CallParticipantsUtilities::shared().callParticipantsArray())
      for (const auto& p : *list) out.push_back(p.remoteUserJId.value_or(""));
    return out;
  }

  // A stored row of the call (callState none when `state` is none).
  static void storeRow(double callTime, double startTime, const std::optional<std::string>& state,
                       const std::string& users = "bob@chat.example", const std::string& mode = "onetoone") {
    auto row = quorvane::RealmCallLog::makeCallLog(kRoom, kOwnJid, users, callTime, startTime, 0, "ios", "video",
                                                   state.value_or(""), mode, users, std::nullopt);
    row.callState = state;
    quorvane::CallLogManager::saveCallLog(row);
  }
  static std::optional<quorvane::RealmCallLog> row() { return quorvane::RealmCallLog::fetch(kRoom); }

  void message(const std::string& type, const nlohmann::json& payload, const std::string& room = kRoom) {
    run([&] { service().didReceiveSocketMessage("sock-9", type, payload, room); });
  }

  // True when some line starts with `prefix`.
  static bool has(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  std::shared_ptr<ServiceHost> serviceHost = std::make_shared<ServiceHost>(events);
};

}  // namespace qortest
