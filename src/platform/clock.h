// The library's clock. Code that needs the time of day or an interval asks Clock, so tests can
// set a fake time. Queue timers (platform::Timer, asyncAfter) keep real steady time.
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
  // Moves both fake clocks forward; without a fake it does nothing.
  static void advance(std::chrono::nanoseconds by);
  static bool isFake();
};

}  // namespace quorvane::platform
