// Global helpers: queue hops, text conversions, UTF-16 ranges, rounding and file removal.
// The main queue is host-pumped in this binary so the tests drive it themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "quorvane/qor_helpers.h"
#include "support/test_support.h"

using namespace quorvane;
using platform::DispatchQueue;
using platform::MainLoop;
using platform::MainLoopMode;

namespace {
// The mode is set while the globals initialise, so it is in place before a test body posts
// anything to the main queue. The result is kept so that the first test can assert it.
const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);
}

// ---- Queue hops -----------------------------------------------------------------------------

TEST(ExecuteOnMainThread, NeverRunsInlineEvenFromTheMainQueue) {
  ASSERT_TRUE(kHostPumped);
  std::vector<std::string> order;
  DispatchQueue::main().async([&] {
    // This hop is made from a block already on the main queue, where a shortcut that called the
    // block at once would give {"block", "caller finished"}.
    executeOnMainThread([&] {
      order.push_back("block");
      EXPECT_TRUE(DispatchQueue::isMainThread());
    });
    order.push_back("caller finished");
  });
  // One call has to run both the outer block and the one queued while it runs.
  MainLoop::runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"caller finished", "block"}));
}

TEST(ExecuteOnMainThread, BlocksFromOneThreadRunInOrder) {
  std::vector<int> seen;
  // The thread is joined before anything is read, so all 100 blocks are queued by then and seen
  // needs no lock. Each block takes i by value, because the loop is over when it runs.
  std::thread([&] {
    for (int i = 0; i < 100; ++i) executeOnMainThread([&seen, i] { seen.push_back(i); });
  }).join();
  // Posting alone runs nothing; the blocks wait for the pump below.
  EXPECT_TRUE(seen.empty());
  MainLoop::runUntilIdle();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(ExecuteOnMainThread, AnEmptyBlockIsIgnored) {
  executeOnMainThread(nullptr);
  executeInBackground(nullptr);
  // A result of zero shows that the null block was dropped and not queued as a job that does
  // nothing.
  EXPECT_EQ(MainLoop::runUntilIdle(), 0u);
}

TEST(ExecuteInBackground, RunsOffTheMainQueueAndMayRunInParallel) {
  // The blocks run on other threads, hence the atomics and the mutex around the set.
  std::atomic<int> done{0};
  std::atomic<bool> anyOnMain{false};
  std::mutex m;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 32; ++i) {
    executeInBackground([&] {
      if (DispatchQueue::isMainThread()) anyOnMain = true;
      {
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
      }
      // The count goes up last, so once it reads 32 every block has finished with the set, and the
      // test can read it without the lock.
      ++done;
    });
  }
  ASSERT_TRUE(qortest::waitUntil([&] { return done == 32; }));
  EXPECT_FALSE(anyOnMain);
  // Only the test's own thread is ruled out. The number of distinct threads is not checked, since
  // blocks may run in parallel but need not.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(TextConstants, EmptyStringAndNewLine) {
  EXPECT_EQ(emptyString(), "");
  EXPECT_EQ(newLine(), "\n");
}

// ---- htmlDecoded ----------------------------------------------------------------------------

