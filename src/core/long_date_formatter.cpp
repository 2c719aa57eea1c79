#include "core/long_date_formatter.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace quorvane {

LongDateFormatter::LongDateFormatter() {
  UErrorCode status = U_ZERO_ERROR;
  format_ = udat_open(UDAT_LONG, UDAT_LONG, nullptr, nullptr, -1, nullptr, 0, &status);
  if (U_FAILURE(status)) {
    format_ = nullptr;
    return;
  }
  // 'S' is the fraction of a second; a pattern that has it (even in quoted text) keeps nothing.
  std::vector<UChar> pattern(256);
  status = U_ZERO_ERROR;
  const int32_t n = udat_toPattern(static_cast<UDateFormat*>(format_), false, pattern.data(),
                                   static_cast<int32_t>(pattern.size()), &status);
  secondsAtMost_ = U_SUCCESS(status) && std::find(pattern.begin(), pattern.begin() + n, u'S') == pattern.begin() + n;
}

LongDateFormatter::~LongDateFormatter() {
  if (format_) udat_close(static_cast<UDateFormat*>(format_));
}

std::string LongDateFormatter::format(std::chrono::system_clock::time_point when) {
  if (!format_) return {};
  const std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  if (!secondsAtMost_) return formatWithIcu(millis);
  const std::int64_t second = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  if (keptSecond_ != second) {
    keptText_ = formatWithIcu(millis);
    keptSecond_ = second;
  }
  return keptText_;
}

std::string LongDateFormatter::formatWithIcu(std::int64_t millis) {
  std::vector<UChar> units(128);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = udat_format(static_cast<UDateFormat*>(format_), static_cast<UDate>(millis), units.data(), static_cast<int32_t>(units.size()), nullptr, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    units.resize(static_cast<std::size_t>(n) + 1);
    status = U_ZERO_ERROR;
    n = udat_format(static_cast<UDateFormat*>(format_), static_cast<UDate>(millis), units.data(), static_cast<int32_t>(units.size()), nullptr, &status);
  }
  if (U_FAILURE(status)) return {};
  std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(), n, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace quorvane
