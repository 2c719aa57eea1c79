// The resident size of this process, for benchmarks that report how much an operation grew it:
//
//   qorbench::PeakRssGrowth growth;   // resets the peak, notes the resident size
//   ... the operation ...
//   worst = std::max(worst, growth.kib());   // peak during it minus the size before
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qorbench {

// A KiB field of /proc/self/status, or of another process's ("VmRSS:", "VmHWM:", "RssAnon:");
// 0 when absent.
inline long statusKiB(const char* field, const std::string& process = "self") {
  std::ifstream in("/proc/" + process + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// The C allocator's bytes in use (all arenas), in KiB: what the process holds, without the free
// memory the allocator keeps.
inline long heapInUseKiB() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// Resets the peak resident size, so VmHWM shows the peak of what follows.
inline void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The growth of the peak resident size since construction, in KiB.
class PeakRssGrowth {
 public:
  PeakRssGrowth() {
    resetPeakRss();
    before_ = statusKiB("VmRSS:");
  }
  long kib() const { return statusKiB("VmHWM:") - before_; }

 private:
  long before_ = 0;
};

}  // namespace qorbench
