#include "calls/state/call_state_lock.h"

namespace quorvane {

std::mutex& callStateMutex() {
  static auto* mutex = new std::mutex();  // lives for the process
  return *mutex;
}

}  // namespace quorvane
