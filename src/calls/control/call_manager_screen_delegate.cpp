/*
 * Passes the call screen's events and questions on and keeps no state of its own. User actions run
 * call control's flow steps or CallManager's static operations, and audio work goes to the audio
 * floor. The time-out question reads the shared record under the call-state lock, and the callKit
 * events fetch the host's delegate anew each time, so a delegate set during a call gets the events
 * that follow.
 */
#include "calls/control/call_manager_screen_delegate.h"

#include <mutex>

#include "calls/control/call_floors.h"
#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/state/call_state_lock.h"
#include "quorvane/call_manager.h"

namespace quorvane {

std::shared_ptr<CallManagerScreenDelegate> CallManagerScreenDelegate::shared() {
  // The heap-held pointer is never deleted, so the instance keeps an owner until the process ends
  // and no destructor runs during exit.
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
void CallManagerScreenDelegate::enableAudioSession() { CallFloors::audio().enableAudioSession(); }
void CallManagerScreenDelegate::deactivateAudioSession() { CallFloors::audio().deactivateAudioSession(); }
void CallManagerScreenDelegate::disableAudioSession() { CallFloors::audio().disableAudioSession(); }
void CallManagerScreenDelegate::autoReRoute() { CallFloors::audio().autoReRoute(); }
void CallManagerScreenDelegate::playRingingTone() { CallFloors::audio().playRingingTone(); }
void CallManagerScreenDelegate::getCurrentAudioInput() { CallFloors::audio().getCurrentAudioInput(); }
bool CallManagerScreenDelegate::isOutgoingRingingTimedOut() {
  // The flag is copied out before the lock is released, so the answer is a snapshot.
  std::lock_guard lock(callStateMutex());
  return callManagerStatics().isOutgoingRingingTimedOut;
}

void CallManagerScreenDelegate::callKitIncoming() {
  // Fetched and tested in one statement, so the call goes to the delegate that was tested.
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
