#include "core/text_length.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorvane {
namespace {

// One break iterator per thread: creating one costs far more than using it.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) bi.reset();
    return bi;
  }();
  return it.get();
}

}  // namespace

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
  icu::BreakIterator* it = characterIterator();
  if (!it) return static_cast<std::size_t>(text.countChar32());
  it->setText(text);
  std::size_t n = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
  return n;
}

}  // namespace quorvane
