// The number parsing and formatting of quorvane/qor_helpers.h.
#include "quorvane/qor_helpers.h"

#include <unicode/utf8.h>

#include <array>
#include <charconv>

#include "core/unicode_text.h"

namespace quorvane {

// Keeps the ASCII digits and skips everything else, signs and malformed bytes included: "+1 (23)
// 4" gives 1234 and "-5" gives 5.
std::optional<std::int64_t> parseToInt(std::string_view text) {
  std::string digits;
  bool foreignDigit = false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !isDecimalDigit(static_cast<char32_t>(c))) continue;
    // A decimal digit from another script is not skipped like a letter: it makes the whole parse
    // fail, since dropping it would change the number.
    if (c >= '0' && c <= '9') digits += static_cast<char>(c);
    else foreignDigit = true;
  }
  if (digits.empty() || foreignDigit) return std::nullopt;
  std::int64_t value = 0;
  // The digits may still exceed 64 bits, and from_chars then sets an error instead of wrapping.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseInt(std::string_view from) { return parseToInt(from); }

namespace {
std::string fixed(double value, int precision) {
  std::array<char, 400> buf;  // the longest "%.2f" of a double is about 312 characters
  // to_chars ignores the locale and writes no terminating null, so the text stops at the returned
  // end.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, precision);
  if (ec != std::errc()) return {};
  return std::string(buf.data(), end);
}
}  // namespace

std::string roundTo0f(double value) { return fixed(value, 0); }
std::string roundTo1f(double value) { return fixed(value, 1); }
std::string roundTo2f(double value) { return fixed(value, 2); }

}  // namespace quorvane
