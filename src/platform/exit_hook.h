// Work of the library's own threads when the process exits (the host returns from main or calls
// exit() while they still run). OpenSSL frees its state in an exit handler of its own, and a
// thread that goes on using OpenSSL afterwards (a TLS handshake, a context being built, a thread's
// error queue) uses freed memory. Exit handlers run in the reverse order of their registration, so
// a handler registered once OpenSSL is initialised runs before OpenSSL's clean-up: that is where a
// subsystem stops its threads (and waits, bounded, for them to leave OpenSSL).
//
//   platform::runAtExitBeforeOpenSsl([] { shared().stopAll(); });
#pragma once

namespace quorvane::platform {

// Registers `hook` to run at process exit before OpenSSL's own clean-up (and before the
// destructors of the static objects made before the call). Call it once per subsystem, when the
// first thread it must stop is about to start.
void runAtExitBeforeOpenSsl(void (*hook)());

}  // namespace quorvane::platform
