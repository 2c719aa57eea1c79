// CallPhase: where one call is in its life, and the table of its transitions: for each phase and
// event, the next phase and what belongs to it (the ringing timer runs only while the call rings
// or connects, the ringing time-out flags are cleared when a call starts, the call-log row is
// closed when the call leaves the call, the call's answer and media flags set when the answer is
// taken and the media flows, the media flag cleared when the call is torn down). The phase of a
// call is its GroupCallUtils's `phase`, changed only by a step of this table: call control makes
// each transition of the call's life (calls/control/call_phases.h), and GroupCallUtils's
// resetCallState() takes the reset step itself (it belongs to this floor, below call control, and
// the reset has none of call control's work: no timer, no row). docs/calls.md draws the diagram.
// Code: call_phase.cpp.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane {

enum class CallPhase {
  idle,             // no call on this state
  outgoingRinging,  // placed; the callees ring
  incomingRinging,  // a call came in and rings here
  connecting,       // answered; the media is not up yet
  connected,        // the media is up
  reconnecting,     // the media or signalling was lost during the call
  onHold,           // the user put the call on hold
  ended,            // torn down (the state is reset to idle right after)
};

enum class CallPhaseEvent {
  placed,           // an outgoing call started on this state
  rang,             // an incoming call was taken over by this state
  answered,         // the user (or, outgoing, the first callee) answered
  mediaFlowing,     // the first participant's media path is up: the call's media flag is set (the
                    // participant's status, whose report reads it, is updated after it; mediaUp
                    // follows that update)
  mediaUp,          // the first remote media arrived
  mediaLost,        // the media or signalling of a live call was lost
  mediaBack,        // it came back
  held,             // the call went on hold
  resumed,          // it came off hold
  ended,            // the call's media and signalling were torn down
  handedOver,       // torn down here, keeping the rooms: the call goes on elsewhere (another
                    // device of the user answered it) and its row stays as it is
  reset,            // the state is cleared for the next call (GroupCallUtils::resetCallState, right
                    // after the teardown's step): from any phase back to idle
};

// What a transition does besides changing the phase. A step whose `to` is the phase it is taken in
// keeps the phase: only its flags change, and what belongs to the phase (the ringing timer) stays
// as it is.
struct CallPhaseStep {
  CallPhase to = CallPhase::idle;
  // The ringing timer may run after the step: the room's creation and the incoming report arm it
  // in a ringing phase; a step into a phase where it does not run cancels it, unless a participant
  // of the call still rings (a group call's invitees).
  bool ringingTimer = false;
  // The ringing time-out flags (isOutgoingRingingTimedOut, isIncomingRingingTimedOut) are cleared.
  bool clearsTimeOutFlags = false;
  // The call's row gets its end time when it has a start time and no end time yet.
  bool closesRow = false;
  // The media flag (GroupCallUtils's `mIsCallConnected`) is cleared with the phase, in the same
  // locked update: a torn-down call has no media, and nothing sees it ended but connected.
  bool clearsCallConnected = false;
  // The media flag is set with the phase (the first participant's media flows).
  bool setsCallConnected = false;
  // The answer flag (GroupCallUtils's `mIsCallAttended`) is set with the phase: the end of the call
  // then tells the others it ended rather than that the user was busy.
  bool setsCallAttended = false;

  bool operator==(const CallPhaseStep&) const = default;
};

// The transition of `event` in phase `from`; nothing when the event means nothing there (it is
// then dropped and logged by the caller).
std::optional<CallPhaseStep> callPhaseStep(CallPhase from, CallPhaseEvent event);

// "idle", "outgoingRinging", … and "placed", "rang", … for log lines.
std::string_view caseName(CallPhase phase);
std::string_view caseName(CallPhaseEvent event);

}  // namespace quorvane
