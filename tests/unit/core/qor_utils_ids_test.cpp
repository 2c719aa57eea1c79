// Identifiers, random texts and time values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "core/secure_random.h"
#include "quorvane/error.h"
#include "quorvane/qor_utils.h"

using namespace quorvane;

// Two hundred draws must leave two hundred set entries, so a repeated id shows up as a smaller
// set. The 32 digits are the 128 bits of a UUID written without dashes.
TEST(QorUtilsIds, UniqueIdIs32LowerHexVersion4AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = QorUtils::generateUniqueId();
    // Stops the test on a wrong length, because id[12] and id[16] below would otherwise read past
    // the end of a short id.
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4');  // the UUID version digit
    // A UUID's variant digit starts with the bits 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(std::string(QorUtils::replyMessageId).size(), 32u);
}

TEST(QorUtilsIds, RandomStringLengthsAndAlphabet) {
  for (int n : {1, 8, 16, 1000}) {
    std::string s = QorUtils::randomString(n);
    ASSERT_EQ(s.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);
    EXPECT_EQ(Utils::randomString(n).size(), static_cast<std::size_t>(n));
  }
  // The two functions part ways on lengths below one: Utils::randomString returns an empty text,
  // while QorUtils::randomString throws error 803.
  EXPECT_EQ(Utils::randomString(0), "");
  EXPECT_EQ(Utils::randomString(-3), "");
  for (int bad : {0, -1}) {
    try {
      QorUtils::randomString(bad);
      // Reached only if nothing was thrown; without it a call that silently succeeded would pass
      // the test.
      FAIL() << "no error for " << bad;
    } catch (const QorError& e) {
      EXPECT_EQ(e, QorError::arguments_empty_or_nil("argument passed for id is empty", 803));
    }
  }
}

// With 62 characters a plain "byte % 62" would make the first 8 characters 5/4 as likely as the
// rest; rejection sampling keeps every character equally likely.
TEST(QorUtilsIds, RandomStringHasNoModuloBias) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string s = secureRandomString(alphabet, 620000);
  std::array<double, 62> count{};
  // Each character is counted at its alphabet position, which requires that secureRandomString
  // returns characters of that alphabet only.
  for (char c : s) count[alphabet.find(c)] += 1;
  double low = 0, high = 0;
  for (int i = 0; i < 8; ++i) low += count[i];
  for (int i = 8; i < 62; ++i) high += count[i];
  // Compares averages per character. A fair draw gives 620000 / 62 = 10000 for each, so both
  // averages sit near 10000. Since 256 = 4 * 62 + 8, a plain modulo would favour exactly the first
  // 8.
  double ratio = (low / 8) / (high / 54);
  // Biased generators give about 1.24; sampling noise here is well under 1%.
  EXPECT_NEAR(ratio, 1.0, 0.03);
}

TEST(QorUtilsTime, MessageTimeIsMillisecondsTimesThousand) {
  double before = QorUtils::getUTCTimeInMillis();
  // Read between the two UTC readings, so these bound it from both sides; the 1 ms slack below
  // tolerates different rounding.
  double t = QorUtils::getTimeInMillis();
  double after = QorUtils::getUTCTimeInMillis();
  EXPECT_GT(t, 1.6e15);  // microseconds, not milliseconds
  // Values near 1.7e15 are below 2^53, so a double holds them exactly and the remainder can be
  // compared with zero.
  EXPECT_EQ(std::fmod(t, 1000.0), 0.0);
  EXPECT_GE(t / 1000.0, before - 1);
  EXPECT_LE(t / 1000.0, after + 1);
  EXPECT_EQ(std::floor(before), before);
}

TEST(QorUtilsTime, MillisecondsSince1970Rounds) {
  using namespace std::chrono;
  system_clock::time_point epoch{};
  EXPECT_EQ(millisecondsSince1970(epoch), 0.0);
  // 1.499 ms goes down to 1 and 1.5 ms up to 2; truncation would give 1 for both.
  EXPECT_EQ(millisecondsSince1970(epoch + microseconds(1499)), 1.0);
  EXPECT_EQ(millisecondsSince1970(epoch + microseconds(1500)), 2.0);
  EXPECT_EQ(millisecondsSince1970(epoch + seconds(1700000000) + microseconds(250)), 1.7e12);
}

TEST(QorUtilsJid, GroupJidTestNeedsAtMix) {
  struct Case { std::optional<std::string> jid; bool valid; };
  for (const Case& c : std::initializer_list<Case>{{std::nullopt, false}, {"", false},
           {"g1@mix.chat.example", true}, {"g1@mixer.example", true}, {"g1@chat.example", false},
           {"mix.g1@chat.example", false}}) {
    EXPECT_EQ(QorUtils::isValidGroupJid(c.jid), c.valid) << c.jid.value_or("<absent>");
  }
}
