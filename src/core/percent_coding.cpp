/*
 * Escapes UTF-8 text byte by byte and reverses it. Both directions check for valid UTF-8: encode
 * before it starts, decode on the finished bytes, because escapes can spell any byte.
 */
#include "core/percent_coding.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "core/aes_cbc.h"
#include "core/lower_hex.h"

namespace quorvane::percent {

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool isAllowed(unsigned char c, AllowedSet set) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating zero of its string, so without this line a zero byte would
  // count as allowed.
  if (c == 0) return false;
  switch (set) {
    case AllowedSet::urlHost: return std::strchr("-._~!$&'()*+,;=:[]", c) != nullptr;
    case AllowedSet::urlQuery: return std::strchr("-._~!$&'()*+,;=:@/?", c) != nullptr;
  }
  return false;
}

}  // namespace

std::string encode(std::string_view text, AllowedSet allowed, std::string_view alsoEscaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (!isValidUtf8(bytesOf(text))) return out;
  out.reserve(text.size() * 3 / 2 + 8);
  for (unsigned char c : text) {
    // alsoEscaped wins over the allowed set. A character of several bytes becomes several escapes:
    // "é" is C3 A9 and gives "%C3%A9".
    if (isAllowed(c, allowed) && alsoEscaped.find(static_cast<char>(c)) == std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two digits must follow the sign: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65, the
    // letter "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexDigitValue(text[i + 1]);
    const int lo = hexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!isValidUtf8(bytesOf(out))) return std::nullopt;
  return out;
}

}  // namespace quorvane::percent
