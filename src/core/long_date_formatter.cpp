/*
 * Turns a moment into locale text, opening the ICU format on first use and keeping the last result
 * for reuse. A failed opening is remembered too, so later calls return empty text without asking
 * the library again.
 */
#include "core/long_date_formatter.h"

#include "text/unicode_library_loader.h"

namespace quorvane {

LongDateFormatter::LongDateFormatter() = default;

LongDateFormatter::~LongDateFormatter() = default;

std::string LongDateFormatter::format(std::chrono::system_clock::time_point when) {
  if (!opened_) {
    opened_ = true;
    if (const UnicodeLibrary* library = UnicodeLibraryLoader::shared()) format_ = library->longDateFormat();
  }
  if (!format_) return {};
  const std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  if (format_->showsFractionOfSecond()) return format_->format(static_cast<double>(millis));
  // Rounds down, also before 1970: 999 ms gives second 0, -1 ms gives -1 and -1001 ms gives -2, so
  // moments either side of zero never share a kept text.
  const std::int64_t second = millis >= 0 ? millis / 1000 : -((-millis + 999) / 1000);
  if (keptSecond_ != second) {
    keptText_ = format_->format(static_cast<double>(millis));
    keptSecond_ = second;
  }
  return keptText_;
}

}  // namespace quorvane
