// Bytes as lower-case hexadecimal digits, two per byte ("0a1b..."): the one spelling of the
// library's hexadecimal ids and digests; and the value of one hexadecimal digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

inline std::string lowerHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

// 0 to 15 for a digit of either case; -1 for any other character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quorvane
