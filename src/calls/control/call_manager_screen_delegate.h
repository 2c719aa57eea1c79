// Call control as the call screen's two receivers (CallKitManager's delegate and its
// mobile-call-action delegate): the user's actions go to call control's operations
// (callflow::callDidAnswered(), CallManager::holdCall(), …), the audio-session work to call audio
// (CallFloors::audio()), the ringing question to the call manager's record, the observed call
// states to the host's MobileCallActionDelegate (CallManager::setMobileCallActionDelegate; nothing
// without one). One instance for the process. Main queue. Code: call_manager_screen_delegate.cpp.
#pragma once

#include <memory>

#include "calls/system/call_kit_manager_delegate.h"

namespace quorvane {

class CallManagerScreenDelegate : public CallKitManagerDelegate, public CallKitMobileCallActionDelegate {
 public:
  static std::shared_ptr<CallManagerScreenDelegate> shared();

  void callDidAnswered() override;
  void callDidFailed() override;
  void holdCall() override;
  void resumeCall() override;
  void muteLocalAudio() override;
  void unmuteLocalAudio() override;
  void enableAudioSession() override;
  void deactivateAudioSession() override;
  void disableAudioSession() override;
  void autoReRoute() override;
  void playRingingTone() override;
  void getCurrentAudioInput() override;
  bool isOutgoingRingingTimedOut() override;

  void callKitIncoming() override;
  void callKitConnected() override;
  void callKitDialing() override;
  void callKitDisconnected() override;
};

}  // namespace quorvane
