/*
 * Keeps one process-wide record behind a mutex and forwards call events from it to the host's
 * delegates. The accessors are generated from the field lists in the header, and each locks for a
 * single read or write. Events are logged at once and then handed to onMainQueue, where the
 * delegate is looked up and called with the mutex released.
 */
#include "calls/state/call_manager_state.h"

#include <mutex>

#include "calls/state/call_state_lock.h"
#include "calls/state/group_call_utils.h"
#include "core/log_writer.h"
#include "platform/dispatch.h"

namespace quorvane {

CallManagerState::CallManagerState() { fields_.groupCallUtils = std::make_shared<GroupCallUtils>(); }

// The first call builds the record; initialisation of a local static is thread-safe, so racing
// first callers get the same object.
CallManagerState& CallManagerState::shared() {
  static auto* state = new CallManagerState();  // lives for the process
  return *state;
}

// The setter swaps instead of assigning, so the old value leaves in the parameter and is destroyed
// after the lock is released. Destructors of replaced objects thus do not run under the mutex.
#define QOR_CALL_MANAGER_STATE_FIELD(type, name, Name) \
  type CallManagerState::name() const {                \
    std::lock_guard lock(callStateMutex());            \
    return fields_.name;                               \
  }                                                    \
  void CallManagerState::set##Name(type value) {       \
    std::lock_guard lock(callStateMutex());            \
    std::swap(fields_.name, value);                    \
  }
// Getters return copies, so a get followed by a set is not atomic; a combined change needs
// fieldsLocked() under one lock.
QOR_CALL_MANAGER_STATE_FIELDS(QOR_CALL_MANAGER_STATE_FIELD)
#undef QOR_CALL_MANAGER_STATE_FIELD

#define QOR_CALL_MANAGER_STATE_STATIC(type, name, Name) \
  type CallManagerState::name() {                       \
    auto& state = shared();                             \
    std::lock_guard lock(callStateMutex());             \
    return state.fields_.name;                          \
  }                                                     \
  void CallManagerState::set##Name(type value) {        \
    auto& state = shared();                             \
    std::lock_guard lock(callStateMutex());             \
    std::swap(state.fields_.name, value);               \
  }
QOR_CALL_MANAGER_STATE_STATICS(QOR_CALL_MANAGER_STATE_STATIC)
#undef QOR_CALL_MANAGER_STATE_STATIC

void CallManagerState::processCallStatus(const std::string& userId, CALLSTATUS callStatus) {
  LogWriter::shared().write("CALLSTATUS : " + caseName(callStatus) + " Jid : " + userId);
  // The block captures copies because it may run after the caller's arguments are gone. Delegates
  // are read on delivery, so one replaced in the meantime gets the event, and the local shared_ptr
  // keeps it alive during the call.
  onMainQueue([userId, callStatus] {
    if (auto d = delegate()) d->onCallStatusUpdated(callStatus, userId);
    if (auto d = onCallStatusDelegate()) d->onCallStatusUpdated(callStatus, userId);
  });
}

void CallManagerState::notifyMuteStatusUpdated(MuteEvent muteEvent, const std::string& userId) {
  LogWriter::shared().write("On mute status updated: " + userId + " muteEvent : " + caseName(muteEvent));
  onMainQueue([muteEvent, userId] {
    if (auto d = delegate()) d->onMuteStatusUpdated(muteEvent, userId);
  });
}

void onMainQueue(std::function<void()> block) {
  // On the main thread the block finishes before this returns, and may overtake blocks queued
  // earlier from other threads.
  if (platform::DispatchQueue::isMainThread()) {
    block();
  } else {
    platform::DispatchQueue::main().async(std::move(block));
  }
}

}  // namespace quorvane
