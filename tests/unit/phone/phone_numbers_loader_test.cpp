// The phone-number object's loader (its search and the opening of one candidate are the media
// codec's, tested there): the built object working through its factory, a host start that maps
// none of libphonenumber's libraries until its first number, and a process whose object cannot be
// opened (every phone operation fails as for a number that does not parse, the reason is logged
// once, the path can no longer be changed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phone/phone_numbers_loader.h"
#include "quorvane/contact_sync_manager.h"
#include "quorvane/host.h"
#include "quorvane/qor_utils_phone.h"
#include "support/system_log_capture.h"
#include "support/test_support.h"

namespace {

using quorvane::PhoneNumbers;
using quorvane::PhoneNumbersLoader;

// The object the build made (its folder is on the test program's run path).
std::string builtObject() { return std::string(QOR_BINARY_DIR) + "/" + quorvane::kPhoneNumbersFileName; }

TEST(PhoneNumbersLoader, TheBuiltObjectParsesThroughItsFactory) {
  auto opened = PhoneNumbersLoader::open(builtObject());
  ASSERT_NE(opened.numbers, nullptr) << opened.error;
  // The same process-wide instance, the one shared() finds on the run path.
  EXPECT_EQ(PhoneNumbersLoader::shared(), opened.numbers);
  EXPECT_EQ(PhoneNumbersLoader::failureReason(), "");
  // Its factory refuses an interface version it was not built for (the object is then closed).
  auto other = PhoneNumbersLoader::open(builtObject(), quorvane::kPhoneNumbersAbiVersion + 1);
  EXPECT_EQ(other.numbers, nullptr);
  EXPECT_NE(other.error.find("does not offer interface version 2"), std::string::npos) << other.error;

  const PhoneNumbers& numbers = *opened.numbers;
  struct Case {
    std::string text, region;
    PhoneNumbers::Check check;
    std::optional<int> countryCode;
    std::string international;
  };
  const std::vector<Case> cases{
      {"020 7946 0958", "gb", PhoneNumbers::Check::valid, 44, "+44 20 7946 0958"},
      // The number's own calling code, not the region's.
      {"+44 20 7946 0958", "US", PhoneNumbers::Check::parses, 44, "+44 20 7946 0958"},
      // Parses, but no US number has area code 123.
      {"123 456 7890", "US", PhoneNumbers::Check::parses, 1, "+1 1234567890"},
      {"123 456 7890", "US", PhoneNumbers::Check::valid, std::nullopt, ""},
      {"hello", "US", PhoneNumbers::Check::parses, std::nullopt, ""},
      {"9876543210", "", PhoneNumbers::Check::parses, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.region);
    auto parsed = numbers.parse(c.text, c.region, c.check);
    ASSERT_EQ(parsed.has_value(), c.countryCode.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->countryCode, *c.countryCode);
    EXPECT_EQ(parsed->international, c.international);
  }
  EXPECT_EQ(numbers.countryCodeForRegion("in"), 91);
  EXPECT_EQ(numbers.countryCodeForRegion("XX"), 0);
}

// A host process, linked as a host links the library: neither the object nor libphonenumber's
// libraries are mapped after the start-up; the first number maps them and gets its answer.
TEST(PhoneNumbersLoader, AHostStartMapsNoPhoneLibraryUntilItsFirstNumber) {
  qortest::TempDir root;
  auto [status, out] = qortest::run({QOR_MODULE_START_PROBE, root.path().string(), "phone"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("start-up: -\n"), std::string::npos) << out;
  EXPECT_NE(out.find("first number: libquorvane_phone libphonenumber libprotobuf libabsl_\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("+1650-253-0000\n"), std::string::npos) << out;
}

// Everything below runs in a child process whose host names an object file that does not exist.
void withoutTheObject() {
  qortest::SystemLogCapture log;
  using qortest::failChild;
  const std::string missing = "/nonexistent/libquorvane_phone.so.1";
  if (!quorvane::QorHost::setPhoneNumbersPath(missing)) failChild("path refused before use");
  if (quorvane::QorHost::phoneNumbersPath() != missing) failChild("path not kept");

  using namespace quorvane;
  if (QorUtils::validateNumberForSync("+91 98765 43210", std::nullopt)) failChild("number validated");
  if (QorUtils::getCountryCodeForRegion("IN")) failChild("region known");
  if (QorUtils::getFormattedMobileNumber("919876543210") != "919876543210") failChild("number formatted");
  if (ContactSyncManager::normalizeContact("Bob", "us", "2025550142")) failChild("contact normalised");
  if (QorHost::setPhoneNumbersPath("/other/libquorvane_phone.so.1")) failChild("path changed after use");

  log.expectLoggedOnce("phone-number object cannot be opened", missing);
  std::exit(0);
}

TEST(PhoneNumbersLoader, WithoutTheObjectEveryNumberFailsAndTheReasonIsLoggedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(withoutTheObject(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
