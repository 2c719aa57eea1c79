/*
 * Answers ASCII text with plain byte loops and hands other text to the shared UnicodeLibrary, with
 * a simpler result when the loader returns null. Counting non-ASCII characters and cutting
 * prefixes both rest on characterEnds, whose offsets fall between characters. Trimming decodes
 * code points inward from each end and asks isWhiteSpace about them.
 */
#include "core/unicode_text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "text/unicode_library_loader.h"

namespace quorvane {
namespace {

bool isAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII letters lowered, every other byte kept.
std::string asciiLettersLowered(std::string_view text) {
  std::string out(text);
  // Safe on UTF-8 because the bytes of a multibyte sequence are all 0x80 or above and never fall
  // in A to Z.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::int32_t nextCodePoint(std::string_view utf8, std::size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  // U8_NEXT reads a byte before it compares with the length, so i must be below utf8.size() on
  // entry; the loop in forEachCodePoint ensures that.
  U8_NEXT(s, at, static_cast<int32_t>(utf8.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view utf8) {
  // Only the ends are read: a text whose ends are ASCII never needs the Unicode text object.
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence decodes as negative and ends the trimming, so it stays in the text.
    if (c < 0 || !isWhiteSpace(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    // The code point that ends at `end`: its lead byte is at most three continuation bytes back.
    int32_t start = end - 1;
    while (start > begin && end - start < 4 && (s[start] & 0xC0) == 0x80) --start;
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    // The decoded sequence must reach exactly to `end`. For the bytes 61 20 85 the step back lands
    // on the space, which decodes with next = 2 while end = 3; without the check the stray 85
    // would be cut off along with the space.
    if (c < 0 || next != end || !isWhiteSpace(static_cast<char32_t>(c))) break;
    end = start;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::vector<std::size_t> characterEnds(std::string_view utf8) {
  std::vector<std::size_t> ends;
  if (!isAsciiText(utf8)) {
    if (const UnicodeLibrary* library = UnicodeLibraryLoader::shared()) return library->characterEnds(utf8);
    forEachCodePoint(utf8, [&ends](std::int32_t, std::size_t, std::size_t end) {
      ends.push_back(end);
      return true;
    });
    return ends;
  }
  // In ASCII only "\r\n" joins two code points into one character.
  ends.reserve(utf8.size());
  // The end after "\r" is left out when "\n" follows: "a\r\nb" gives 1, 3, 4.
  for (std::size_t i = 0; i < utf8.size(); ++i)
    if (!(utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) ends.push_back(i + 1);
  return ends;
}

std::size_t characterCount(std::string_view utf8) {
  if (!isAsciiText(utf8)) return characterEnds(utf8).size();
  std::size_t n = utf8.size();
  // Matches the size of characterEnds without building the vector: "a\r\nb" has 4 bytes less one
  // pair, so 3.
  for (std::size_t i = 1; i < utf8.size(); ++i)
    if (utf8[i - 1] == '\r' && utf8[i] == '\n') --n;
  return n;
}

std::string_view firstCharacters(std::string_view utf8, std::size_t count) {
  // Zero has to leave here, as count - 1 below would wrap around.
  if (count == 0) return utf8.substr(0, 0);
  const std::vector<std::size_t> ends = characterEnds(utf8);
  if (ends.size() <= count) return utf8;
  return utf8.substr(0, ends[count - 1]);
}

bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  if (c == 0x85) return true;
  const UnicodeLibrary* library = UnicodeLibraryLoader::shared();
  return library && library->isWhiteSpace(c);
}

bool isDecimalDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const UnicodeLibrary* library = UnicodeLibraryLoader::shared();
  return library && library->isDecimalDigit(c);
}

std::string caseFolded(std::string_view utf8) {
  if (isAsciiText(utf8)) return asciiLettersLowered(utf8);
  const UnicodeLibrary* library = UnicodeLibraryLoader::shared();
  return library ? library->caseFolded(utf8) : asciiLettersLowered(utf8);
}

std::string lowercased(std::string_view utf8) {
  if (isAsciiText(utf8)) return asciiLettersLowered(utf8);
  const UnicodeLibrary* library = UnicodeLibraryLoader::shared();
  return library ? library->lowercased(utf8) : asciiLettersLowered(utf8);
}

std::string composed(std::string_view utf8) {
  if (isAsciiText(utf8)) return std::string(utf8);
  const UnicodeLibrary* library = UnicodeLibraryLoader::shared();
  // Without the library the text comes back uncomposed, so two spellings of the same character can
  // still compare unequal.
  return library ? library->composed(utf8) : std::string(utf8);
}

}  // namespace quorvane
