// The one lock of the call-control state: CallManager's record and static properties, every call
// state (GroupCallUtils) and both references to the current one (CallManager's and the call
// service's), and the participant list. It is held only to read or write fields, never across a
// call out (a delegate, a seam, a notification, another lock's owner), so it never nests.
// Code: call_state_lock.cpp.
#pragma once

#include <mutex>

namespace quorvane {

std::mutex& callStateMutex();

}  // namespace quorvane
