// CallManagerEvents: call control's answer to the floors below it (CallSideEvents): each report
// and question goes to the call manager, the call service, the join-by-link manager, the call
// screen or the audio manager. Installed once when the program starts (registerCallSide in
// call_manager_servers.cpp). Code: call_manager_events.cpp.
#pragma once

#include "calls/state/call_side_events.h"

namespace quorvane {

class CallManagerEvents final : public CallSideEvents {
 public:
  // The one instance, installed for the process by install().
  static CallManagerEvents& shared();
  static void install();

  bool isLocalAudioMuted() override;
  bool isLocalVideoMuted() override;
  LocalTrackMutes localTrackMutes() override;
  void disconnectCall() override;
  void showMissedCallNotification(const std::string& name, CallType callType) override;
  void destroyResources() override;
  void destroyResources(bool keepRoom) override;
  void resetLinkData() override;
  void connectToSignalServer() override;
  std::shared_ptr<CallKitManagerDelegate> callScreenDelegate() override;
  bool claimScreenForVoipPush(const std::string& roomId) override;
};

}  // namespace quorvane
