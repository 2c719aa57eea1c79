#include "calls/state/call_side_events.h"

#include <atomic>

#include "quorvane/qor_log.h"

namespace quorvane {

namespace {

// Before call control installs its implementation: reports are dropped with a log line.
class Unset final : public CallSideEvents {
 public:
  bool isLocalAudioMuted() override { return false; }
  bool isLocalVideoMuted() override { return false; }
  LocalTrackMutes localTrackMutes() override { return {}; }
  void callDidAnswered() override { dropped("callDidAnswered"); }
  void disconnectCall() override { dropped("disconnectCall"); }
  void endCallAsBusy() override { dropped("endCallAsBusy"); }
  void joinNextEngagedRoom() override { dropped("joinNextEngagedRoom"); }
  void showMissedCallNotification(const std::string&, CallType) override { dropped("showMissedCallNotification"); }
  void destroyResources() override { dropped("destroyResources"); }
  void destroyResources(bool) override { dropped("destroyResources"); }
  std::optional<std::string> linkRoomLink() override { return std::nullopt; }
  void completeLinkJoin(bool, const std::optional<QorError>&) override { dropped("completeLinkJoin"); }
  void resetLinkData() override { dropped("resetLinkData"); }
  void callMediaFlowing() override { dropped("callMediaFlowing"); }
  void callMediaUp() override { dropped("callMediaUp"); }
  void reportOutgoingCallConnected() override { dropped("reportOutgoingCallConnected"); }
  void stopPlayingTone() override { dropped("stopPlayingTone"); }
  void playReconnectingTone() override { dropped("playReconnectingTone"); }
  void callMediaLost() override { dropped("callMediaLost"); }
  void callMediaBack() override { dropped("callMediaBack"); }
  void connectToSignalServer() override { dropped("connectToSignalServer"); }
  void initiateRingingTimer() override { dropped("initiateRingingTimer"); }
  void invalidateRingingTimer() override { dropped("invalidateRingingTimer"); }
  void disconnectCallServers() override { dropped("disconnectCallServers"); }
  std::shared_ptr<CallKitManagerDelegate> callScreenDelegate() override { return nullptr; }
  bool claimScreenForVoipPush(const std::string&) override { return false; }

 private:
  static void dropped(const char* name) { QorLog::DLog("#call", std::string("no call control: ") + name + " dropped"); }
};

std::atomic<CallSideEvents*>& installed() {
  static Unset unset;
  static std::atomic<CallSideEvents*> events{&unset};
  return events;
}

}  // namespace

CallSideEvents& callSideEvents() { return *installed().load(); }

CallSideEvents* setCallSideEvents(CallSideEvents* events) {
  if (!events) return nullptr;
  return installed().exchange(events);
}

}  // namespace quorvane