TEST(HtmlDecoded, DecodesReferencesAndDropsMarkupWithoutLoadingAnything) {
  // Decoding is done once: "&lt;b&gt;" becomes "<b>" and is not then dropped as a tag. Unknown
  // names such as "&eacute;" stay as written. Zero, a surrogate and a number beyond Unicode each
  // become U+FFFD. A "<" before a space or digit is plain text, and script and style lose their
  // content along with their tags.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt; is bold", "<b> is bold"},
      {"&quot;hi&quot; &apos;x&apos; &#39;y&#39;", "\"hi\" 'x' 'y'"},
      {"caf&eacute;? caf&#233; caf&#xE9; caf&#XE9;", "caf&eacute;? café café café"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#0; &#xD800; &#99999999999;", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"},
      {"&nbsp;", "\xC2\xA0"},
      {"AT&T and &unknown; and & alone and &#; and &#x;", "AT&T and &unknown; and & alone and &#; and &#x;"},
      {"<b>bold</b> <i>it</i>", "bold it"},
      {"line<br>next<BR/>last", "line\nnext\nlast"},
      {"a < b and c > d", "a < b and c > d"},
      {"I <3 you", "I <3 you"},
      {"<p>x</p><!-- note --><script>alert(1)</script><style>p{}</style>y", "xy"},
      {"<!DOCTYPE html><html><body>hi</body></html>", "hi"},
      {"<a href=\"http://127.0.0.1:1/x\">link</a>", "link"},
      {"<!ENTITY x SYSTEM \"file:///etc/passwd\">&x;", "&x;"},
      {"unclosed <b", "unclosed <b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlDecoded(c.in), c.out) << c.in;
}

// ---- Non-lossy ASCII ------------------------------------------------------------------------

TEST(NonLossyAscii, EncodesOutsideAsciiAsUtf16EscapesAndReadsThemBack) {
  // Each row is checked in both directions. U+1F600 takes two escapes: less 0x10000 it is 0xF600,
  // whose top ten bits 0x3D give d83d and whose low ten bits 0x200 give de00. A backslash is
  // doubled so that decoding can tell it from the start of an escape.
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"hello", "hello"},
      {"", ""},
      {"caf\xC3\xA9", "caf\\u00e9"},
      {"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},
      {"a\\b", "a\\\\b"},
      {"\xE2\x82\xAC 5", "\\u20ac 5"},
      {"tab\tnew\nline", "tab\tnew\nline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8EncodedString(c.text), c.escaped) << c.text;
    EXPECT_EQ(utf8DecodedString(c.escaped), c.text) << c.escaped;
  }
}

TEST(NonLossyAscii, DecodingAcceptsOtherSpellingsAndRejectsWhatIsNotInTheForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"caf\\u00E9", "caf\xC3\xA9"},
      {"caf\\351", "caf\xC3\xA9"},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      // Not in the form: the empty text.
      {"caf\xC3\xA9", ""},
      {"trailing\\", ""},
      {"\\u12", ""},
      {"\\u12g4", ""},
      {"\\q", ""},
      {"\\ud83d alone", ""},
      {"\\ude00", ""},
      {"\\400", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8DecodedString(c.in), c.out) << c.in;
  // One ill-formed byte empties the whole result; the ASCII around it is not kept.
  EXPECT_EQ(utf8EncodedString("bad \xFF utf8"), "");
}

// ---- Base64 ---------------------------------------------------------------------------------

TEST(Base64, EncodesWithPaddingAndDecodesStrictly) {
  // The last row reaches the end of the alphabet: the bytes C3 A9 3F end in the six bits 63,
  // written "/", where the URL form would have "_".
  struct Case {
    std::string text, base64;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xC3\xA9?>", "w6k/Pg=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encoded(c.text), c.base64) << c.text;
    EXPECT_EQ(base64Decoded(c.base64), c.text) << c.base64;
  }
  // 100 bytes make 33 full groups and one padded group, so 34 * 4 = 136 characters, in a single
  // line however long the text.
  const auto longText = base64Encoded(std::string(100, 'a'));
  ASSERT_TRUE(longText);
  EXPECT_EQ(longText->size(), 136u);
  EXPECT_EQ(longText->find('\n'), std::string::npos);
  // Line breaks, spaces, missing or misplaced padding, data after the padding and the URL alphabet
  // are all refused. The answer is nullopt and not "", which is the valid decoding of an empty
  // input.
  const char* invalid[] = {"Zm9v\nYmFy", "Zm9v YmFy", "Zm9", "Zg", "Z===", "Zg=a", "Zg==Zg==", "Zm9-", "Zm9_",
                           "/w==" /* the byte 0xFF is not UTF-8 */};
  for (const char* s : invalid) EXPECT_EQ(base64Decoded(s), std::nullopt) << s;
}

// ---- parseToInt -----------------------------------------------------------------------------

