// The CPU time of the whole process (every queue an operation runs on, the waiting benchmark
// thread included), for benchmarks whose work runs on the library's queues:
//
//   qorbench::ProcessCpu cpu;
//   for (auto _ : state) { cpu.start(); ... the operation ...; cpu.stop(); }
//   cpu.report(state);   // counter process_cpu_us: the mean per iteration
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

namespace qorbench {

inline double processCpuMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

class ProcessCpu {
 public:
  void start() { begun_ = processCpuMicroseconds(); }
  void stop() { total_ += processCpuMicroseconds() - begun_; }
  void report(benchmark::State& state) const {
    if (state.iterations() > 0) state.counters["process_cpu_us"] = total_ / static_cast<double>(state.iterations());
  }

 private:
  double begun_ = 0, total_ = 0;
};

}  // namespace qorbench
