#include "platform/exit_hook.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdlib>

namespace quorvane::platform {
namespace {

// The first initialisation of OpenSSL in the process decides whether it registers its exit
// clean-up; this one, made while the program is loaded, asks it not to.
[[gnu::constructor]] void initialiseOpenSslWithoutExitCleanUp() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace

void runAtExitBeforeOpenSsl(void (*hook)()) {
  // Initialising OpenSSL registers its clean-up (once per process, unless the initialisation at
  // load declined it), so ours comes after it. The initialisation every TLS user makes first
  // anyway; a bare OPENSSL_init_crypto(0, ...) returns at once and registers nothing.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  std::atexit(hook);
}

}  // namespace quorvane::platform
