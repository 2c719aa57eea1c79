// The call service's reference to the state of its call (WebRtcCallService.shared.groupCallUtils):
// what the state queries, isOngoingCall() and the call-server guards read. The call service sets
// and clears it; until it is built nothing but tests sets it, so there is no call. Guarded by
// callStateMutex(). Code: call_service_state.cpp.
#pragma once

#include <memory>

namespace quorvane {

class GroupCallUtils;

namespace callservicestate {

// Takes the lock.
std::shared_ptr<GroupCallUtils> current();
void setCurrent(std::shared_ptr<GroupCallUtils> state);
// The caller holds callStateMutex().
const std::shared_ptr<GroupCallUtils>& currentLocked();

}  // namespace callservicestate
}  // namespace quorvane
