#include "core/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace quorvane {
namespace {

bool isWhitespaceOrNewline(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

icu::BreakIterator* characterBreakIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) bi.reset();
    return bi;
  }();
  return it.get();
}

std::string_view trimmingWhitespaceAndNewlines(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    end = prev;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::size_t characterCount(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // In ASCII only "\r\n" joins two code points into one character.
    std::size_t n = utf8.size();
    for (std::size_t i = 1; i < utf8.size(); ++i)
      if (utf8[i - 1] == '\r' && utf8[i] == '\n') --n;
    return n;
  }
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::BreakIterator* it = characterBreakIterator();
  if (!it) return static_cast<std::size_t>(text.countChar32());
  it->setText(text);
  std::size_t n = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
  return n;
}

std::string_view firstCharacters(std::string_view utf8, std::size_t count) {
  if (characterCount(utf8) <= count) return utf8;
  icu::BreakIterator* it = characterBreakIterator();
  if (!it) return utf8;
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8 text the iterator's positions are byte offsets.
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return utf8;
  it->setText(text, status);
  std::int32_t end = it->first();
  for (std::size_t i = 0; i < count && end != icu::BreakIterator::DONE; ++i) end = it->next();
  utext_close(text);
  if (U_FAILURE(status) || end == icu::BreakIterator::DONE) return utf8;
  return utf8.substr(0, static_cast<std::size_t>(end));
}

}  // namespace quorvane

namespace quorvane {

std::string caseFolded(std::string_view utf8) {
  std::string out(utf8);
  bool ascii = true;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      ascii = false;
      break;
    }
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
  if (ascii) return out;
  std::string folded;
  icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())))
      .foldCase()
      .toUTF8String(folded);
  return folded;
}

}  // namespace quorvane
