// How many timers may still fire, for leak checks in tests and benchmarks (kept with Timer in
// dispatch.cpp; a header of its own so that asking does not rebuild every user of dispatch.h).
#pragma once

#include <cstddef>

namespace quorvane::platform {

// Timers made by Timer::schedule that are neither invalidated nor, for a one-shot timer, fired.
// A piece of work that leaves nothing behind leaves this count as it found it.
std::size_t scheduledTimerCount();

}  // namespace quorvane::platform
