#include "calls/control/call_phases.h"

#include <string>
#include <tuple>
#include <utility>

#include "calls/control/call_manager_record.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_state_lock.h"
#include "calls/state/group_call_utils.h"
#include "calls/system/realm_call_log.h"
#include "core/log_writer.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/call_manager.h"

namespace quorvane::callphases {

namespace {

// The row of the call in `roomId` gets its end time now when it has a start time and none yet
// (a call that ended without its end message: the peer gone, the connection lost).
void closeStartedRow(const std::string& roomId) {
  if (roomId.empty()) return;
  const auto stored = RealmCallLog::fetch(roomId);
  if (!stored || stored->startTime == 0 || stored->endTime != 0) return;
  CallLogManager::saveCallLog(RealmCallLog::makeCallLog(
      roomId, stored->fromUser.value_or(""), stored->toUser, stored->callTime, stored->startTime, callTimestampNow(),
      stored->callerDevice.value_or(RealmCallLog::kCallerDevice), stored->callType.value_or(""),
      stored->callState.value_or(""), stored->callMode.value_or(""), stored->userList.value_or(""), stored->groupId));
}

}  // namespace

bool enter(const std::shared_ptr<GroupCallUtils>& call, CallPhaseEvent event) {
  if (!call) return false;
  const auto [from, step, roomId] = call->update([&](GroupCallUtils::Fields& f) {
    const CallPhase before = f.phase;
    const auto next = callPhaseStep(before, event);
    if (next) {
      f.phase = next->to;
      if (next->clearsCallConnected) f.mIsCallConnected = false;
      if (next->setsCallConnected) f.mIsCallConnected = true;
      if (next->setsCallAttended) f.mIsCallAttended = true;
    }
    return std::make_tuple(before, next, f.mRoomId.value_or(""));
  });
  if (!step) {
    LogWriter::shared().write("Call phase " + std::string(caseName(from)) + ": " + std::string(caseName(event)) +
                              " ignored");
    return false;
  }
  const bool keepsPhase = step->to == from;
  LogWriter::shared().write("Call phase " + std::string(caseName(from)) +
                            (keepsPhase ? ": " + std::string(caseName(event)) + ", phase kept"
                                        : " -> " + std::string(caseName(step->to))));
  if (step->clearsTimeOutFlags) clearTimeOutFlags();
  // A step that keeps the phase leaves what belongs to the phase (the ringing timer) as it is.
  if (!keepsPhase && !step->ringingTimer && CallParticipantsUtilities::shared().getRingingStatusUserList().empty())
    CallManager::invalidateRingingTimer();
  if (step->closesRow) closeStartedRow(roomId);
  return true;
}

void clearTimeOutFlags() {
  std::lock_guard lock(callStateMutex());
  auto& statics = callManagerStatics();
  statics.isOutgoingRingingTimedOut = false;
  statics.isIncomingRingingTimedOut = false;
  statics.mediaWaitExtended = false;
}

}  // namespace quorvane::callphases
