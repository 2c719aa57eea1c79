// The one line a cold-start host program writes when it is ready (bench/cold_start.cpp reads it):
// the steady clock in nanoseconds at that moment and how many shared objects the process has
// loaded.
#pragma once

#include <link.h>

#include <chrono>
#include <cstdio>

namespace qorbench {

inline void writeReadyLine() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  int objects = 0;
  dl_iterate_phdr(
      [](dl_phdr_info*, size_t, void* data) {
        ++*static_cast<int*>(data);
        return 0;
      },
      &objects);
  std::printf("%lld %d\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
              objects);
  std::fflush(stdout);
}

}  // namespace qorbench
