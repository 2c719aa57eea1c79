// CallManager: the queries about the current call and its participants, and the ringing timer.
#include <chrono>

#include "calls/control/call_flow_steps.h"
#include "calls/control/call_manager_record.h"
#include "calls/state/call_participants_utilities.h"
#include "calls/state/call_service_state.h"
#include "calls/control/call_floors.h"
#include "calls/state/call_state_lock.h"
#include "calls/state/group_call_utils.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

namespace {

// Reads the call service's call state under the lock; `read` gets nullptr without one.
template <class R>
R readServiceState(R (*read)(const GroupCallUtils::Fields*)) {
  // The lock is held while read runs, and the result is returned by value, so no reference into
  // the fields should leave read. Callers spell out R because a lambda cannot be deduced as a
  // function pointer; for the same reason the lambdas capture nothing.
  std::lock_guard lock(callStateMutex());
  const auto& state = callservicestate::currentLocked();
  return read(state ? &state->fieldsLocked() : nullptr);
}

// Changes the call service's call state; nothing without one.
template <class F>
void changeServiceState(F change) {
  // The local pointer keeps the state alive during the update. The setters' lambdas capture their
  // arguments by reference, so change must not be kept after this call.
  if (auto state = callservicestate::current()) state->update(change);
}

CallParticipantsUtilities& participants() { return CallParticipantsUtilities::shared(); }

// How long a call may ring before callRingingStatusWaiting runs.
constexpr auto kRingingTimeout = std::chrono::seconds(30);

}  // namespace

CallType CallManager::getCallType() {
  return readServiceState<CallType>([](const GroupCallUtils::Fields* f) {
    // Everything that is not Video reads as Audio, including the case of no call state, so the
    // result does not show that a call exists.
    return f && f->mCallType == CallType::Video ? CallType::Video : CallType::Audio;
  });
}

void CallManager::setCallType(CallType callType) {
  // Without a call state the value is dropped, and a later getCallType still gives Audio.
  changeServiceState([&](GroupCallUtils::Fields& f) { f.mCallType = callType; });
}

CallMode CallManager::getCallMode() {
  return readServiceState<CallMode>(
      [](const GroupCallUtils::Fields* f) { return f && f->mCallMode ? *f->mCallMode : CallMode::ONE_TO_ONE; });
}

CallDirection CallManager::getCallDirection() {
  return readServiceState<CallDirection>([](const GroupCallUtils::Fields* f) {
    // Incoming is the fallback, also without a call.
    return f && f->mCallDirection == CallDirection::Outgoing ? CallDirection::Outgoing : CallDirection::Incoming;
  });
}

std::optional<std::string> CallManager::getCallerId() {
  return readServiceState<std::optional<std::string>>(
      [](const GroupCallUtils::Fields* f) { return f ? f->mCallerJid : std::nullopt; });
}

void CallManager::setCallerId(const std::optional<std::string>& callerJid) {
  changeServiceState([&](GroupCallUtils::Fields& f) { f.mCallerJid = callerJid; });
}

bool CallManager::isCallConnected() {
  return readServiceState<bool>([](const GroupCallUtils::Fields* f) { return f && f->mIsCallConnected; });
}

bool CallManager::isOngoingCall() {
  // The same test that startCall uses to refuse a second call; false without a state.
  return readServiceState<bool>([](const GroupCallUtils::Fields* f) { return f && f->isOngoing(); });
}

bool CallManager::isCallOnHold() { return shared().isCallHolded(); }

void CallManager::setIsCallOnHold(bool isCallOnHold) {
  changeServiceState([&](GroupCallUtils::Fields& f) { f.mIsCallOnHold = isCallOnHold; });
}

bool CallManager::isCurrentCallJoinedViaLink() {
  // Reads the state held by the manager, as getCallLink does, instead of going through the call
  // service.
  auto state = shared().groupCallUtils();
  return state && state->fields().isJoinedViaLink;
}

std::optional<std::string> CallManager::getGroupID() { return shared().groupId(); }
std::string CallManager::getNameString() { return shared().nameString(); }
std::optional<std::string> CallManager::getTempRoomID() { return shared().tempRoomId(); }
bool CallManager::getTempIsGroupCall() { return shared().tempIsGroupCall(); }
std::optional<std::string> CallManager::getLocalUserId() { return shared().ownJID(); }
bool CallManager::isVideoMuted() { return CallFloors::media().isLocalVideoMuted(); }

// ---------------------------------------------------------------- participants

