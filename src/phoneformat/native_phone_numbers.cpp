/*
 * Answers phone-number questions through libphonenumber's singleton and exports the factory that
 * hands out the one instance. Both methods bring the region to upper case before they ask the
 * library. The instance has no fields, so threads calling it share nothing through it.
 */
#include "phoneformat/native_phone_numbers.h"

#include <phonenumbers/phonenumberutil.h>

#include <string_view>

namespace quorvane::native {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// libphonenumber knows regions by their upper-case codes only.
std::string upperAscii(std::string text) {
  // Plain ASCII arithmetic, so the locale has no say as it would with toupper: "in" becomes "IN",
  // other bytes stay.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

std::optional<PhoneNumbers::Parsed> NativePhoneNumbers::parse(const std::string& text, const std::string& region,
                                                              Check check) const {
  const PhoneNumberUtil* util = PhoneNumberUtil::GetInstance();
  PhoneNumber number;
  // For example "020 7946 0958" with region "gb" parses as GB and ends as country code 44 and "+44
  // 20 7946 0958".
  if (util->Parse(text, upperAscii(region), &number) != PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
  if (check == Check::valid && !util->IsValidNumber(number)) return std::nullopt;
  Parsed parsed;
  parsed.countryCode = number.country_code();
  util->Format(number, PhoneNumberUtil::INTERNATIONAL, &parsed.international);
  return parsed;
}

int NativePhoneNumbers::countryCodeForRegion(const std::string& region) const {
  return PhoneNumberUtil::GetInstance()->GetCountryCodeForRegion(upperAscii(region));
}

}  // namespace quorvane::native

// Ties the function name below to the header's constants: raising the version without renaming the
// function fails the build, not the lookup at run time.
static_assert(std::string_view(quorvane::kPhoneNumbersFactoryName) == "quorvane_phone_numbers_v1" &&
                  quorvane::kPhoneNumbersAbiVersion == 1,
              "the factory's name carries the interface version");

extern "C" const quorvane::PhoneNumbers* quorvane_phone_numbers_v1(int abiVersion) {
  if (abiVersion != quorvane::kPhoneNumbersAbiVersion) return nullptr;
  // Never destroyed: a queue may still parse a number while the process exits.
  static const auto* numbers = new quorvane::native::NativePhoneNumbers();
  return numbers;
}
