/*
 * Gives the real time or, while a fake is set, two stored time points. Readers test the atomic
 * flag first, so real time needs no lock; the stored times are touched only under the mutex.
 */
#include "platform/clock.h"

#include <atomic>
#include <mutex>

namespace quorvane::platform {
namespace {

struct FakeClock {
  std::atomic<bool> active{false};
  std::mutex mutex;
  Clock::SystemTime system;  // guarded by mutex
  Clock::SteadyTime steady;  // guarded by mutex
};

FakeClock& fake() {
  static auto* f = new FakeClock();  // lives for the process
  return *f;
}

std::atomic<void (*)()> fakeChangeObserver{nullptr};

void fakeChanged() {
  if (auto observer = fakeChangeObserver.load()) observer();
}

}  // namespace

Clock::SystemTime Clock::now() {
  auto& f = fake();
  if (!f.active.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
  std::lock_guard lock(f.mutex);
  // Tested again under the lock, since setFake() may have cleared the fake in between.
  return f.active.load() ? f.system : std::chrono::system_clock::now();
}

Clock::SteadyTime Clock::steadyNow() {
  auto& f = fake();
  if (!f.active.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
  std::lock_guard lock(f.mutex);
  return f.active.load() ? f.steady : std::chrono::steady_clock::now();
}

void Clock::setFake(std::optional<SystemTime> time) {
  auto& f = fake();
  {
    std::lock_guard lock(f.mutex);
    if (!time) {
      f.active.store(false, std::memory_order_release);
    } else {
      // Only going from real to fake captures the steady time; a further setFake() moves the time
      // of day and keeps what advance() has added.
      if (!f.active.load()) f.steady = std::chrono::steady_clock::now();
      f.system = *time;
      f.active.store(true, std::memory_order_release);
    }
  }
  // Called after the mutex is released: an observer that reads steadyNow() would otherwise lock it
  // twice.
  fakeChanged();
}

void Clock::advance(std::chrono::nanoseconds by) {
  auto& f = fake();
  {
    std::lock_guard lock(f.mutex);
    if (!f.active.load()) return;
    // The cast drops what the system clock cannot hold: with microsecond ticks, 1500 ns adds 1 µs
    // here but the full 1500 ns to the steady time.
    f.system += std::chrono::duration_cast<SystemTime::duration>(by);
    f.steady += by;
  }
  fakeChanged();
}

bool Clock::isFake() { return fake().active.load(); }

void Clock::setFakeChangeObserver(void (*observer)()) { fakeChangeObserver.store(observer); }

}  // namespace quorvane::platform