TEST(ParseToInt, KeepsOnlyDecimalDigits) {
  // Other characters are dropped and the digits left are joined, so "(0) 12-3" reads as 0123 and a
  // minus sign is lost. Decimal digits of other scripts are not dropped: they make the whole parse
  // fail, even after a 1. In the last row the literal is split because "\xFF2" would be read as
  // one hex escape.
  struct Case {
    std::string in;
    std::optional<std::int64_t> out;
  } cases[] = {
      {"(0) 12-3", 123},
      {"-42", 42},
      {"007", 7},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"message-12", 12},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {std::string(20, '9'), std::nullopt},
      {"\xD9\xA3\xD9\xA4", std::nullopt},       // Arabic-Indic digits three and four
      {"1\xD9\xA3", std::nullopt},              // mixed scripts
      {"\xC2\xB2 5", 5},                        // superscript two is not a decimal digit
      {"\xEF\xBC\x91", std::nullopt},           // full-width one
      {"4\xFF" "2", 42},                        // an ill-formed byte is not a digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseToInt(c.in), c.out) << c.in;
    EXPECT_EQ(parseInt(c.in), c.out) << c.in;
  }
}

// ---- UTF-16 ranges --------------------------------------------------------------------------

TEST(NSRangeHelpers, RangesOnCharacterBoundariesOnly) {
  // NSRange counts UTF-16 units as location and length, while TextRange holds start and end in
  // UTF-8 bytes. In mixed, a is byte 0, the emoji 1-4, b 5, the accented e 6-8 and c 9, so units
  // {4, 2} become bytes {6, 9}.
  const std::string emoji = "\xF0\x9F\x98\x80";                     // one character, two units
  const std::string eAcute = "e\xCC\x81";                           // e + combining acute
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";      // two regional indicators
  const std::string mixed = "a" + emoji + "b" + eAcute + "c";       // units: a=0, emoji=1-2, b=3, e+acute=4-5, c=6
  // A range that cuts a surrogate pair, a flag or a combining mark gives nothing. An empty range
  // is valid up to and including the end, unit 7 of mixed, but not at 8. With INT64_MAX the bounds
  // have to be checked without adding location and length, as the sum would overflow.
  struct Case {
    std::string text;
    NSRange range;
    std::optional<TextRange> out;
  } cases[] = {
      {emoji, {1, 1}, std::nullopt},
      {emoji, {0, 2}, TextRange{0, 4}},
      {emoji, {0, 1}, std::nullopt},
      {emoji, {2, 0}, TextRange{4, 4}},
      {flag, {0, 2}, std::nullopt},
      {flag, {0, 4}, TextRange{0, 8}},
      {eAcute, {0, 1}, std::nullopt},
      {eAcute, {0, 2}, TextRange{0, 3}},
      {mixed, {3, 1}, TextRange{5, 6}},
      {mixed, {4, 2}, TextRange{6, 9}},
      {mixed, {5, 1}, std::nullopt},
      {mixed, {0, 7}, TextRange{0, 10}},
      {mixed, {0, 8}, std::nullopt},
      {mixed, {8, 0}, std::nullopt},
      {mixed, {7, 0}, TextRange{10, 10}},
      {"hello", {-1, 2}, std::nullopt},
      {"hello", {1, -1}, std::nullopt},
      {"hello", {1, INT64_MAX}, std::nullopt},
      {"hello", {INT64_MAX, 1}, std::nullopt},
      {"", {0, 0}, TextRange{0, 0}},
      {"bad\xFF", {0, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rangeFromNSRange(c.text, c.range), c.out)
        << c.text << " " << c.range.location << "," << c.range.length;
  }
}

TEST(NSRangeHelpers, SubstringAndReplacing) {
  const std::string text = "hi \xF0\x9F\x98\x80 you";  // h i ' ' emoji(2) ' ' y o u
  // Without a valid range both functions give the text back unchanged. An empty range is valid, so
  // {9, 0} gives an empty substring and turns replacing into an insertion.
  struct Case {
    NSRange range;
    std::string substring, replaced;
  } cases[] = {
      {{3, 2}, "\xF0\x9F\x98\x80", "hi @ you"},
      {{0, 2}, "hi", "@ \xF0\x9F\x98\x80 you"},
      {{4, 1}, text, text},          // inside the emoji: no range
      {{42, 1}, text, text},         // beyond the end: the whole text
      {{9, 0}, "", text + "@"},      // empty range at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substringFromNSRange(text, c.range), c.substring) << c.range.location;
    EXPECT_EQ(replacing(text, "@", c.range), c.replaced) << c.range.location;
  }
}

// ---- Rounding -------------------------------------------------------------------------------

TEST(Rounding, PrintfFormatsWithoutLocale) {
  // Exact ties go to the even digit: 0.5 gives 0, 2.5 gives 2, 0.125 gives 0.12 and 0.375 gives
  // 0.38. Negative zero keeps its sign.
  struct Case {
    double value;
    const char *f0, *f1, *f2;
  } cases[] = {
      {2.0, "2", "2.0", "2.00"},
      {0.5, "0", "0.5", "0.50"},
      {1.5, "2", "1.5", "1.50"},
      {2.5, "2", "2.5", "2.50"},
      {0.125, "0", "0.1", "0.12"},
      {0.375, "0", "0.4", "0.38"},
      {1.005, "1", "1.0", "1.00"},  // the stored double is just below 1.005
      {-1.25, "-1", "-1.2", "-1.25"},
      {1234567.891, "1234568", "1234567.9", "1234567.89"},
      {-0.0, "-0", "-0.0", "-0.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundTo0f(c.value), c.f0) << c.value;
    EXPECT_EQ(roundTo1f(c.value), c.f1) << c.value;
    EXPECT_EQ(roundTo2f(c.value), c.f2) << c.value;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", c.value);
    EXPECT_EQ(roundTo2f(c.value), buf) << "printf disagrees for " << c.value;
  }
  // 1e300 has 301 digits before the point, so the result cannot be built in a small fixed buffer
  // like the one above.
  EXPECT_EQ(roundTo0f(1e300).size(), 301u);
}

// ---- removeItem -----------------------------------------------------------------------------

TEST(RemoveItem, ReportsOnceOnTheMainQueue) {
  qortest::TempDir dir;
  const auto file = dir / "file.txt";
  const auto folder = dir / "folder";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // removed.
  std::ofstream(file) << "x";
  std::filesystem::create_directories(folder / "inner");
  std::ofstream(folder / "inner" / "f") << "y";

  struct Case {
    std::filesystem::path path;
    bool success;
  } cases[] = {{file, true}, {folder, true}, {dir / "missing", false}};
  for (const auto& c : cases) {
    int calls = 0;
    // Starting from the opposite of the expected value makes the check below depend on what the
    // callback passes.
    bool success = !c.success;
    std::optional<std::error_code> error;
    bool onMain = false;
    removeItem(c.path, [&](bool ok, std::optional<std::error_code> e) {
      ++calls;
      success = ok;
      error = e;
      onMain = DispatchQueue::isMainThread();
    });
    ASSERT_TRUE(qortest::waitUntil([&] { return calls > 0; })) << c.path;
    // A second report would still be queued here, so the queue is drained before the calls are
    // counted.
    MainLoop::runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(success, c.success) << c.path;
    // An error comes with a failure and only then; a path that does not exist counts as a failure.
    EXPECT_EQ(error.has_value(), !c.success) << c.path;
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
}

TEST(Base64, AgreesWithTheOpensslCommand) {
  qortest::TempDir dir;
  // The lengths 1, 11, 14 and 1002 bytes leave remainders of 1, 2, 2 and 0 when divided by three,
  // so each amount of padding occurs.
  const std::string texts[] = {"x", "hello world", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC",
                               std::string(1000, 'q') + "\xD9\xA3"};
  for (const auto& text : texts) {
    const auto file = dir / "in";
    std::ofstream(file, std::ios::binary) << text;
    // With -A the command writes one unbroken line, the form base64Encoded gives; line ends after
    // it are trimmed before the comparison.
    auto [status, out] = qortest::run({"openssl", "base64", "-A", "-in", file.string()});
    ASSERT_EQ(status, 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    EXPECT_EQ(base64Encoded(text), out);
    EXPECT_EQ(base64Decoded(out), text);
  }
}
