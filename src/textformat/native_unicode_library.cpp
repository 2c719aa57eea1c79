/*
 * Carries out the Unicode operations on ICU: UTF-8 comes in, ICU works on UTF-16 strings or
 * directly on the caller's bytes, and UTF-8 or byte offsets go out. ICU reports failure through a
 * status code, which ends here as an empty string, no value, null, uncomposed text or a split by
 * code points. Between calls the methods keep only a break iterator for each thread, so the one
 * shared instance needs no lock.
 */
#include "textformat/native_unicode_library.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvane::native {
namespace {

// Ill-formed bytes become U+FFFD in this step, which keeps the interface's rule for lower-casing,
// folding and composition.
icu::UnicodeString fromUtf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The character (grapheme cluster) break iterator of the calling thread, or null when ICU cannot
// make one. Making one costs far more than using it, hence one per thread.
icu::BreakIterator* characterBreakIterator() {
  // The initialiser runs once in each thread and its outcome stays, a null too: such a thread
  // splits by code points from then on. The root locale makes the breaks independent of the
  // device's language.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) bi.reset();
    return bi;
  }();
  return it.get();
}

// The long date and time of udat_open, with its pattern read once.
class LongDateFormat final : public UnicodeLibrary::DateFormat {
 public:
  // Takes ownership of the format and closes it in the destructor, hence no copies: two would
  // close it twice.
  explicit LongDateFormat(UDateFormat* format) : format_(format) {
    // 'S' is the fraction of a second; a pattern that has it (even in quoted text) counts.
    std::vector<UChar> pattern(256);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        udat_toPattern(format_, false, pattern.data(), static_cast<int32_t>(pattern.size()), &status);
    // A pattern longer than the buffer is a failure and counts as having fractions. The failure
    // test must come first, because n is then the length needed and may lie past the buffer's end.
    fractions_ = U_FAILURE(status) || std::find(pattern.begin(), pattern.begin() + n, u'S') != pattern.begin() + n;
  }
  ~LongDateFormat() override { udat_close(format_); }
  LongDateFormat(const LongDateFormat&) = delete;
  LongDateFormat& operator=(const LongDateFormat&) = delete;

  std::string format(double millis) override {
    std::vector<UChar> units(128);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_format(format_, static_cast<UDate>(millis), units.data(), static_cast<int32_t>(units.size()),
                            nullptr, &status);
    // On overflow n is the length needed, so a text of 140 units is formatted again into 141, the
    // last for the terminator. The status must be cleared first, since ICU calls do nothing when
    // handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      units.resize(static_cast<std::size_t>(n) + 1);
      status = U_ZERO_ERROR;
      n = udat_format(format_, static_cast<UDate>(millis), units.data(), static_cast<int32_t>(units.size()), nullptr,
                      &status);
    }
    if (U_FAILURE(status)) return {};
    // One UTF-16 unit takes at most three UTF-8 bytes (a surrogate pair takes four for two units),
    // so 10 units fit in 31 bytes with the terminator.
    std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
    int32_t length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(), n, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
  }

  bool showsFractionOfSecond() const override { return fractions_; }

 private:
  UDateFormat* format_;
  bool fractions_ = true;
};

}  // namespace

std::vector<std::size_t> NativeUnicodeLibrary::characterEnds(std::string_view utf8) const {
  std::vector<std::size_t> ends;
  if (utf8.empty()) return ends;
  icu::BreakIterator* it = characterBreakIterator();
  UErrorCode status = U_ZERO_ERROR;
  // Over UTF-8 text the iterator's positions are byte offsets.
  UText* text = it ? utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status) : nullptr;
  if (text && U_SUCCESS(status)) it->setText(text, status);
  if (text && U_SUCCESS(status)) {
    // The iterator starts at 0 and next() moves before it answers, so 0 is not listed. An "e" with
    // a combining acute accent (3 bytes) followed by "a" gives 3 and 4.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ends.push_back(static_cast<std::size_t>(p));
  }
  // The iterator holds its own shallow clone of this text, so this one can be closed. The clone
  // still points at the caller's bytes, so each use must set a new text first.
  if (text) utext_close(text);
  if (U_SUCCESS(status) && text && !ends.empty()) return ends;
  // No iterator: each code point is a character.
  ends.clear();
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // Moves i past at least one byte even when the sequence is ill-formed, so the loop ends and
    // the last entry is the text's size.
    U8_NEXT(s, i, length, c);
    ends.push_back(static_cast<std::size_t>(i));
  }
  return ends;
}

