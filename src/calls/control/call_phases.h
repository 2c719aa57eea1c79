// callphases: call control's one way to move a call to its next phase (calls/state/call_phase.h):
// the phase changes under the call-state lock, then what belongs to the new phase follows: the
// ringing timer is cancelled when the call leaves the phases it runs in (unless a participant
// still rings), the ringing time-out flags are cleared when a call starts, and the call's row
// gets its end time when the call is torn down after it started. The call's flags change in the
// same locked update as the phase: the answered step sets the answer flag (`mIsCallAttended`),
// the media-flowing step the media flag (`mIsCallConnected`), the teardown's steps clear the media
// flag. A step that keeps the phase (the answer of a call joined by link, which stays in idle; the
// media flowing) changes its flags alone. An event the table has no transition for is dropped
// with a line in the call log file. Main queue (the call flows).
// Code: call_phases.cpp.
#pragma once

#include <memory>

#include "calls/state/call_phase.h"

namespace quorvane {

class GroupCallUtils;

namespace callphases {

// Moves `call` on `event`; answers whether a step was taken, one that keeps the phase included
// (false without a call).
bool enter(const std::shared_ptr<GroupCallUtils>& call, CallPhaseEvent event);

// Clears isOutgoingRingingTimedOut and isIncomingRingingTimedOut (a call starts, or the end
// action of a call whose state is gone already came).
void clearTimeOutFlags();

}  // namespace callphases
}  // namespace quorvane
