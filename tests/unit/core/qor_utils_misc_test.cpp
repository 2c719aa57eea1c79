// Dates, JSON lists, text and URL helpers.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

#include "core/qor_json.h"
#include "quorvane/qor_utils.h"
#include "quorvane/qor_utils_misc.h"

using namespace quorvane;

namespace {

// Copies byte for byte without checking the encoding.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& d) { return std::string(d.begin(), d.end()); }

// Pins the device's time zone and locale for one test.
class DeviceZone {
 public:
  // The old locale and zone are saved before either is replaced. createDefault hands over a new
  // object, which old_ owns, while adoptDefault takes ownership of the zone created here, so it
  // must not be deleted by this class.
  DeviceZone(const char* zone, const char* locale) : oldLocale_(icu::Locale::getDefault()) {
    old_.reset(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(zone));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale), status);
  }
  ~DeviceZone() {
    // setDefault copies the zone, so old_ still owns and frees its own. Nested objects are
    // destroyed in reverse order, which brings back the outermost setting last.
    icu::TimeZone::setDefault(*old_);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(oldLocale_, status);
  }

 private:
  std::unique_ptr<icu::TimeZone> old_;
  icu::Locale oldLocale_;
};

// Cuts to whole milliseconds, so it can serve as a lower and upper bound for a fallback time that
// is cut the same way.
double nowMillis() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

TEST(QorUtilsDates, MessageTimeValuesAreMicroseconds) {
  DeviceZone zone("UTC", "en_US");
  EXPECT_EQ(QorUtils::convertMilliSecondsToDate(0), "01 January 1970 12:00 AM");
  // 1.7e15 µs is 14 November 2023 22:13:20 UTC, not a date far in the future.
  EXPECT_EQ(QorUtils::convertMilliSecondsToDate(1.7e15), "14 November 2023 10:13 PM");
  // Placed on top of the UTC zone, which it restores first on leaving. The same instant now reads
  // nine hours later, showing that the zone is looked up at each call.
  DeviceZone tokyo("Asia/Tokyo", "en_US");
  EXPECT_EQ(QorUtils::convertMilliSecondsToDate(0), "01 January 1970 09:00 AM");
}

TEST(QorUtilsDates, StringToDateReadsGmtAndFallsBackToNow) {
  DeviceZone zone("Asia/Kolkata", "en_US");  // the device zone must not matter
  struct Case { const char* text; const char* format; double millis; };
  for (const Case& c : std::initializer_list<Case>{
           {"2023-11-14 22:13:20", QorDateFormates::YYYY_MM_dd_HH_mm_ss, 1700000000000.0},
           {"1970-01-01 00:00:00", QorDateFormates::YYYY_MM_dd_HH_mm_ss, 0.0},
           {"2024-02-29T12:00:00.250", "yyyy-MM-dd'T'HH:mm:ss.SSS", 1709208000250.0},
       }) {
    // If the device zone were used, the 1970 row would give -19800000, which is 5.5 hours early,
    // instead of 0.
    EXPECT_EQ(QorUtils::convertStringToDate(c.text, c.format), c.millis) << c.text;
  }
  // Parsing is strict: month 13 is not rolled over into the next year, and text left over after a
  // valid date spoils it.
  for (const char* bad : {"not a date", "", "2023-13-45 99:99:99", "2023-11-14 22:13:20 trailing"}) {
    double before = nowMillis();
    double got = QorUtils::convertStringToDate(bad, QorDateFormates::YYYY_MM_dd_HH_mm_ss);
    // The fallback is the current time, so it must lie between a reading taken before the call and
    // one taken after it.
    EXPECT_GE(got, before) << bad;
    EXPECT_LE(got, nowMillis()) << bad;
    EXPECT_EQ(got, std::trunc(got));
  }
}

TEST(QorUtilsDates, CurrentDateAndTimeShapes) {
  DeviceZone zone("UTC", "en_US");
  std::string date = QorUtils::getCurrentDate();
  ASSERT_EQ(date.size(), 10u);
  EXPECT_EQ(date[4], '-');
  EXPECT_EQ(date[7], '-');
  std::string time = QorUtils::printTime();
  // Eight characters for the time, one for the dot and four for the fraction make 13.
  ASSERT_EQ(time.size(), 13u) << time;  // HH:mm:ss.SSSS
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[8], '.');
}

