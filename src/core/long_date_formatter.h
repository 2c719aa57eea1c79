// The long date and long time of a moment in the device's locale and time zone (ICU's defaults),
// e.g. "January 5, 2024 at 3:04:05 PM GMT+1". Not thread-safe: confine an instance or guard it.
// The text of the last second formatted is kept: moments within that second get it again
// without ICU (unless the locale's pattern shows fractions of a second).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

class LongDateFormatter {
 public:
  LongDateFormatter();
  ~LongDateFormatter();
  LongDateFormatter(const LongDateFormatter&) = delete;
  LongDateFormatter& operator=(const LongDateFormatter&) = delete;

  // The empty text when ICU cannot format.
  std::string format(std::chrono::system_clock::time_point when);

 private:
  std::string formatWithIcu(std::int64_t millis);

  void* format_ = nullptr;  // ICU's UDateFormat
  bool secondsAtMost_ = false;  // the pattern shows no fraction of a second
  std::optional<std::int64_t> keptSecond_;
  std::string keptText_;
};

}  // namespace quorvane
