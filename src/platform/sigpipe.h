// SIGPIPE on the library's own I/O threads. A write on a socket the peer has closed raises SIGPIPE
// in the writing thread, and its default action ends the whole process. The library never
// installs a process-wide handler (the host owns signal dispositions); instead every thread of
// ours that writes to a socket blocks SIGPIPE for itself, so the write fails with EPIPE, and
// discards the signal that stays pending on it.
#pragma once

namespace quorvane::platform {

// Blocks SIGPIPE on the calling thread only. Call first thing on a thread that writes to sockets.
void blockSigpipeOnThisThread();

// Takes a SIGPIPE pending on the calling thread (raised by its own writes while blocked), so that
// it is never delivered should the mask change. Does nothing when none is pending.
void discardPendingSigpipe();

}  // namespace quorvane::platform
