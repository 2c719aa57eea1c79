/*
 * Loads the country list from the resources folder, turns phone numbers into international form,
 * and checks the length of mobile numbers and country codes. A country lookup runs from
 * readLocalFile through parse to a search by code, and repeats the whole path on each call. Number
 * formatting goes through validInternational, which needs the phone-number library to load. The
 * file and number functions in Utils forward to those in QorUtils, while its validation functions
 * report failure by throwing validationError.
 */
#include "quorvane/qor_utils_phone.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/aes_cbc.h"
#include "platform/debug_print.h"
#include "core/file_encryption.h"
#include "core/safe_path.h"
#include "core/unicode_text.h"
#include "phone/phone_numbers_loader.h"
#include "platform/locations.h"

namespace quorvane {
namespace {

// The international form of a number that parses and is valid for its region; the region names
// the default country for numbers written without "+". No value as well when the phone-number
// object cannot be opened (PhoneNumbersLoader logs why).
std::optional<std::string> validInternational(const std::string& text, const std::string& region) {
  const PhoneNumbers* numbers = PhoneNumbersLoader::shared();
  if (!numbers) return std::nullopt;
  auto parsed = numbers->parse(text, region, PhoneNumbers::Check::valid);
  if (!parsed) return std::nullopt;
  return std::move(parsed->international);
}

std::optional<std::string> optionalText(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  // A missing key and a null both mean no value.
  if (it == obj.end() || it->is_null()) return std::nullopt;
  // Throwing the library's own exception type lets a wrong field type end up in the same catch as
  // a syntax error, in both fromJsonString and parse.
  if (!it->is_string()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not text", nullptr);
  return it->get<std::string>();
}

CountryInfo countryFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "entry is not an object", nullptr);
  return CountryInfo{optionalText(j, "name"), optionalText(j, "dial_code"), optionalText(j, "code")};
}

}  // namespace

std::string CountryInfo::toJsonString() const {
  nlohmann::json j = nlohmann::json::object();
  // Absent fields are left out rather than written as null; fromJsonString reads them back as
  // absent. Text that is not UTF-8 makes dump throw.
  if (name) j["name"] = *name;
  if (dial_code) j["dial_code"] = *dial_code;
  if (code) j["code"] = *code;
  return j.dump();
}

