// Keeps a closed connection's webrtcbin, and with it its ICE agent (the agent's thread and timers),
// for a few seconds before its last reference goes.
//
// libnice gives up some of a connection's TURN allocations soon after making them (of the two a
// connection makes on a host with two addresses, one) with a zero-lifetime refresh that it
// retransmits on the agent's own timer, and frees that refresh's state (about 80 KB) only when
// the timer ends, about 2.5 s after the allocation. An agent disposed before then drops the timer
// and keeps the state for the rest of the process. A connection closed within seconds of its set-up (a participant
// who joins and leaves at once, a call given up while ringing) left that much behind every time.
// Held this long, the agent ends those timers itself. The whole element is held, not only its ICE
// object, because the ICE object calls webrtcbin back (a late candidate) for as long as it runs.
#pragma once

#include <glib-object.h>

#include <chrono>

namespace quorvane::rtcengine {

class IceAgentLinger {
 public:
  static constexpr std::chrono::milliseconds kLinger{3000};

  // Takes `webrtc` (a reference the caller owned, the element stopped) and drops it kLinger from
  // now, on a thread of its own that runs only while it holds something.
  static void hold(GObject* webrtc);
};

}  // namespace quorvane::rtcengine
