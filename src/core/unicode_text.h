// Unicode text helpers over ICU for UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <unicode/brkiter.h>


namespace quorvane {

// The character (grapheme cluster) break iterator of the calling thread, or nullptr when ICU
// cannot make one. Creating one costs far more than using it, hence one per thread.
icu::BreakIterator* characterBreakIterator();

// Length of a text as a reader counts it: user-perceived characters (extended grapheme
// clusters), not bytes or code points. "e" + combining acute is one character, "\r\n" is one.
// An invalid byte counts as one character.
std::size_t characterCount(std::string_view utf8);

// The first `count` user-perceived characters of the text (the whole text when it has no more);
// a character is never split.
std::string_view firstCharacters(std::string_view utf8, std::size_t count);

// The text without whitespace and newlines at either end (Unicode space separators, line and
// paragraph separators, U+0009 to U+000D and U+0085).
std::string_view trimmingWhitespaceAndNewlines(std::string_view utf8);

// True for a text of white space and line breaks only (the characters trimmed above), or empty.
// The one rule for "blank" names (the application-group id, ...).
inline bool isBlank(std::string_view utf8) { return trimmingWhitespaceAndNewlines(utf8).empty(); }

// The text case-folded for case-insensitive matching (ICU's full case folding: "Straße" and
// "STRASSE" fold alike; ASCII letters are lowered directly). The one fold of every name and text
// search, so the message search and the chat-list search agree.
std::string caseFolded(std::string_view utf8);

}  // namespace quorvane