TEST(QorUtilsJson, ListsRoundTripAndWrongShapesReadAbsent) {
  auto d = QorUtils::arrayToData(std::vector<std::string>{"a\"b", "ü", "x/y"});
  ASSERT_TRUE(d);
  // Quotes are escaped, while the slash and the non-ASCII letter are written as they are.
  EXPECT_EQ(text(*d), R"(["a\"b","ü","x/y"])");
  EXPECT_EQ(QorUtils::dataToArray<std::string>(*d), (std::vector<std::string>{"a\"b", "ü", "x/y"}));
  EXPECT_EQ(QorUtils::dataToArray<int>(bytes("[1,2]")), (std::vector<int>{1, 2}));
  // An empty list is a value of its own and must not be confused with the absent result for
  // unreadable data.
  EXPECT_EQ(QorUtils::dataToArray<int>(bytes("[]")), std::vector<int>{});
  EXPECT_EQ(text(*QorUtils::arrayToData(std::vector<std::int64_t>{1, -2})), "[1,-2]");

  EXPECT_FALSE(QorUtils::arrayToData(std::vector<std::string>{"\xff\xfe"}));  // not UTF-8
  // JSON has no number for NaN, so the whole list is refused.
  EXPECT_FALSE(QorUtils::arrayToData(std::vector<double>{NAN}));
  // One unsuitable element makes the whole list absent. 1.5 is not cut to 1, and 3000000000 is
  // refused because it exceeds the int limit of 2147483647.
  for (const char* bad : {"{}", "[1,\"x\"]", "[1.5]", "[3000000000]", "", "[1,", "\"a\""}) {
    EXPECT_FALSE(QorUtils::dataToArray<int>(bytes(bad))) << bad;
  }
  EXPECT_FALSE(QorUtils::dataToArray<std::string>(bytes("[1]")));
  // The reverse direction is allowed: a whole number reads as a double.
  EXPECT_EQ(QorUtils::dataToArray<double>(bytes("[1,2.5]")), (std::vector<double>{1, 2.5}));
}

TEST(QorUtilsJson, ContactDetailIsTheFirstListOfTexts) {
  // Only the first inner list is returned; ["x"] is ignored. An empty outer list has no first
  // entry and so reads as absent.
  EXPECT_EQ(QorUtils::getContactDetail(bytes(R"([["+1 555","+44 20"],["x"]])")),
            (std::vector<std::string>{"+1 555", "+44 20"}));
  for (const char* bad : {"[]", "[\"a\"]", "[[1]]", "{}", "garbage"}) {
    EXPECT_FALSE(QorUtils::getContactDetail(bytes(bad))) << bad;
  }
}

namespace {
struct Sample {
  std::string name;
  int count = 0;
};
// The JSON library finds these two functions through the namespace of Sample, so they must stay
// beside it.
void to_json(nlohmann::json& j, const Sample& s) { j = {{"name", s.name}, {"count", s.count}}; }
void from_json(const nlohmann::json& j, Sample& s) {
  // at() throws on a missing key, and the record tests below depend on that.
  j.at("name").get_to(s.name);
  j.at("count").get_to(s.count);
}
}  // namespace

TEST(QorUtilsJson, RecordCodingPassesErrorsOnOrReadsAbsent) {
  // The library's default object sorts its keys, hence count before name although to_json lists
  // name first.
  EXPECT_EQ(QorUtils::convertToJsonString(Sample{"a", 2}), R"({"count":2,"name":"a"})");
  Sample s = QorUtils::getType<Sample>(R"({"name":"b","count":3})");
  EXPECT_EQ(s.name, "b");
  // getType lets the exception for the missing count reach the caller; getDecodedData below turns
  // the same failure into an absent result.
  EXPECT_THROW(QorUtils::getType<Sample>(R"({"name":"b"})"), nlohmann::json::exception);
  EXPECT_THROW(QorUtils::getType<Sample>("nope"), nlohmann::json::exception);

  auto data = QorUtils::getOfflineActionModelData(Sample{"c", 4});
  ASSERT_TRUE(data);
  auto back = QorUtils::getDecodedData<Sample>(*data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count, 4);
  EXPECT_FALSE(QorUtils::getDecodedData<Sample>(bytes("{}")));
}

TEST(QorUtilsText, SeparateString) {
  // An index below zero or past the last piece gives an empty text, just like a piece that really
  // is empty, so the result alone does not tell them apart. Empty pieces count: "a,,c" has "" at
  // 1, and "a," has a second, empty piece.
  struct Case { const char* str; const char* sep; int index; const char* piece; };
  for (const Case& c : std::initializer_list<Case>{{"a,b,c", ",", 1, "b"}, {"a,b,c", ",", 3, ""},
           {"a,b,c", ",", -1, ""}, {"a,,c", ",", 1, ""}, {"a::b", "::", 1, "b"},
           {"abc", ",", 0, "abc"}, {"", ",", 0, ""}, {"a,", ",", 1, ""}}) {
    EXPECT_EQ(QorUtils::separateString(c.str, c.sep, c.index), c.piece) << c.str << " " << c.index;
  }
}

TEST(QorUtilsText, OpenURLHandsTheURLToTheHostOnly) {
  QorUtils::setURLOpener(nullptr);
  EXPECT_FALSE(QorUtils::openURL("https://example.org/"));  // no host opener
  std::vector<std::string> opened;
  // The opener holds a reference to the local vector, so it has to be removed before the test
  // ends.
  QorUtils::setURLOpener([&](const std::string& u) { opened.push_back(u); });
  EXPECT_TRUE(QorUtils::openURL("https://example.org/a?b=c%20d"));
  EXPECT_TRUE(QorUtils::openURL("tel:+15551234"));
  // Spaces, line breaks, backticks and a "%" without two hex digits after it are refused before
  // the opener runs.
  for (const char* bad : {"", "https://exa mple.org", "a\nb", "x%zz", "x%2", "`rm -rf ~`"}) {
    EXPECT_FALSE(QorUtils::openURL(bad)) << bad;
  }
  // Confirms that the refused texts never reached the opener and that the accepted ones arrived
  // unchanged and in order.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a?b=c%20d", "tel:+15551234"}));
  QorUtils::setURLOpener(nullptr);
}
