/*
 * Sends each line to one process-wide sink or stderr, with a single mutex covering both output and
 * sink replacement.
 */
#include "platform/system_log.h"

#include <cstdio>
#include <mutex>

namespace quorvane::platform {

namespace {
struct LogSink {
  std::mutex mutex;
  std::function<void(std::string_view)> sink;  // guarded by mutex
};
LogSink& logSink() {
  // Never deleted, so code running during static destruction can still log.
  static auto* s = new LogSink();
  return *s;
}
}  // namespace

void systemLog(std::string_view line) {
  auto& s = logSink();
  std::lock_guard lock(s.mutex);
  // The sink runs with the mutex held, so it must not call back into systemLog or
  // setSystemLogSink.
  if (s.sink) {
    s.sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

void setSystemLogSink(std::function<void(std::string_view line)> sink) {
  auto& s = logSink();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

}  // namespace quorvane::platform