std::vector<std::string> CallManager::getAvailableCallUsersList() { return participants().getAvailableCallUsersList(); }
std::vector<std::string> CallManager::getCallUsersList() { return participants().getCallUsersList(); }
std::vector<std::string> CallManager::getCallConnectedUsersList() { return participants().getCallConnectedUsersList(); }
std::vector<std::string> CallManager::getCallAttendedUsersList() { return participants().getCallAttendedUsersList(); }
std::vector<std::string> CallManager::getRingingStatusUserList() { return participants().getRingingStatusUserList(); }
std::vector<std::string> CallManager::getTimeOutUsersList() { return participants().getTimeOutUsersList(); }
std::vector<std::string> CallManager::getReconnectingUsersList() { return participants().getReconnectingUsersList(); }
std::string CallManager::getUserName(const std::string& userId) { return participants().getUserName(userId); }
std::pair<std::string, std::string> CallManager::getUserNameAndImage(const std::string& userId) {
  return participants().getUserNameAndImage(userId);
}
std::shared_ptr<VideoTrack> CallManager::getRemoteVideoTrack(const std::string& jid) {
  return participants().getRemoteVideoTrack(jid);
}
void CallManager::getMediaStatistics(std::function<void(std::vector<CallMediaStatistics>)> completion) {
  // Nothing is posted without a completion. Otherwise the statistics are read when the main queue
  // runs the block, so they are those of that moment and not of the call to this method.
  if (!completion) return;
  platform::DispatchQueue::main().async(
      [completion = std::move(completion)] { completion(CallFloors::service().receivedMediaStatistics()); });
}

bool CallManager::isRemoteAudioMuted(const std::string& jid) { return participants().getAudioMuteStatus(jid); }
bool CallManager::isRemoteVideoMuted(const std::string& jid) { return participants().getVideoMuteStatus(jid); }

std::optional<CALLSTATUS> CallManager::getCallStatus(const std::string& userId) {
  const auto text = participants().getCallStatus(userId);
  // nullopt covers both a participant without a status and a status text that matches no
  // CALLSTATUS value.
  return text ? fromRaw<CALLSTATUS>(*text) : std::nullopt;
}

// Collects the statuses of the listed users. Users with no status or an unknown one are left out,
// so the map can be smaller than getCallUsersList.
std::map<std::string, CALLSTATUS> CallManager::getCallUsersWithStatus() {
  std::map<std::string, CALLSTATUS> out;
  for (const auto& jid : getCallUsersList()) {
    const auto text = participants().getCallStatus(jid);
    if (!text) continue;
    if (auto status = fromRaw<CALLSTATUS>(*text)) {
      out[jid] = *status;
    } else {
      // Matters only when the list repeats an id: an unknown status read later removes the entry
      // stored earlier.
      out.erase(jid);
    }
  }
  return out;
}

std::optional<std::string> CallManager::getEndCallerId() {
  const auto available = getAvailableCallUsersList();
  // Takes the first of the available users; the empty test guards front().
  return available.empty() ? std::nullopt : std::optional<std::string>(available.front());
}

// An empty list counts as one-to-one too: 0 or 1 users give true, 2 give false.
bool CallManager::isOneToOneCall() { return getAvailableCallUsersList().size() < 2; }

bool CallManager::isOneToOneCallUINeedToShow() {
  if (getAvailableCallUsersList().size() > 1) return false;
  // True for audio calls with at most one available user. With no call at all it is also true, as
  // the list is then short and getCallType falls back to Audio.
  return getCallType() != CallType::Video;
}

// ---------------------------------------------------------------- device

bool CallManager::isAudioCallPermissionsGranted() { return CallFloors::permissions().isRecordPermissionGranted(); }
// Tells of the camera alone; the microphone is answered by isAudioCallPermissionsGranted.
bool CallManager::isVideoCallPermissionsGranted() { return CallFloors::permissions().isCameraAuthorized(); }
bool CallManager::isAlreadyOnAnotherCall() { return CallFloors::system().hasOtherSystemCall(); }

// ---------------------------------------------------------------- ringing timer

void CallManager::initiateRingingTimer() {
  executeOnMainThread([] {
    auto& manager = shared();
    // The timer fires once, on the main queue, and is scheduled before the lock is taken to keep
    // the locked part down to the swap.
    auto timer = platform::Timer::schedule(platform::DispatchQueue::main(), kRingingTimeout, false,
                                           [](platform::Timer&) { callRingingStatusWaiting(); });
    {
      std::lock_guard lock(callStateMutex());
      // After the swap the record holds the new timer and the local variable the old one, if there
      // was one, which is then invalidated outside the lock.
      std::swap(manager.record_->ringingTimer, timer);
    }
    if (timer) timer->invalidate();  // the one it replaced
  });
}

void CallManager::invalidateRingingTimer() {
  auto& manager = shared();
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(callStateMutex());
    // Swapping in an empty pointer takes the timer out of the record in one step, so only one
    // caller gets to invalidate it and a repeated call does nothing.
    std::swap(manager.record_->ringingTimer, timer);
  }
  if (timer) timer->invalidate();
}

// The target of the ringing timer; what a time-out does to the call is decided in
// handleRingingTimeout.
void CallManager::callRingingStatusWaiting() { callflow::handleRingingTimeout(); }

void CallManager::initiateReconnectingTimer() {}

}  // namespace quorvane
