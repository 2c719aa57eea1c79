// The long date and long time of a moment in the device's locale and time zone (ICU's defaults),
// e.g. "January 5, 2024 at 3:04:05 PM GMT+1". Not thread-safe: confine an instance or guard it.
#pragma once

#include <chrono>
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
  void* format_ = nullptr;  // ICU's UDateFormat
};

}  // namespace quorvane
