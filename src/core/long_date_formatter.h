// The long date and long time of a moment in the device's locale and time zone (ICU's defaults
// when it first formats), e.g. "January 5, 2024 at 3:04:05 PM GMT+1", through the Unicode text
// object (text/unicode_library.h), which its first format opens. Not thread-safe: confine an
// instance or guard it. The text of the last second formatted is kept: moments within that second
// get it again without formatting (unless the locale's pattern shows fractions of a second).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "text/unicode_library.h"

namespace quorvane {

class LongDateFormatter {
 public:
  LongDateFormatter();
  ~LongDateFormatter();
  LongDateFormatter(const LongDateFormatter&) = delete;
  LongDateFormatter& operator=(const LongDateFormatter&) = delete;

  // The empty text when the moment cannot be formatted (no Unicode text object, no locale data).
  std::string format(std::chrono::system_clock::time_point when);

 private:
  bool opened_ = false;  // the format was asked for (made or refused)
  std::unique_ptr<UnicodeLibrary::DateFormat> format_;
  std::optional<std::int64_t> keptSecond_;
  std::string keptText_;
};

}  // namespace quorvane
