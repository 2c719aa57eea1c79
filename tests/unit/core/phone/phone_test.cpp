/*
 * Checks country lookup, number normalising and length validation through QorUtils and Utils,
 * which must answer alike where both offer a call. The lookup reads a list from the resources
 * folder, so those tests point Locations at a temporary folder and write the file before they ask;
 * the others pass their input directly. Input that cannot be used gives an empty optional or, for
 * display, the text unchanged. Only the length validators throw.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unordered_set>

#include "platform/locations.h"
#include "quorvane/qor_utils_phone.h"
#include "support/test_support.h"

using namespace quorvane;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A resources folder holding a small country list for the length of a test.
class CountryList : public ::testing::Test {
 protected:
  // The folder starts empty, so a test that writes nothing sees a missing list.
  void SetUp() override { platform::Locations::setResourcesDirectory(dir_.path()); }
  // Opening the stream empties an existing file, so a second write under the same name replaces
  // the list instead of adding to it.
  void write(std::string_view content, const std::string& name = "countries.json") {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  qortest::TempDir dir_;
};

// The entries cover a missing code, a missing name, nulls, and two entries with the same code,
// where the order decides which one is found.
constexpr std::string_view kCountries = R"([
  {"name": "Afghanistan", "dial_code": "+93", "code": "AF"},
  {"dial_code": "+1"},
  {"code": "ZZ"},
  {"name": null, "dial_code": null, "code": "NL"},
  {"name": "India", "dial_code": "+91", "code": "IN"},
  {"name": "India again", "dial_code": "+91", "code": "IN"}
])";

}  // namespace

TEST_F(CountryList, FindsTheFirstEntryWithExactlyThatCode) {
  write(kCountries);
  auto india = QorUtils::checkCountries("IN");
  ASSERT_TRUE(india);
  // The later entry "India again" has the same code and must not win.
  EXPECT_EQ(india->name, "India");
  EXPECT_EQ(india->dial_code, "+91");
  // Codes are compared with their case, unlike the regions of the phone number calls below.
  EXPECT_FALSE(QorUtils::checkCountries("in"));
  EXPECT_FALSE(QorUtils::checkCountries(""));  // the entry without "code" never matches
  EXPECT_EQ(Utils::checkCountries("IN"), india);

  auto onlyCode = QorUtils::checkCountries("ZZ");
  ASSERT_TRUE(onlyCode);
  // The entry with only a code is found all the same; its other fields stay empty.
  EXPECT_FALSE(onlyCode->name);
  EXPECT_FALSE(onlyCode->dial_code);
  auto nulls = QorUtils::checkCountries("NL");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->name);
}

TEST_F(CountryList, MissingOrBrokenListAnswersNothing) {
  // Has to come before the first write, while the folder holds no list.
  EXPECT_FALSE(Utils::readLocalFile());
  EXPECT_FALSE(QorUtils::checkCountries("IN"));
  // An object instead of a list, an unfinished list, a code that is a number, an entry that is no
  // object, and bytes that are not UTF-8. Each gives an empty answer, not an exception.
  for (std::string_view bad : {R"({"code": "IN"})", "[", R"([{"code": 7}])", R"(["IN"])", "\xff\xfe[]"}) {
    write(bad);
    EXPECT_FALSE(QorUtils::checkCountries("IN")) << bad;
  }
}

TEST_F(CountryList, ReadLocalFileStaysInsideTheResourcesFolder) {
  write("secret", "outside.json");
  qortest::TempDir inner;
  platform::Locations::setResourcesDirectory(inner.path());
  // The name climbs out of the inner folder and goes down again by the name of the folder that
  // holds the file. The extension is held to the same rule as the name: "json/" is refused.
  std::string up = "../" + dir_.path().filename().string() + "/outside";
  EXPECT_FALSE(QorUtils::readLocalFile(up, "json"));
  EXPECT_FALSE(QorUtils::readLocalFile("..", ""));
  EXPECT_FALSE(QorUtils::readLocalFile("", "json/"));
  platform::Locations::setResourcesDirectory(dir_.path());
  // Once its own folder is the resources folder, the same file is read, under a plain name.
  EXPECT_EQ(QorUtils::readLocalFile("outside", "json"), bytes("secret"));
}

TEST(CountryInfoJson, DecodesAbsentAndNullAndEncodesPresentFieldsOnly) {
  auto parsed = QorUtils::parse(bytes(R"([{"code":"IN"},{"name":"X","dial_code":null}])"));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0], (CountryInfo{std::nullopt, std::nullopt, "IN"}));
  // A null decodes to an empty field, and an empty field is left out when encoding, so null does
  // not survive the way there and back: {"name":"X","dial_code":null} becomes {"name":"X"}.
  EXPECT_EQ((*parsed)[1].toJsonString(), R"({"name":"X"})");
  CountryInfo full{"India", "+91", "IN"};
  EXPECT_EQ(CountryInfo::fromJsonString(full.toJsonString()), full);
  EXPECT_FALSE(QorUtils::parse(bytes("")));
  EXPECT_FALSE(CountryInfo::fromJsonString("[]"));
}

// A number without "+" is read in the given region: "98765 43210" with IN gains +91 and loses its
// space. For "(650) 253-0000" in us the brackets go too, but the hyphen stays, giving
// "+1650-253-0000". A number with "+" brings its own country, so it needs no region and is not
// changed by one. Text, a number that is too short, an unknown region or an absent number gives
// nothing.
TEST(PhoneNumbers, NormalisesForSyncWhateverTheCaseOfTheRegion) {
  struct Case {
    std::optional<std::string> number, region, expected;
  } cases[] = {
      {"98765 43210", "IN", "+919876543210"},
      {"98765 43210", "in", "+919876543210"},
      {"98765 43210", "In", "+919876543210"},
      {"+1 650-253-0000", "IN", "+1650-253-0000"},  // only spaces go; the region is ignored
      {"(650) 253-0000", "us", "+1650-253-0000"},
      {"hello", "IN", std::nullopt},
      {"", "IN", std::nullopt},
      {"12", "IN", std::nullopt},
      {"98765 43210", "XX", std::nullopt},
      {std::nullopt, "IN", std::nullopt},
      {"9876543210", std::nullopt, std::nullopt},  // no "+", no region: no country to parse in
      {"+91 98765 43210", std::nullopt, "+919876543210"},
      {"+1 650-253-0000", std::nullopt, "+1650-253-0000"},
      {"+91 12", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the input of the round when either of the two checks fails.
    SCOPED_TRACE(c.number.value_or("<absent>") + " / " + c.region.value_or("<absent>"));
    EXPECT_EQ(QorUtils::validateNumberForSync(c.number, c.region), c.expected);
    EXPECT_EQ(Utils::validateNumberForSync(c.number, c.region), c.expected);
  }
}

TEST(PhoneNumbers, CallingCodeOfARegion) {
  EXPECT_EQ(QorUtils::getCountryCodeForRegion("IN"), 91);
  EXPECT_EQ(QorUtils::getCountryCodeForRegion("in"), 91);
  EXPECT_EQ(QorUtils::getCountryCodeForRegion("US"), 1);
  // Unknown and empty regions give an empty optional, not a code of 0.
  EXPECT_FALSE(QorUtils::getCountryCodeForRegion("XX"));
  EXPECT_FALSE(QorUtils::getCountryCodeForRegion(""));
}

// Unlike the form for sync, this one keeps the spaces between the groups. It has no way to report
// failure: whatever is not a valid number comes back as it was given, without the "+" that was
// tried in front.
TEST(PhoneNumbers, FormatsForDisplay) {
  struct Case {
    std::string given, expected;
  } cases[] = {
      {"", ""},
      {"919876543210", "+91 98765 43210"},  // "+" added in front
      {"+919876543210", "+91 98765 43210"},
      {"16502530000", "+1 650-253-0000"},
      {"9876543210", "9876543210"},  // "+98 76543210" is no valid number: given back as it was
      {"not a number", "not a number"},
      {"++", "++"},
  };
  for (const auto& c : cases) EXPECT_EQ(QorUtils::getFormattedMobileNumber(c.given), c.expected) << c.given;
}

TEST(LengthValidators, AcceptExactLengthsAndThrowTheRightError) {
  using E = Utils::validationError::Case;
  using V = Utils::validationMobileandCountryCode;
  // A mobile number must have exactly 10 characters and a country code exactly 2, so "+91", with
  // three, is too long. Characters are counted as a reader sees them: the flag is 8 bytes and two
  // code points but one character, and so too short. An absent text is invalid, while an empty one
  // is too short.
  struct Case {
    bool mobile;
    std::optional<std::string> text;
    std::optional<E> error;
    const char* description;
  } cases[] = {
      {true, "9876543210", std::nullopt, ""},
      {true, "987654321", E::mobileNumberTooShort, "Your MobileNumber is too shory."},
      {true, "98765432101", E::mobileNumberTooLong, "Your MobileNumber too long"},
      {true, std::nullopt, E::invalidMobileNumber, "Invalid MobileNumber"},
      {true, "", E::mobileNumberTooShort, "Your MobileNumber is too shory."},
      {true, "\xe0\xa5\xa7\xe0\xa5\xa8\xe0\xa5\xa9\xe0\xa5\xaa\xe0\xa5\xab\xe0\xa5\xac\xe0\xa5\xad\xe0\xa5\xae\xe0\xa5\xaf\xe0\xa5\xa6",
       std::nullopt, ""},  // ten Devanagari digits: 30 bytes, 10 characters
      {false, "91", std::nullopt, ""},
      {false, "9", E::countryCodeTooShort, "Your CountryCode is too short."},
      {false, "+91", E::countryCodeTooLong, "Your CountryCode is too long."},
      {false, std::nullopt, E::invalidCountryCode, "Invalid CountryCode"},
      {false, "\xf0\x9f\x87\xae\xf0\x9f\x87\xb3", E::countryCodeTooShort, "Your CountryCode is too short."},  // one flag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    try {
      std::string out = c.mobile ? V::validateMobileNumber(c.text) : V::validateCountryCode(c.text);
      // Reached only when nothing was thrown, so the case must not expect an error; the accepted
      // text comes back unchanged.
      EXPECT_FALSE(c.error);
      EXPECT_EQ(out, c.text);
    } catch (const Utils::validationError& e) {
      // Stops here if no error was expected, because the next line reads the optional.
      ASSERT_TRUE(c.error);
      EXPECT_EQ(e.errorCase(), *c.error);
      EXPECT_EQ(e.description(), c.description);
      EXPECT_EQ(e.errorDescription(), c.description);
      EXPECT_STREQ(e.what(), c.description);
      EXPECT_FALSE(e.failureReason());
    }
  }
}

TEST(LengthValidators, ErrorsCompareAndHashByCase) {
  using E = Utils::validationError;
  // Two equal cases and one other leave two elements, which needs the hash to agree with the
  // comparison.
  std::unordered_set<E> set{E(E::Case::invalidCountryCode), E(E::Case::invalidCountryCode),
                            E(E::Case::countryCodeTooLong)};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(E(E::Case::mobileNumberTooLong), E(E::Case::mobileNumberTooLong));
  EXPECT_NE(E(E::Case::mobileNumberTooLong), E(E::Case::mobileNumberTooShort));
}
