// The Unicode text object's loader (its search and the opening of one candidate are the media
// codec's, tested there): the built object working through its factory, the ASCII answers the
// archive gives without it agreeing with the object's, a host start and ASCII texts that map no
// ICU until the first non-ASCII text, and a process whose object cannot be opened (texts read code
// point by code point, no dates, the reason logged once, the path no longer changeable).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/long_date_formatter.h"
#include "core/unicode_text.h"
#include "quorvane/host.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_utils_misc.h"
#include "support/system_log_capture.h"
#include "support/test_support.h"
#include "text/unicode_library_loader.h"

namespace {

using quorvane::UnicodeLibrary;
using quorvane::UnicodeLibraryLoader;
using Ends = std::vector<std::size_t>;

// The object the build made (its folder is on the test program's run path).
std::string builtObject() { return std::string(QOR_BINARY_DIR) + "/" + quorvane::kUnicodeLibraryFileName; }

const UnicodeLibrary& builtLibrary() {
  auto opened = UnicodeLibraryLoader::open(builtObject());
  if (!opened.library) throw std::runtime_error(opened.error);
  return *opened.library;
}

TEST(UnicodeLibraryLoader, TheBuiltObjectAnswersThroughItsFactory) {
  auto opened = UnicodeLibraryLoader::open(builtObject());
  ASSERT_NE(opened.library, nullptr) << opened.error;
  // The same process-wide instance, the one shared() finds on the run path.
  EXPECT_EQ(UnicodeLibraryLoader::shared(), opened.library);
  EXPECT_EQ(UnicodeLibraryLoader::failureReason(), "");
  // Its factory refuses an interface version it was not built for (the object is then closed).
  auto other = UnicodeLibraryLoader::open(builtObject(), quorvane::kUnicodeLibraryAbiVersion + 1);
  EXPECT_EQ(other.library, nullptr);
  EXPECT_NE(other.error.find("does not offer interface version 2"), std::string::npos) << other.error;

  const UnicodeLibrary& text = *opened.library;
  struct EndsCase {
    std::string text;
    Ends ends;
  };
  const std::vector<EndsCase> endsCases{
      {"", {}},
      {"e\u0301x", {3, 4}},                         // a combining mark joins its base
      {"\U0001F469\u200D\U0001F4BB!", {11, 12}},  // a joined emoji sequence is one character
      {"a\xFF" "b", {1, 2, 3}},                    // an ill-formed byte is one character
      {"\r\n\u00E9", {2, 4}},
  };
  for (const EndsCase& c : endsCases) EXPECT_EQ(text.characterEnds(c.text), c.ends) << c.text;
  EXPECT_TRUE(text.isWhiteSpace(0x00A0));
  EXPECT_TRUE(text.isWhiteSpace(0x2028));
  EXPECT_FALSE(text.isWhiteSpace(0x200B));  // a zero-width space is a format character
  EXPECT_TRUE(text.isDecimalDigit(0x0663));  // ARABIC-INDIC DIGIT THREE
  EXPECT_FALSE(text.isDecimalDigit(0x00B2));  // SUPERSCRIPT TWO is no decimal digit
  EXPECT_EQ(text.lowercased("\u00C9LODIE \u0130"), "\u00E9lodie i\u0307");  // no Turkish rule
  EXPECT_EQ(text.caseFolded("Stra\u00DFe"), text.caseFolded("STRASSE"));
  EXPECT_EQ(text.composed("e\u0301"), "\u00E9");
  EXPECT_EQ(text.composed("a\xFF"), "a\uFFFD");
  EXPECT_EQ(text.parseDate("2024-01-05 10:30", "yyyy-MM-dd HH:mm").value_or(-1), 1704450600000.0);
  EXPECT_FALSE(text.parseDate("2024-01-05 10:30 and more", "yyyy-MM-dd HH:mm").has_value());
  EXPECT_FALSE(text.parseDate("2024-13-45 10:30", "yyyy-MM-dd HH:mm").has_value());  // strict
  EXPECT_FALSE(text.parseDate("", "yyyy").has_value());
  auto longDate = text.longDateFormat();
  ASSERT_NE(longDate, nullptr);
  EXPECT_FALSE(longDate->format(0).empty());
}

// The archive answers ASCII texts without the object: its answers must be the object's.
TEST(UnicodeLibraryLoader, TheAsciiAnswersWithoutTheObjectAreTheObjects) {
  const UnicodeLibrary& text = builtLibrary();
  for (char32_t c = 0; c < 0x80; ++c) {
    EXPECT_EQ(quorvane::isWhiteSpace(c), text.isWhiteSpace(c)) << static_cast<unsigned>(c);
    EXPECT_EQ(quorvane::isDecimalDigit(c), text.isDecimalDigit(c)) << static_cast<unsigned>(c);
  }
  std::string every;
  for (int c = 1; c < 0x80; ++c) every += static_cast<char>(c);
  for (const std::string& s : {every, std::string("a\r\n\r\r\n\n b"), std::string("\r"), std::string("Alice@Chat.Example")}) {
    EXPECT_EQ(quorvane::characterEnds(s), text.characterEnds(s)) << s;
    EXPECT_EQ(quorvane::characterCount(s), text.characterEnds(s).size()) << s;
    EXPECT_EQ(quorvane::lowercased(s), text.lowercased(s)) << s;
    EXPECT_EQ(quorvane::caseFolded(s), text.caseFolded(s)) << s;
    EXPECT_EQ(quorvane::composed(s), text.composed(s)) << s;
  }
}

// The core's helpers hand a non-ASCII text to the object: characters are grapheme clusters, white
// space is Unicode's, and only a text's ends are trimmed (an ill-formed end stays).
TEST(UnicodeLibraryLoader, TheCoreHelpersReadNonAsciiTextsThroughTheObject) {
  using namespace quorvane;
  struct CountCase {
    std::string text;
    std::size_t count;
    std::string firstTwo;
  };
  const std::vector<CountCase> counts{
      {"e\u0301x", 2, "e\u0301x"},
      {"e\u0301xy", 3, "e\u0301x"},
      {"\U0001F1EB\U0001F1F7\U0001F1E9", 2, "\U0001F1EB\U0001F1F7\U0001F1E9"},  // a flag and a lone indicator
      {"a\xFF\xFE", 3, "a\xFF"},
  };
  for (const CountCase& c : counts) {
    EXPECT_EQ(characterCount(c.text), c.count) << c.text;
    EXPECT_EQ(firstCharacters(c.text, 2), c.firstTwo) << c.text;
  }
  struct TrimCase {
    std::string text, trimmed;
  };
  const std::vector<TrimCase> trims{
      {"\u00A0 a\u3000b \u2029", "a\u3000b"},
      {"\u2028\u0085\t", ""},
      {"\u200Ba\u200B", "\u200Ba\u200B"},  // a zero-width space is no white space
      {" a \x80", "a \x80"},                 // a lone continuation byte at the end stays
      {"\xE2\x80 a", "\xE2\x80 a"},          // a truncated sequence at the start stays
      {"\u00E9 \u00A0", "\u00E9"},
  };
  for (const TrimCase& c : trims) EXPECT_EQ(trimmingWhitespaceAndNewlines(c.text), c.trimmed) << c.text;
  EXPECT_EQ(lowercased("\u00C9LODIE"), "\u00E9lodie");
  EXPECT_EQ(caseFolded("Stra\u00DFe"), "strasse");
  EXPECT_EQ(composed("\u00C5ngstr\u00F6m"), "\u00C5ngstr\u00F6m");
  EXPECT_EQ(composed("A\u030Angstro\u0308m"), "\u00C5ngstr\u00F6m");
}

// A host process, linked as a host links the library: no ICU library is mapped after the
// start-up nor after its own JID's trimming and lower-casing and other ASCII texts; the first
// non-ASCII JID maps them and gets its answer.
TEST(UnicodeLibraryLoader, AHostStartAndAsciiTextsMapNoIcuUntilTheFirstNonAsciiText) {
  qortest::TempDir root;
  auto [status, out] = qortest::run({QOR_MODULE_START_PROBE, root.path().string(), "text"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("start-up: -\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ascii text: -\n"), std::string::npos) << out;
  EXPECT_NE(out.find("first non-ascii text: libquorvane_text libicuuc libicui18n libicudata\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\u00E9lodie@chat.example 1\n"), std::string::npos) << out;
}

// Everything below runs in a child process whose host names an object file that does not exist.
void withoutTheObject() {
  qortest::SystemLogCapture log;
  using qortest::failChild;
  const std::string missing = "/nonexistent/libquorvane_text.so.1";
  if (!quorvane::QorHost::setUnicodeLibraryPath(missing)) failChild("path refused before use");
  if (quorvane::QorHost::unicodeLibraryPath() != missing) failChild("path not kept");

  using namespace quorvane;
  // ASCII texts get their usual answers.
  if (characterCount("a\r\nb") != 3 || caseFolded("ABC") != "abc") failChild("ASCII answers changed");
  // Non-ASCII texts are read code point by code point.
  if (characterCount("e\u0301") != 2) failChild("a combining mark is not a character of its own");
  if (firstCharacters("e\u0301x", 1) != "e") failChild("first character not one code point");
  if (!rangeFromNSRange("e\u0301", {1, 1})) failChild("a code point is not a range");
  if (caseFolded("\u00C9B") != "\u00C9b" || lowercased("\u00C9B") != "\u00C9b") failChild("non-ASCII letter changed case");
  if (composed("e\u0301") != "e\u0301") failChild("text changed without the object");
  if (trimmingWhitespaceAndNewlines("\u00A0a\u0085") != "\u00A0a") failChild("only U+0085 is trimmed beyond ASCII");
  if (parseToInt("4\u0662") != 4) failChild("a non-ASCII digit is not skipped");
  LongDateFormatter longDate;
  if (!longDate.format(std::chrono::system_clock::now()).empty()) failChild("a date was formatted");
  if (!QorUtils::getCurrentDate().empty()) failChild("a date was formatted");
  if (QorHost::setUnicodeLibraryPath("/other/libquorvane_text.so.1")) failChild("path changed after use");

  log.expectLoggedOnce("Unicode text object cannot be opened", missing);
  std::exit(0);
}

TEST(UnicodeLibraryLoader, WithoutTheObjectTextsAreReadByCodePointsAndTheReasonIsLoggedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(withoutTheObject(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
