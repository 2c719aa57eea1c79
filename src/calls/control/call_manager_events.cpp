/*
 * Passes questions and requests from the lower call layers to the parts of call control that
 * handle them. install() hands the single instance to setCallSideEvents(), and must run before
 * those layers can reach it. The instance keeps no state: each call looks up its target afresh and
 * forwards on the caller's thread, leaving any move to the main queue to the target, as
 * disconnectCall() does.
 */
#include "calls/control/call_manager_events.h"

#include "calls/control/call_manager_screen_delegate.h"
#include "calls/control/call_floors.h"
#include "calls/control/incoming_call_payload.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/control/link_manager.h"
#include "calls/state/call_state_lock.h"
#include "quorvane/call_manager.h"

namespace quorvane {

CallManagerEvents& CallManagerEvents::shared() {
  static auto* events = new CallManagerEvents();  // lives for the process
  return *events;
}

void CallManagerEvents::install() { setCallSideEvents(&shared()); }

bool CallManagerEvents::isLocalAudioMuted() { return CallFloors::media().isLocalAudioMuted(); }
bool CallManagerEvents::isLocalVideoMuted() { return CallFloors::media().isLocalVideoMuted(); }
// Reads the track manager's two atomics directly, one after the other, so the pair is not a single
// snapshot.
CallSideEvents::LocalTrackMutes CallManagerEvents::localTrackMutes() {
  const auto& tracks = WebRTCTrackManager::shared();
  return {tracks.isAudioMuted.load(), tracks.isVideoMuted.load()};
}
void CallManagerEvents::disconnectCall() { CallManager::disconnectCall(); }
// The name is appended straight after "audio call" or "video call" in the notice, so it must bring
// its own leading space.
void CallManagerEvents::showMissedCallNotification(const std::string& name, CallType callType) {
  callflow::showLocalNotification(name, callType);
}
void CallManagerEvents::destroyResources() { CallFloors::service().destroyResources(); }
void CallManagerEvents::destroyResources(bool keepRoom) { CallFloors::service().destroyResources(keepRoom); }
void CallManagerEvents::resetLinkData() { LinkManager::shared().resetData(); }
void CallManagerEvents::connectToSignalServer() { CallFloors::signalling().connectToSignalServer(); }
std::shared_ptr<CallKitManagerDelegate> CallManagerEvents::callScreenDelegate() {
  return CallManagerScreenDelegate::shared();
}
bool CallManagerEvents::claimScreenForVoipPush(const std::string& roomId) {
  return incomingcall::claimScreenForVoipPush(roomId);
}

}  // namespace quorvane
