#include "platform/exit_hook.h"

#include <openssl/ssl.h>

#include <cstdlib>

namespace quorvane::platform {

void runAtExitBeforeOpenSsl(void (*hook)()) {
  // Initialising OpenSSL registers its clean-up (once per process), so ours comes after it. The
  // initialisation every TLS user makes first anyway; a bare OPENSSL_init_crypto(0, ...) returns
  // at once and registers nothing.
  OPENSSL_init_ssl(0, nullptr);
  std::atexit(hook);
}

}  // namespace quorvane::platform
