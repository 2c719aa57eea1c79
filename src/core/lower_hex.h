// Bytes as lower-case hexadecimal digits, two per byte ("0a1b..."): the one spelling of the
// library's hexadecimal ids and digests.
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

}  // namespace quorvane
