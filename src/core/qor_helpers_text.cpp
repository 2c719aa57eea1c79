// The text helpers of quorvane/qor_helpers.h: HTML entities, the non-lossy ASCII form and UTF-16
// ranges.
#include "quorvane/qor_helpers.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "core/lower_hex.h"
#include "core/unicode_text.h"

namespace quorvane {

std::string emptyString() { return {}; }
std::string newLine() { return "\n"; }

namespace {

// U8_APPEND_UNSAFE checks nothing, so values outside Unicode and surrogates become U+FFFD first;
// what is written then fits the four bytes of buf.
void appendUtf8(std::string& out, UChar32 cp) {
  if (cp < 0 || cp > 0x10FFFF || U_IS_SURROGATE(cp)) cp = 0xFFFD;
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, cp);
  out.append(buf, static_cast<std::size_t>(n));
}

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct NamedEntity {
  std::string_view name;
  char32_t codePoint;
};
// The references that chat text meets in practice; an unknown name stays as written.
constexpr NamedEntity kEntities[] = {
    {"amp", U'&'},       {"lt", U'<'},         {"gt", U'>'},         {"quot", U'"'},
    {"apos", U'\''},     {"nbsp", 0xA0},       {"iexcl", 0xA1},      {"cent", 0xA2},
    {"pound", 0xA3},     {"curren", 0xA4},     {"yen", 0xA5},        {"brvbar", 0xA6},
    {"sect", 0xA7},      {"uml", 0xA8},        {"copy", 0xA9},       {"ordf", 0xAA},
    {"laquo", 0xAB},     {"not", 0xAC},        {"shy", 0xAD},        {"reg", 0xAE},
    {"macr", 0xAF},      {"deg", 0xB0},        {"plusmn", 0xB1},     {"sup2", 0xB2},
    {"sup3", 0xB3},      {"acute", 0xB4},      {"micro", 0xB5},      {"para", 0xB6},
    {"middot", 0xB7},    {"cedil", 0xB8},      {"sup1", 0xB9},       {"ordm", 0xBA},
    {"raquo", 0xBB},     {"frac14", 0xBC},     {"frac12", 0xBD},     {"frac34", 0xBE},
    {"iquest", 0xBF},    {"times", 0xD7},      {"divide", 0xF7},     {"ndash", 0x2013},
    {"mdash", 0x2014},   {"lsquo", 0x2018},    {"rsquo", 0x2019},    {"sbquo", 0x201A},
    {"ldquo", 0x201C},   {"rdquo", 0x201D},    {"bdquo", 0x201E},    {"dagger", 0x2020},
    {"Dagger", 0x2021},  {"bull", 0x2022},     {"hellip", 0x2026},   {"permil", 0x2030},
    {"prime", 0x2032},   {"Prime", 0x2033},    {"lsaquo", 0x2039},   {"rsaquo", 0x203A},
    {"euro", 0x20AC},    {"trade", 0x2122},    {"larr", 0x2190},     {"uarr", 0x2191},
    {"rarr", 0x2192},    {"darr", 0x2193},     {"harr", 0x2194},     {"hearts", 0x2665},
    {"ensp", 0x2002},    {"emsp", 0x2003},     {"thinsp", 0x2009},   {"zwnj", 0x200C},
    {"zwj", 0x200D},     {"lrm", 0x200E},      {"rlm", 0x200F},
};

// Decodes the character reference at text[i] == '&'. Returns the bytes consumed (0: not one).
std::size_t decodeReference(std::string_view text, std::size_t i, std::string& out) {
  const std::size_t semi = text.find(';', i + 1);
  // The reference must close with a ';' at most 40 bytes after the '&'; otherwise an ampersand in
  // ordinary text stays literal.
  if (semi == std::string_view::npos || semi - i > 40) return 0;
  const std::string_view body = text.substr(i + 1, semi - i - 1);
  // In "&#x41;" the digits are "41" in base 16, which gives "A"; "&#65;" gives the same in base
  // 10.
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // from_chars stops at the first character that is no digit, so "&#12a;" stays as written. On
    // overflow it still passes all the digits, so an oversized number gets past this test.
    if (end != digits.data() + digits.size()) return 0;
    // Zero and overflow become U+FFFD. A value above 0x7FFFFFFF turns negative in the cast, which
    // appendUtf8 also replaces.
    appendUtf8(out, (ec != std::errc() || value == 0) ? 0xFFFD : static_cast<UChar32>(value));
    return semi - i + 1;
  }
  for (const auto& e : kEntities) {
    if (e.name == body) {
      appendUtf8(out, static_cast<UChar32>(e.codePoint));
      return semi - i + 1;
    }
  }
  return 0;
}

