/*
 * Checks how chat messages are grouped by month, how the month keys are computed and how an
 * exported chat is written to disk. Grouping must give the same result in every tested time zone,
 * whereas the keys depend on the device's zone, so a guard object switches the zone for a limited
 * scope. The export test compares the file, its URL and its permissions, then tries names that
 * must be refused.
 */
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstdlib>

#include "media_prep_support.h"
#include "quorvane/file_utils.h"

using namespace quorvane;
using namespace mediatest;
using namespace std::chrono;

namespace {

// The device's time zone for one test ("UTC0" or five hours behind UTC, "EST5").
class TimeZone {
 public:
  // TZ belongs to the whole process, so the destructor puts it back for later tests. The old value
  // is copied first because setenv may invalidate the pointer getenv returned.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    // A variable that was not set is removed again, since an empty TZ is not the same as none.
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

FileUtils::Date utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

// Message times are microseconds held in a double. Times in 2024 are near 1.7e15, below 2^53, so
// whole microseconds stay exact.
double micros(FileUtils::Date t) { return double(duration_cast<microseconds>(t.time_since_epoch()).count()); }

ChatMessage sent(FileUtils::Date t, std::string id) {
  ChatMessage m;
  m.messageId = std::move(id);
  m.messageSentTime = micros(t);
  return m;
}

std::vector<std::vector<std::string>> ids(const std::vector<std::vector<ChatMessage>>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    out.emplace_back();
    for (const auto& m : g) out.back().push_back(m.messageId);
  }
  return out;
}

class MonthsAndExport : public MediaPrep {};

}  // namespace

TEST_F(MonthsAndExport, MessagesAreGroupedByTheirUtcMonthNewestFirstInAnyTimeZone) {
  using Groups = std::vector<std::vector<std::string>>;
  struct Case {
    std::string what;
    std::vector<ChatMessage> messages;
    Groups groups;
  } cases[] = {
      {"month edges",
       {sent(utc(2024, 3, 1), "first"), sent(utc(2024, 3, 31, 23, 59, 59), "last"), sent(utc(2024, 4, 1), "april")},
       Groups{{"april"}, {"first", "last"}}},
      {"behind UTC early in the month",
       {sent(utc(2024, 2, 20), "feb"), sent(utc(2024, 3, 1, 2), "early"), sent(utc(2024, 3, 15), "mid")},
       Groups{{"early", "mid"}, {"feb"}}},
      {"input order kept in a month",
       {sent(utc(2024, 5, 3), "may1"), sent(utc(2024, 1, 9), "jan"), sent(utc(2024, 5, 1), "may2"),
        sent(utc(2024, 3, 30), "mar")},
       Groups{{"may1", "may2"}, {"mar"}, {"jan"}}},
      {"years", {sent(utc(2023, 12, 31, 23), "old"), sent(utc(2024, 1, 1), "new")}, Groups{{"new"}, {"old"}}},
      {"empty", {}, Groups{}},
  };
  // In POSIX notation the sign is reversed: EST5 is five hours behind UTC and JST-9 nine ahead.
  // "early", 2 March hours into the UTC month, is still 29 February under EST5, and "last" is
  // already 1 April under JST-9; both must stay in March.
  for (const char* tz : {"UTC0", "EST5", "JST-9"}) {
    TimeZone zone(tz);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tz) + ": " + c.what);
      EXPECT_EQ(ids(FileUtils::groupByMonth(c.messages)), c.groups);
    }
  }
}

TEST_F(MonthsAndExport, MonthKeys) {
  const double march1 = 1'709'251'200'000'000;  // 1 March 2024 00:00 UTC
  {
    TimeZone zone("UTC0");
    EXPECT_EQ(FileUtils::monthDate(march1), utc(2024, 3, 1));
    EXPECT_EQ(FileUtils::monthDate(micros(utc(2024, 3, 31, 23, 59, 59))), utc(2024, 3, 1));
    EXPECT_EQ(FileUtils::currentMonthDate(utc(2024, 3, 17, 12)), utc(2024, 3, 1));
  }
  {
    TimeZone zone("EST5");
    // The UTC month's first instant is still February on the device: the key reads that back.
    EXPECT_EQ(FileUtils::monthDate(march1), utc(2024, 2, 1));
    // The device's own month starts at local midnight, five hours after UTC's.
    EXPECT_EQ(FileUtils::currentMonthDate(utc(2024, 3, 17, 12)), utc(2024, 3, 1, 5));
    // 02:00 UTC on 1 March is 21:00 on 29 February at five hours behind, so the current month is
    // February, starting at 05:00 UTC.
    EXPECT_EQ(FileUtils::currentMonthDate(utc(2024, 3, 1, 2)), utc(2024, 2, 1, 5));
  }
  // A value that is no date gives the current time.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e30}) {
    // 1e30 is finite but far beyond a 64-bit count of microseconds, so testing for NaN and
    // infinity alone would not catch it.
    auto key = FileUtils::monthDate(bad);
    EXPECT_LT(abs(duration_cast<seconds>(key - system_clock::now()).count()), 60) << bad;
  }
}

TEST_F(MonthsAndExport, TheExportFileIsWrittenWholeAndNamedByAFileUrl) {
  const std::string text = "[12/03/2024, 10:00] Ann: Grüße 👋\n[12/03/2024, 10:01] Me: hi\n";
  auto url = FileUtils::writeExportFile(text, "Chat with Ann #1.txt");
  ASSERT_TRUE(url);
  const fs::path file = root_.path() / "Documents" / "Chat with Ann #1.txt";
  // The URL escapes the spaces and the #, which would otherwise begin a fragment; the file on disk
  // keeps the plain name.
  EXPECT_EQ(*url, "file://" + file.parent_path().string() + "/Chat%20with%20Ann%20%231.txt");
  EXPECT_EQ(readBytes(file), std::vector<std::uint8_t>(text.begin(), text.end()));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(FileUtils::writeExportFile("second", "Chat with Ann #1.txt"));
  // A second export replaces the first completely: the shorter text leaves no tail of the longer
  // one.
  EXPECT_EQ(readBytes(file), std::vector<std::uint8_t>({'s', 'e', 'c', 'o', 'n', 'd'}));

  // The name comes from a peer's display name: only one plain name inside the base folder.
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("../escape.txt"),
                           std::string("a/b.txt"), std::string("nul\0.txt", 8)}) {
    // The last name is given its length of 8 so that the zero byte stays inside it; built from a
    // plain C string it would end after "nul".
    EXPECT_FALSE(FileUtils::writeExportFile("x", name)) << name;
  }
  EXPECT_FALSE(fs::exists(root_.path() / "escape.txt"));
  // A name with a folder part must be refused outright, not shortened to its last part and
  // written.
  EXPECT_FALSE(fs::exists(root_.path() / "Documents" / "b.txt"));
}
