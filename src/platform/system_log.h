// The system log of this platform: the process's standard error, one line per call, always on.
// A host may redirect it (QorLog::setSink); the library's failures that must never go unnoticed
// (a settings suite that cannot be used, a write that was not stored) are written here.
#pragma once

#include <functional>
#include <string_view>

namespace quorvane::platform {

// Writes one line (a line feed is added) to the sink, or to stderr when none is set.
void systemLog(std::string_view line);
// Replaces the sink; an empty function restores stderr. Lines never interleave.
void setSystemLogSink(std::function<void(std::string_view line)> sink);

}  // namespace quorvane::platform
