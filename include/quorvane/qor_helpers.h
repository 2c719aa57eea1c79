// Global helpers: the two queue hops through which work changes thread, a few text constants and
// conversions, an asynchronous file removal and fixed-precision number formatting.
//
// Texts are UTF-8. Ranges given by the host or a peer as UTF-16 offsets (NSRange) are turned
// into byte ranges of the UTF-8 text by rangeFromNSRange, which accepts only offsets on character
// (grapheme cluster) boundaries.
//
// Code: src/core/qor_helpers_{queues,text,base64,numbers,files}.cpp, one file per concern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane {

// Queues the block on the main queue. It never runs inside this call, not even when the caller
// is on the main queue: it runs on a later turn, after the caller returns.
void executeOnMainThread(std::function<void()> codeBlock);
// Queues the block on the global pool at background priority; such blocks may run in parallel.
void executeInBackground(std::function<void()> codeBlock);

// "" and "\n".
std::string emptyString();
std::string newLine();

// Plain text of a text that may hold HTML: character references (named and numeric) are
// decoded, markup tags are dropped and <br> becomes a line feed. Nothing is loaded: no network,
// no external entity. A text without markup or references comes back unchanged.
std::string htmlDecoded(std::string_view text);

// The non-lossy ASCII form: ASCII stays as it is except the backslash, written "\\"; every other
// character is written as "\uXXXX" escapes (lower-case hex) of its UTF-16 units.
// utf8DecodedString reads that form back (it also accepts upper-case hex and three-digit octal
// escapes "\ooo"); a text that is not valid in that form (a byte outside ASCII, a broken escape,
// an unpaired surrogate) gives the empty text.
std::string utf8DecodedString(std::string_view text);
// The text written in the non-lossy ASCII form; the empty text when the input is not UTF-8.
std::string utf8EncodedString(std::string_view text);

// Strict base64 (standard alphabet, "=" padding, no line breaks or blanks); absent when the text
// is not base64 or its bytes are not UTF-8.
std::optional<std::string> base64Decoded(std::string_view text);
// The bytes of the text in base64 (standard alphabet, "=" padding, no line breaks).
std::optional<std::string> base64Encoded(std::string_view text);

// All decimal digits of the text taken together, every other character dropped ("(0) 12-3" gives
// 123, "-42" gives 42). No value when there is no digit, when a digit is of another script than
// 0-9, or when the number does not fit a signed 64-bit integer.
std::optional<std::int64_t> parseToInt(std::string_view text);
// The same as parseToInt(from) (the integer type's static parse(from:)).
std::optional<std::int64_t> parseInt(std::string_view from);

// A range in UTF-16 units.
struct NSRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const NSRange&, const NSRange&) = default;
};
// A range of a UTF-8 text, in bytes: [lowerBound, upperBound).
struct TextRange {
  std::size_t lowerBound = 0;
  std::size_t upperBound = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The byte range of the text that the UTF-16 range covers. No value when the location or the
// length is negative, when either end lies beyond the end of the text, or when either end falls
// inside a character (between the halves of a surrogate pair or inside a combined character).
std::optional<TextRange> rangeFromNSRange(std::string_view text, NSRange range);
// The text within the range; the whole text when the range gives no TextRange.
std::string substringFromNSRange(std::string_view text, NSRange range);
// The text with the characters within the range replaced; unchanged when the range gives none.
std::string replacing(std::string_view text, std::string_view replacement, NSRange range);

// "%.0f", "%.1f", "%.2f" without locale: the separator is always "."; ties of the stored double
// value round half to even (roundTo0f(0.5) is "0").
std::string roundTo0f(double value);
std::string roundTo1f(double value);
std::string roundTo2f(double value);

// Removes the file or folder (with its contents) at the path on the global pool at utility
// priority and returns at once. The completion is called exactly once, on the main queue: with
// (true, no error) on success, (false, the error) otherwise (a missing item is an error).
void removeItem(const std::filesystem::path& at,
                std::function<void(bool success, std::optional<std::error_code> error)> completion);

}  // namespace quorvane
