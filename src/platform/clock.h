// The library's clock. Code that needs the time of day or an interval asks Clock, so tests can
// set a fake time. Queue timers (platform::Timer, DispatchQueue::asyncAfter) count in steadyNow():
// while a fake is set they wait for advance(), which queues every timer it makes due, in deadline
// order, on its queue before it returns (a test then runs those queues; nothing waits for real
// time). Clearing the fake returns them to real time.
#pragma once

#include <chrono>
#include <optional>

namespace quorvane::platform {

class Clock {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // The time of day (the fake one while a fake is set).
  static SystemTime now();
  // Monotonic time for intervals (moves with the fake while a fake is set).
  static SteadyTime steadyNow();

  // Freezes now() at `time` (and steadyNow() where it stands) until advanced or cleared; no value
  // returns to the real clocks.
  static void setFake(std::optional<SystemTime> time);
  // Moves both fake clocks forward and queues the queue timers now due; without a fake it does
  // nothing.
  static void advance(std::chrono::nanoseconds by);
  static bool isFake();

  // Called after every setFake and advance, on the caller's thread: the queue timers' hook
  // (dispatch.cpp), which fires what became due.
  static void setFakeChangeObserver(void (*observer)());
};

}  // namespace quorvane::platform