// Handles the markup at text[i] == '<'. Returns the bytes consumed (0: a literal '<').
std::size_t skipMarkup(std::string_view text, std::size_t i, std::string& out) {
  if (i + 1 >= text.size()) return 0;
  const char next = text[i + 1];
  // The first "-->" after the opening ends the comment: "<!--a-->" has it at 5 and consumes 8
  // bytes. Without one the '<' is literal.
  if (text.substr(i, 4) == "<!--") {
    const std::size_t end = text.find("-->", i + 4);
    return end == std::string_view::npos ? 0 : end + 3 - i;
  }
  // Text such as "a < b" or "<3" is no tag and keeps its '<'.
  if (!(isAsciiAlpha(next) || next == '/' || next == '!' || next == '?')) return 0;
  const std::size_t close = text.find('>', i + 1);
  if (close == std::string_view::npos) return 0;
  std::size_t p = i + 1;
  const bool closing = text[p] == '/';
  if (closing) ++p;
  std::string name;
  while (p < close && isAsciiAlpha(text[p])) name += asciiLower(text[p++]);
  // The name ends at the first non-letter, so "<br/>" and "<BR >" also give a line break; other
  // tags leave nothing in the text.
  if (!closing && name == "br") out += '\n';
  if (!closing && (name == "script" || name == "style")) {
    // The content of a script or style element is not text.
    const std::string endTag = "</" + name;
    // Looks for the end tag without regard to case and skips through its '>'. If there is none,
    // only the opening tag is dropped and the content is decoded as text.
    std::size_t q = close + 1;
    while (q < text.size()) {
      const std::size_t lt = text.find("</", q);
      if (lt == std::string_view::npos) break;
      std::string candidate;
      for (std::size_t k = lt; k < text.size() && k < lt + endTag.size(); ++k) candidate += asciiLower(text[k]);
      if (candidate == endTag) {
        const std::size_t gt = text.find('>', lt);
        if (gt != std::string_view::npos) return gt + 1 - i;
        break;
      }
      q = lt + 2;
    }
  }
  return close + 1 - i;
}

}  // namespace

// Walks the text once and never rereads its own output, so "&amp;lt;" becomes "&lt;" and not '<'.
// Text without '<' or '&' is returned as it is.
std::string htmlDecoded(std::string_view text) {
  if (text.find_first_of("<&") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t used = 0;
    if (text[i] == '&') used = decodeReference(text, i, out);
    else if (text[i] == '<') used = skipMarkup(text, i, out);
    // A helper that returns 0 has added nothing to out, so the character is copied and the loop
    // still advances.
    if (used == 0) {
      out += text[i];
      used = 1;
    }
    i += used;
  }
  return out;
}

// ---- Non-lossy ASCII ------------------------------------------------------------------------

std::string utf8EncodedString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const bool ok = forEachCodePoint(text, [&](std::int32_t c, std::size_t, std::size_t) {
    if (c < 0) return false;
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      UChar units[2];
      int32_t n = 0;
      U16_APPEND_UNSAFE(units, n, c);
      for (int32_t k = 0; k < n; ++k) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(units[k]));
        out += buf;
      }
    }
    return true;
  });
  return ok ? out : std::string();
}

