#include "calls/control/call_manager_screen_delegate.h"

#include "calls/control/call_side_seams.h"
#include "quorvane/call_manager.h"

namespace quorvane {

std::shared_ptr<CallManagerScreenDelegate> CallManagerScreenDelegate::shared() {
  static auto* instance = new std::shared_ptr<CallManagerScreenDelegate>(  // lives for the process
      std::make_shared<CallManagerScreenDelegate>());
  return *instance;
}

void CallManagerScreenDelegate::callDidAnswered() { callsideseams::callDidAnswered(); }
void CallManagerScreenDelegate::callDidFailed() { callsideseams::callDidFailed(); }
void CallManagerScreenDelegate::holdCall() { callsideseams::holdCall(); }
void CallManagerScreenDelegate::resumeCall() { callsideseams::resumeCall(); }
void CallManagerScreenDelegate::muteLocalAudio() { callsideseams::muteLocalAudio(); }
void CallManagerScreenDelegate::unmuteLocalAudio() { callsideseams::unmuteLocalAudio(); }

void CallManagerScreenDelegate::callKitIncoming() {
  if (auto d = CallManager::mobileCallActionDelegate()) d->whileIncoming();
}
void CallManagerScreenDelegate::callKitConnected() {
  if (auto d = CallManager::mobileCallActionDelegate()) d->didCallAnswered();
}
void CallManagerScreenDelegate::callKitDialing() {
  if (auto d = CallManager::mobileCallActionDelegate()) d->whileDialing();
}
void CallManagerScreenDelegate::callKitDisconnected() {
  if (auto d = CallManager::mobileCallActionDelegate()) d->didCallDisconnected();
}

}  // namespace quorvane
