/*
 * Holds one shared pointer behind the call-state lock and hands out copies, so a state a caller
 * has taken survives a later setCurrent().
 */
#include "calls/state/call_service_state.h"

#include "calls/state/call_state_lock.h"

namespace quorvane::callservicestate {
namespace {
std::shared_ptr<GroupCallUtils>& slot() {
  static auto* s = new std::shared_ptr<GroupCallUtils>();  // lives for the process
  return *s;
}
}  // namespace

std::shared_ptr<GroupCallUtils> current() {
  std::lock_guard lock(callStateMutex());
  return slot();
}

void setCurrent(std::shared_ptr<GroupCallUtils> state) {
  std::lock_guard lock(callStateMutex());
  slot() = std::move(state);
}

// Returns the slot itself, not a copy, so a later setCurrent() changes what the reference shows.
const std::shared_ptr<GroupCallUtils>& currentLocked() { return slot(); }

}  // namespace quorvane::callservicestate
