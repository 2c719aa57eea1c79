// Unicode text helpers for UTF-8 strings. What needs the character database or the locale's
// data is asked of the Unicode text object (text/unicode_library.h), opened the first time a text
// needs it; an ASCII text gets the same answer here without it. When the object cannot be opened
// (the reason is logged once), a non-ASCII text is read code point by code point: each code point
// is a character, only the ASCII white space and U+0085 are white space, only ASCII digits are
// digits, and only ASCII letters change case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The code point that starts at utf8[i], with i moved past it; a negative value for an ill-formed
// sequence, with i moved past its maximal ill-formed part (what reads as one U+FFFD).
std::int32_t nextCodePoint(std::string_view utf8, std::size_t& i);

// Calls f(codePoint, begin, end) for each code point of the text in order (an ill-formed sequence
// as a negative code point) until a call answers false; false then, true at the end of the text.
template <class F>
bool forEachCodePoint(std::string_view utf8, F&& f) {
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t begin = i;
    const std::int32_t c = nextCodePoint(utf8, i);
    if (!f(c, begin, i)) return false;
  }
  return true;
}

// Length of a text as a reader counts it: user-perceived characters (extended grapheme
// clusters), not bytes or code points. "e" + combining acute is one character, "\r\n" is one.
// An invalid byte counts as one character.
std::size_t characterCount(std::string_view utf8);

// The byte offset at which each user-perceived character of the text ends, in order (the last is
// utf8.size(); none for an empty text).
std::vector<std::size_t> characterEnds(std::string_view utf8);

// The first `count` user-perceived characters of the text (the whole text when it has no more);
// a character is never split.
std::string_view firstCharacters(std::string_view utf8, std::size_t count);

// The text without whitespace and newlines at either end (Unicode's White_Space: the space, line
// and paragraph separators, U+0009 to U+000D and U+0085).
std::string_view trimmingWhitespaceAndNewlines(std::string_view utf8);

// True for a text of white space and line breaks only (the characters trimmed above), or empty.
// The one rule for "blank" names (the application-group id, ...).
inline bool isBlank(std::string_view utf8) { return trimmingWhitespaceAndNewlines(utf8).empty(); }

// The Unicode White_Space property; a decimal digit (general category Nd) of any script.
bool isWhiteSpace(char32_t c);
bool isDecimalDigit(char32_t c);

// The text case-folded for case-insensitive matching (full case folding: "Straße" and
// "STRASSE" fold alike; ASCII letters are lowered directly). The one fold of every name and text
// search, so the message search and the chat-list search agree.
std::string caseFolded(std::string_view utf8);

// The text lower-cased without a locale's rules (full mapping of the root locale: the same on
// every device).
std::string lowercased(std::string_view utf8);

// The text in its canonical composition (NFC): texts that read alike compare equal bytewise.
std::string composed(std::string_view utf8);

}  // namespace quorvane