std::optional<CountryInfo> CountryInfo::fromJsonString(std::string_view json) {
  try {
    return countryFromJson(nlohmann::json::parse(json));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

namespace QorUtils {

std::optional<std::vector<std::uint8_t>> readLocalFile(std::string_view resource, std::string_view type) {
  std::string name(resource);
  name += '.';
  name += type;
  // The name must be one plain file name: no folder part may lead out of the resources folder.
  if (!files::isPlainFileName(name) || lastPathComponent(name) != name) return std::nullopt;
  auto path = safeJoin(platform::Locations::resourcesDirectory(), name);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Reaching the end of the file does not set bad, so this catches real read errors. Text that is
  // not UTF-8 is refused before it gets to the JSON parser.
  if (in.bad() || !isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::vector<CountryInfo>> parse(const std::vector<std::uint8_t>& jsonData) {
  try {
    auto j = nlohmann::json::parse(jsonData.begin(), jsonData.end());
    if (!j.is_array()) throw nlohmann::json::type_error::create(302, "not an array", nullptr);
    std::vector<CountryInfo> list;
    list.reserve(j.size());
    // One malformed entry throws and so discards the whole list; partial lists are not returned.
    for (const auto& entry : j) list.push_back(countryFromJson(entry));
    return list;
  } catch (const nlohmann::json::exception&) {
    qorPrint("decode error");
    return std::nullopt;
  }
}

std::optional<CountryInfo> checkCountries(std::string_view countryCode) {
  auto data = readLocalFile("countries", "json");
  if (!data) return std::nullopt;
  auto list = parse(*data);
  if (!list) return std::nullopt;
  // The comparison is exact, so "in" does not find "IN". Entries without a code are passed over,
  // and the first match wins.
  auto it = std::find_if(list->begin(), list->end(),
                         [&](const CountryInfo& c) { return c.code && *c.code == countryCode; });
  if (it == list->end()) return std::nullopt;
  return *it;
}

std::optional<std::string> validateNumberForSync(const std::optional<std::string>& number,
                                                 const std::optional<std::string>& getCountryCode) {
  if (!number) return std::nullopt;
  // Without a region only a number written with "+" and its country code parses.
  auto text = validInternational(*number, getCountryCode.value_or(""));
  if (!text) return std::nullopt;
  // Just spaces are removed: an international form of "+1 202-555-0123" becomes "+1202-555-0123".
  text->erase(std::remove(text->begin(), text->end(), ' '), text->end());
  return text;
}

std::optional<int> getCountryCodeForRegion(std::string_view region) {
  const PhoneNumbers* numbers = PhoneNumbersLoader::shared();
  if (!numbers) return std::nullopt;
  int code = numbers->countryCodeForRegion(std::string(region));
  // Zero is not a country code, so it is passed on as no value and callers need not test for it.
  if (code == 0) return std::nullopt;
  return code;
}

std::string getFormattedMobileNumber(std::string_view mobileNumber) {
  std::string given(mobileNumber);
  if (given.empty()) return given;
  // The plus makes the leading digits count as the country code, so "1202..." is read as country
  // 1. A plus anywhere in the text leaves it as it is.
  std::string withPlus = given.find('+') == std::string::npos ? "+" + given : given;
  auto out = validInternational(withPlus, "IN");
  // The caller's own text comes back, without the added plus, when the number is not valid or the
  // library is not available.
  if (!out) return given;
  return out->empty() ? withPlus : *out;
}

}  // namespace QorUtils

namespace Utils {

std::optional<std::vector<std::uint8_t>> readLocalFile() { return QorUtils::readLocalFile("countries", "json"); }

std::optional<std::vector<CountryInfo>> parse(const std::vector<std::uint8_t>& jsonData) {
  return QorUtils::parse(jsonData);
}

std::optional<CountryInfo> checkCountries(std::string_view countryCode) {
  return QorUtils::checkCountries(countryCode);
}

std::optional<std::string> validateNumberForSync(const std::optional<std::string>& number,
                                                 const std::optional<std::string>& getCountryCode) {
  return QorUtils::validateNumberForSync(number, getCountryCode);
}

namespace {
// Indexed by the numeric value of validationError::Case, so the texts must stay in the order of
// that enum, and a new case needs its text at the matching place.
const char* const kValidationTexts[] = {
    "Invalid MobileNumber",           "Invalid CountryCode",
    "Your MobileNumber too long",     "Your CountryCode is too long.",
    "Your MobileNumber is too shory.", "Your CountryCode is too short.",
};
}  // namespace

std::string validationError::description() const { return kValidationTexts[static_cast<int>(case_)]; }
// The pointer refers to static text, so it stays valid after the exception object is gone.
const char* validationError::what() const noexcept { return kValidationTexts[static_cast<int>(case_)]; }

std::string validationMobileandCountryCode::validateMobileNumber(const std::optional<std::string>& text) {
  if (!text) throw validationError(validationError::Case::invalidMobileNumber);
  // Counts characters rather than bytes. Exactly 10 pass: 9 is too short and 11 too long. The kind
  // of character is not looked at, so letters pass as well.
  std::size_t n = characterCount(*text);
  if (n >= 11) throw validationError(validationError::Case::mobileNumberTooLong);
  if (n < 10) throw validationError(validationError::Case::mobileNumberTooShort);
  return *text;
}

std::string validationMobileandCountryCode::validateCountryCode(const std::optional<std::string>& text) {
  if (!text) throw validationError(validationError::Case::invalidCountryCode);
  // Exactly 2 characters pass, and a leading plus counts as one of them: "91" is accepted, while
  // "+91" has 3 and is too long.
  std::size_t n = characterCount(*text);
  if (n >= 3) throw validationError(validationError::Case::countryCodeTooLong);
  if (n < 2) throw validationError(validationError::Case::countryCodeTooShort);
  return *text;
}

}  // namespace Utils
}  // namespace quorvane
