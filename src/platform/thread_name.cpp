/*
 * Labels the calling thread, copying the cut text because a string_view need not end in the zero
 * pthread expects.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace quorvane::platform {

void nameThisThread(std::string_view name) {
  constexpr std::size_t kMostBytes = 15;  // 16 with the terminating zero
  const std::string shown(name.substr(0, kMostBytes));
  ::pthread_setname_np(::pthread_self(), shown.c_str());
}

}  // namespace quorvane::platform
