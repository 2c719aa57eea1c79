// The Unicode operations that need the character database and locale data: user-perceived
// characters, character properties, case mapping, normalisation, and dates in the device's locale.
// They live in a shared object of the library, libquorvane_text.so.<kUnicodeLibraryAbiVersion>,
// built from src/textformat/ (the only part of the library that links ICU) and opened the first
// time a text needs one (UnicodeLibraryLoader), so that a host start never maps ICU. ASCII texts
// are answered without it where the answer is the same (core/unicode_text.h).
//
// The object exports one plain function, kUnicodeLibraryFactoryName, of type
// UnicodeLibraryFactory. It is called with the interface version the caller was built for and
// returns the process-wide instance (never freed), or null when the versions differ. Both sides
// are built from this header by the same build: a change of the interface below raises
// kUnicodeLibraryAbiVersion (and with it the file name and the factory's name).
//
// Texts are UTF-8; an ill-formed sequence reads as U+FFFD (one per maximal ill-formed part).
// Every call is safe from any thread and none throws.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

inline constexpr int kUnicodeLibraryAbiVersion = 1;
inline constexpr const char* kUnicodeLibraryFactoryName = "quorvane_unicode_library_v1";
inline constexpr const char* kUnicodeLibraryFileName = "libquorvane_text.so.1";

class UnicodeLibrary {
 public:
  virtual ~UnicodeLibrary() = default;

  // A date format of the device's locale and time zone as they are when it is made. Not
  // thread-safe: confine an instance or guard it.
  class DateFormat {
   public:
    virtual ~DateFormat() = default;
    // The moment (milliseconds since 1970) as text; "" when it cannot be formatted.
    virtual std::string format(double millis) = 0;
    // True when the pattern shows fractions of a second (an 'S' anywhere in it).
    virtual bool showsFractionOfSecond() const = 0;
  };

  // The byte offset in `utf8` at which each user-perceived character (extended grapheme cluster)
  // ends, in order: the last is utf8.size(); none for an empty text.
  virtual std::vector<std::size_t> characterEnds(std::string_view utf8) const = 0;

  // Character properties: White_Space; the general category Nd (a decimal digit).
  virtual bool isWhiteSpace(char32_t c) const = 0;
  virtual bool isDecimalDigit(char32_t c) const = 0;

  // Full lower-casing without a locale's rules (the root locale); full case folding ("Straße"
  // and "STRASSE" fold alike); the canonical composition (NFC).
  virtual std::string lowercased(std::string_view utf8) const = 0;
  virtual std::string caseFolded(std::string_view utf8) const = 0;
  virtual std::string composed(std::string_view utf8) const = 0;

  // The long date and the long time together ("January 5, 2024 at 3:04:05 PM GMT+1"); null when
  // the locale's data cannot make one.
  virtual std::unique_ptr<DateFormat> longDateFormat() const = 0;
  // The moment (milliseconds since 1970) in the pattern's form (ICU's date pattern letters),
  // in the device's locale and time zone; "" when the pattern is refused.
  virtual std::string formatDate(double millis, const std::string& pattern) const = 0;
  // The text read strictly in the pattern's form as a time in GMT, in whole milliseconds since
  // 1970; no value unless the whole (non-empty) text reads.
  virtual std::optional<double> parseDate(const std::string& text, const std::string& pattern) const = 0;
};

extern "C" {
using UnicodeLibraryFactory = const UnicodeLibrary* (*)(int abiVersion);
}

}  // namespace quorvane
