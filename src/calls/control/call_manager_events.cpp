#include "calls/control/call_manager_events.h"

#include "calls/control/call_manager_screen_delegate.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_side_seams.h"
#include "calls/control/incoming_call_payload.h"
#include "calls/media/webrtc_track_manager.h"
#include "calls/state/call_service_state.h"

namespace quorvane {

CallManagerEvents& CallManagerEvents::shared() {
  static auto* events = new CallManagerEvents();  // lives for the process
  return *events;
}

void CallManagerEvents::install() { setCallSideEvents(&shared()); }

bool CallManagerEvents::isLocalAudioMuted() { return callsideseams::isLocalAudioMuted(); }
bool CallManagerEvents::isLocalVideoMuted() { return callsideseams::isLocalVideoMuted(); }
CallSideEvents::LocalTrackMutes CallManagerEvents::localTrackMutes() {
  const auto& tracks = WebRTCTrackManager::shared();
  return {tracks.isAudioMuted.load(), tracks.isVideoMuted.load()};
}
void CallManagerEvents::callDidAnswered() { callsideseams::callDidAnswered(); }
void CallManagerEvents::disconnectCall() { callsideseams::disconnectCall(); }
void CallManagerEvents::endCallAsBusy() { callsideseams::endCallAsBusy(); }
void CallManagerEvents::joinNextEngagedRoom() { incomingcall::joinNextEngagedRoom(); }
void CallManagerEvents::showMissedCallNotification(const std::string& name, CallType callType) {
  callsideseams::showMissedCallNotification(name, callType);
}
void CallManagerEvents::destroyResources() { callsideseams::destroyResources(); }
void CallManagerEvents::destroyResources(bool keepRoom) { callsideseams::destroyResources(keepRoom); }
std::optional<std::string> CallManagerEvents::linkRoomLink() { return callsideseams::linkRoomLink(); }
void CallManagerEvents::completeLinkJoin(bool success, const std::optional<QorError>& error) {
  callsideseams::completeLinkJoin(success, error);
}
void CallManagerEvents::resetLinkData() { callsideseams::resetLinkData(); }
void CallManagerEvents::callMediaUp() { callphases::enter(callservicestate::current(), CallPhaseEvent::mediaUp); }
void CallManagerEvents::callMediaLost() {
  callphases::enter(callservicestate::current(), CallPhaseEvent::mediaLost);
}
void CallManagerEvents::callMediaBack() {
  callphases::enter(callservicestate::current(), CallPhaseEvent::mediaBack);
}
void CallManagerEvents::reportOutgoingCallConnected() { callsideseams::reportOutgoingCallConnected(); }
void CallManagerEvents::stopPlayingTone() { callsideseams::stopPlayingTone(); }
void CallManagerEvents::playReconnectingTone() { callsideseams::playReconnectingTone(); }
void CallManagerEvents::connectToSignalServer() { callsideseams::connectToSignalServer(); }
void CallManagerEvents::enableAudioSession() { callsideseams::enableAudioSession(); }
void CallManagerEvents::disableAudioSession() { callsideseams::disableAudioSession(); }
void CallManagerEvents::deactivateAudioSession() { callsideseams::deactivateAudioSession(); }
void CallManagerEvents::autoReRoute() { callsideseams::autoReRoute(); }
void CallManagerEvents::playRingingTone() { callsideseams::playRingingTone(); }
void CallManagerEvents::getCurrentAudioInput() { callsideseams::getCurrentAudioInput(); }
bool CallManagerEvents::isOutgoingRingingTimedOut() { return callsideseams::isOutgoingRingingTimedOut(); }
std::shared_ptr<CallKitManagerDelegate> CallManagerEvents::callScreenDelegate() {
  return CallManagerScreenDelegate::shared();
}
bool CallManagerEvents::claimScreenForVoipPush(const std::string& roomId) {
  return incomingcall::claimScreenForVoipPush(roomId);
}

}  // namespace quorvane
