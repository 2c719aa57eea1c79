/*
 * Copies the call's fields out under the lock and clears them for the next call inside a single
 * update(), so no reader that takes the lock sees a half-cleared state.
 */
#include "calls/state/group_call_utils.h"

namespace quorvane {

GroupCallUtils::Fields GroupCallUtils::fields() const {
  std::lock_guard lock(callStateMutex());
  return fields_;
}

void GroupCallUtils::resetCallState() {
  update([](Fields& f) {
    f.mCallType.reset();
    f.mRoomId.reset();
    f.mGroupId.reset();
    f.mCallMode.reset();
    f.mCallerJid.reset();
    f.mCallDirection.reset();
    f.isOnGoingVideoCall = false;
    f.isOnGoingAudioCall = false;
    f.isCallConversionRequestAvailable = false;
    f.mInvitedUsersList.reset();
    f.callUsers.reset();
    f.usersList.reset();
    f.mRoomLink.reset();
    f.myId.reset();
    f.mLocalUserSocketId.reset();
    f.isJoinedViaLink = false;
    // The table's reset step, in the same locked update as the fields (its media flag included).
    if (const auto step = callPhaseStep(f.phase, CallPhaseEvent::reset)) {
      // The table has a reset step for every phase, so the phase ends as idle from anywhere:
      // connected, for example, becomes idle and mIsCallConnected false.
      f.phase = step->to;
      if (step->clearsCallConnected) f.mIsCallConnected = false;
    }
    f.mOwnPathAwaitedSince.reset();
  });
}

}  // namespace quorvane
