// A signal blocked on the calling thread for one scope. A write past the file size limit
// (RLIMIT_FSIZE) raises SIGXFSZ in the writing thread, and its default action ends the whole
// process; the library never installs a process-wide handler (the host owns signal dispositions).
// A library thread that writes files blocks the signal around its writes, so they fail with EFBIG,
// and discards what its own writes raised before the mask is restored.
//
//   platform::BlockedSignal noFileSizeSignal(SIGXFSZ);
//   ... writes that may pass the limit fail instead of ending the host ...
#pragma once

#include <signal.h>

namespace quorvane::platform {

class BlockedSignal {
 public:
  explicit BlockedSignal(int signal);
  // Takes the signal pending on this thread (raised while blocked), then restores the mask.
  ~BlockedSignal();
  BlockedSignal(const BlockedSignal&) = delete;
  BlockedSignal& operator=(const BlockedSignal&) = delete;

 private:
  int signal_;
  sigset_t previous_;
};

}  // namespace quorvane::platform
