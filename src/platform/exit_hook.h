// Work of the library's own threads when the process exits (the host returns from main or calls
// exit() while they still run).
//
// OpenSSL frees its global state in an exit handler of its own, and a thread that goes on using
// OpenSSL afterwards (a TLS handshake, a context being built from the system's certificates, a
// thread's error queue) would use freed memory. So the library initialises OpenSSL as the program
// is loaded, before main, without that handler: OpenSSL's state lasts to the end of the process,
// whatever thread is still inside it, and the operating system takes it back. (Should something
// have initialised OpenSSL before that, in a constructor of its own, the handler is there; exit
// handlers run in the reverse order of their registration, so the hooks below still run before it.)
//
// The hooks stop the library's threads before the destructors of the static objects made earlier
// run under them, and let blocks that are storing what was received finish:
//
//   platform::runAtExitBeforeOpenSsl([] { shared().stopAll(); });
#pragma once

namespace quorvane::platform {

// Registers `hook` to run at process exit before OpenSSL's own clean-up where there is one (and
// before the destructors of the static objects made before the call). Call it once per
// subsystem, when the first thread it must stop is about to start.
void runAtExitBeforeOpenSsl(void (*hook)());

}  // namespace quorvane::platform