// This is the White_Space property, which includes the no-break space U+00A0; ICU's u_isWhitespace
// leaves that out.
bool NativeUnicodeLibrary::isWhiteSpace(char32_t c) const { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool NativeUnicodeLibrary::isDecimalDigit(char32_t c) const { return u_isdigit(static_cast<UChar32>(c)); }

std::string NativeUnicodeLibrary::lowercased(std::string_view utf8) const {
  // With the root locale "I" becomes "i" on a Turkish device too.
  return toUtf8(fromUtf8(utf8).toLower(icu::Locale::getRoot()));
}

std::string NativeUnicodeLibrary::caseFolded(std::string_view utf8) const { return toUtf8(fromUtf8(utf8).foldCase()); }

std::string NativeUnicodeLibrary::composed(std::string_view utf8) const {
  icu::UnicodeString text = fromUtf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // If the NFC data or the normalising fails, the text is returned uncomposed rather than lost.
  if (U_SUCCESS(status)) {
    icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = normal;
  }
  return toUtf8(text);
}

std::unique_ptr<UnicodeLibrary::DateFormat> NativeUnicodeLibrary::longDateFormat() const {
  UErrorCode status = U_ZERO_ERROR;
  // The null arguments select the default locale, the default time zone and no pattern of our own.
  UDateFormat* format = udat_open(UDAT_LONG, UDAT_LONG, nullptr, nullptr, -1, nullptr, 0, &status);
  if (U_FAILURE(status) || !format) return nullptr;
  return std::make_unique<LongDateFormat>(format);
}

std::string NativeUnicodeLibrary::formatDate(double millis, const std::string& pattern) const {
  UErrorCode status = U_ZERO_ERROR;
  // A new formatter for each call, so that threads calling at the same time share none.
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  format.format(millis, out);
  return toUtf8(out);
}

std::optional<double> NativeUnicodeLibrary::parseDate(const std::string& text, const std::string& pattern) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::unique_ptr<icu::TimeZone> gmt(icu::TimeZone::createTimeZone("GMT"));
  // Without this a text that names no zone would be read in the device's zone. The format copies
  // the zone, so gmt stays ours to free.
  format.setTimeZone(*gmt);
  // A lenient parse would roll month 13 over into the next year instead of refusing it.
  format.setLenient(false);
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
  icu::ParsePosition position(0);
  const UDate date = format.parse(units, position);
  // A parse may stop early without an error: "2024-01-05x" read as "yyyy-MM-dd" ends at 10 of 11
  // units and gives no value.
  if (position.getErrorIndex() >= 0 || position.getIndex() != units.length() || units.length() == 0) return std::nullopt;
  return std::trunc(date);
}

}  // namespace quorvane::native

// Raising the version alone stops the build here, as a reminder that the exported function below
// must be renamed with it.
static_assert(std::string_view(quorvane::kUnicodeLibraryFactoryName) == "quorvane_unicode_library_v1" &&
                  quorvane::kUnicodeLibraryAbiVersion == 1,
              "the factory's name carries the interface version");

extern "C" const quorvane::UnicodeLibrary* quorvane_unicode_library_v1(int abiVersion) {
  if (abiVersion != quorvane::kUnicodeLibraryAbiVersion) return nullptr;
  // Never destroyed: a queue may still read a text while the process exits.
  static const auto* library = new quorvane::native::NativeUnicodeLibrary();
  return library;
}
