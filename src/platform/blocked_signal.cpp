/*
 * Blocks one signal for a scope and drops what is pending at its end; both ends must run on the
 * same thread, whose mask they change.
 */
#include "platform/blocked_signal.h"

#include <pthread.h>

#include <ctime>

namespace quorvane::platform {

BlockedSignal::BlockedSignal(int signal) : signal_(signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_);
  sigemptyset(&previous_);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

BlockedSignal::~BlockedSignal() {
  sigset_t pending;
  sigemptyset(&pending);
  // A signal already blocked before this scope stays pending: it may be the caller's.
  if (sigpending(&pending) == 0 && sigismember(&pending, signal_) == 1 && sigismember(&previous_, signal_) != 1) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_);
    const timespec now{0, 0};
    // The zero timeout takes what is pending and never waits.
    while (sigtimedwait(&set, nullptr, &now) == signal_) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quorvane::platform
