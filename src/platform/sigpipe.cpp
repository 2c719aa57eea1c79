/*
 * Keeps SIGPIPE in the calling thread's mask and polls away pending ones; the block must come
 * first, as an unblocked signal is delivered, not left pending.
 */
#include "platform/sigpipe.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace quorvane::platform {

namespace {
sigset_t sigpipeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}
}  // namespace

void blockSigpipeOnThisThread() {
  const sigset_t set = sigpipeSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void discardPendingSigpipe() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
  const sigset_t set = sigpipeSet();
  // With a zero timeout sigtimedwait never waits: once no SIGPIPE is left it fails, ending the
  // loop.
  const timespec now{0, 0};
  while (sigtimedwait(&set, nullptr, &now) == SIGPIPE) {
  }
}

}  // namespace quorvane::platform