namespace {

// UTF-16 units to UTF-8; no value for an unpaired surrogate.
std::optional<std::string> utf16ToUtf8(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    UChar32 c = units[i];
    // A lone surrogate fails the whole conversion here; passed on, it would silently become U+FFFD
    // in appendUtf8.
    if (U16_IS_LEAD(c)) {
      if (i + 1 >= units.size() || !U16_IS_TRAIL(units[i + 1])) return std::nullopt;
      c = U16_GET_SUPPLEMENTARY(c, units[i + 1]);
      ++i;
    } else if (U16_IS_TRAIL(c)) {
      return std::nullopt;
    }
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace

// Collects UTF-16 units first, because a surrogate pair spans two escapes and can only be joined
// afterwards. Bad input gives an empty string, as does empty input.
std::string utf8DecodedString(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return {};
    if (c != '\\') {
      units += static_cast<char16_t>(c);
      continue;
    }
    if (i + 1 >= text.size()) return {};
    const char e = text[i + 1];
    if (e == '\\') {
      units += u'\\';
      i += 1;
    } else if (e == 'u' || e == 'U') {
      // An escape takes six characters, from the backslash at i to i + 5. Adding 5 leaves i on the
      // last one, and the loop's own step moves past it.
      if (i + 6 > text.size()) return {};
      unsigned v = 0;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int h = hexDigitValue(text[k]);
        if (h < 0) return {};
        v = v * 16 + static_cast<unsigned>(h);
      }
      units += static_cast<char16_t>(v);
      i += 5;
    } else if (e >= '0' && e <= '7') {
      // Three octal digits name one unit up to 0xFF: "\351" is 3 * 64 + 5 * 8 + 1 = 233, U+00E9,
      // while "\400" fails.
      if (i + 4 > text.size()) return {};
      unsigned v = 0;
      for (std::size_t k = i + 1; k < i + 4; ++k) {
        if (text[k] < '0' || text[k] > '7') return {};
        v = v * 8 + static_cast<unsigned>(text[k] - '0');
      }
      if (v > 0xFF) return {};
      units += static_cast<char16_t>(v);
      i += 3;
    } else {
      return {};
    }
  }
  auto out = utf16ToUtf8(units);
  return out ? std::move(*out) : std::string();
}

// ---- UTF-16 ranges --------------------------------------------------------------------------

std::optional<TextRange> rangeFromNSRange(std::string_view text, NSRange range) {
  if (range.location < 0 || range.length < 0) return std::nullopt;
  // byteAt[k]: the byte offset of UTF-16 offset k (k == units: the end of the text); the second
  // unit of a surrogate pair has its pair's offset.
  std::vector<std::size_t> byteAt;
  // For "a", U+1F600 and "b" the table is 0, 1, 1, 5, 6: five entries for offsets 0 to 4.
  byteAt.reserve(text.size() + 1);
  const bool ok = forEachCodePoint(text, [&](std::int32_t c, std::size_t offset, std::size_t) {
    if (c < 0) return false;
    byteAt.push_back(offset);
    if (c > 0xFFFF) byteAt.push_back(offset);
    return true;
  });
  if (!ok) return std::nullopt;
  byteAt.push_back(text.size());
  const auto count = static_cast<std::int64_t>(byteAt.size() - 1);
  // Subtracting keeps a huge length from overflowing location + length, and the first test makes
  // the difference non-negative.
  if (range.location > count || range.length > count - range.location) return std::nullopt;
  const auto start = static_cast<std::size_t>(range.location);
  const auto end = static_cast<std::size_t>(range.location + range.length);
  const std::vector<std::size_t> ends = characterEnds(text);
  // A boundary is byte 0 or an end given by characterEnds, so a range that cuts into a character
  // is refused. binary_search needs those ends in ascending order.
  auto isBoundary = [&](std::size_t k) {
    if (k > 0 && byteAt[k] == byteAt[k - 1]) return false;  // inside a surrogate pair
    return byteAt[k] == 0 || std::binary_search(ends.begin(), ends.end(), byteAt[k]);
  };
  if (!isBoundary(start) || !isBoundary(end)) return std::nullopt;
  return TextRange{byteAt[start], byteAt[end]};
}

// A range that cannot be mapped returns the whole text and not an empty string.
std::string substringFromNSRange(std::string_view text, NSRange range) {
  auto r = rangeFromNSRange(text, range);
  if (!r) return std::string(text);
  return std::string(text.substr(r->lowerBound, r->upperBound - r->lowerBound));
}

// The bounds are UTF-8 byte offsets, so substr can cut at them. An unusable range returns the text
// unchanged; an empty one inserts the replacement at its position.
std::string replacing(std::string_view text, std::string_view replacement, NSRange range) {
  auto r = rangeFromNSRange(text, range);
  if (!r) return std::string(text);
  std::string out;
  out.reserve(text.size() + replacement.size());
  out.append(text.substr(0, r->lowerBound)).append(replacement).append(text.substr(r->upperBound));
  return out;
}



}  // namespace quorvane
