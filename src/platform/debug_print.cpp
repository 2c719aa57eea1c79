/*
 * Writes debug lines to stderr, one at a time under a lock, when the environment variable was
 * exactly "1" at the first check.
 */
#include "platform/debug_print.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorvane {

bool qorPrintEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("QUORVANE_DEBUG");
    return v && std::strcmp(v, "1") == 0;
  }();
  return enabled;
}

void qorPrint(std::string_view line) {
  if (!qorPrintEnabled()) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // A string_view need not end in a null byte, so its length goes in as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace quorvane
