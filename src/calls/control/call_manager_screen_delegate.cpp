#include "calls/control/call_manager_screen_delegate.h"

#include "quorvane/call_manager.h"
#include "calls/control/call_flow_steps.h"

namespace quorvane {

std::shared_ptr<CallManagerScreenDelegate> CallManagerScreenDelegate::shared() {
  static auto* instance = new std::shared_ptr<CallManagerScreenDelegate>(  // lives for the process
      std::make_shared<CallManagerScreenDelegate>());
  return *instance;
}

void CallManagerScreenDelegate::callDidAnswered() { callflow::callDidAnswered(); }
void CallManagerScreenDelegate::callDidFailed() { callflow::callDidFailed(); }
void CallManagerScreenDelegate::holdCall() { CallManager::holdCall(); }
void CallManagerScreenDelegate::resumeCall() { CallManager::resumeCall(); }
void CallManagerScreenDelegate::muteLocalAudio() { CallManager::muteLocalAudio(); }
void CallManagerScreenDelegate::unmuteLocalAudio() { CallManager::unmuteLocalAudio(); }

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
