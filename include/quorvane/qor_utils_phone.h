// Phone numbers and the host's country list.
//
// Numbers are parsed and formatted with the device's phone-number metadata. Region codes are
// two-letter ISO codes in any case ("in" and "IN" name the same region). A number counts as parsed
// only when it is a valid number of its region; everything that does not parse gives no result.
// The parsing is done by the library's phone-number object, opened the first time a number is
// handled (QorHost::setPhoneNumbersPath); when it cannot be opened, no number parses and no
// region is known, and the reason is logged once.
//
// The country list is the host's file "countries.json" in the resources folder
// (QorHost / platform resources directory): a JSON array of {"name", "dial_code", "code"}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// One entry of the country list. Each key may be missing or null (the field is then absent);
// encoding writes only the fields that are present.
struct CountryInfo {
  std::optional<std::string> name;
  std::optional<std::string> dial_code;
  std::optional<std::string> code;

  // {"name": ..., "dial_code": ..., "code": ...} with the present fields only.
  std::string toJsonString() const;
  // No value when the text is not a JSON object or a field is neither text nor null.
  static std::optional<CountryInfo> fromJsonString(std::string_view json);

  friend bool operator==(const CountryInfo&, const CountryInfo&) = default;
};

namespace QorUtils {

// The content of the host resource "<resource>.<type>" as UTF-8 bytes; no value when the file is
// missing, unreadable, not UTF-8 text, or the name is not a plain file name.
std::optional<std::vector<std::uint8_t>> readLocalFile(std::string_view resource, std::string_view type);

// The data decoded as a JSON array of CountryInfo; no value when it does not decode.
std::optional<std::vector<CountryInfo>> parse(const std::vector<std::uint8_t>& jsonData);

// The first entry of the country list whose "code" equals countryCode exactly (case-sensitive);
// no value when the list is missing, does not decode or has no such entry.
std::optional<CountryInfo> checkCountries(std::string_view countryCode);

// The number in international format without spaces ("+919876543210"), parsed with the region as
// default (the region's case does not matter). Without a region only a number written with "+"
// and its country code parses. No value when the number is absent or does not parse.
std::optional<std::string> validateNumberForSync(const std::optional<std::string>& number,
                                                 const std::optional<std::string>& getCountryCode);

// The country calling code of the region (91 for "IN"); no value for an unknown region.
std::optional<int> getCountryCodeForRegion(std::string_view region);

// The number for display: "" stays ""; a text without "+" gets one in front; parsed with the
// default region "IN" and given in international format ("+91 98765 43210"). A text that does
// not parse comes back as given.
std::string getFormattedMobileNumber(std::string_view mobileNumber);

}  // namespace QorUtils

// The older utility type: a namespace like QorUtils (its members are spread over the headers of
// their areas).
namespace Utils {

// The country list of the host: readLocalFile("countries", "json").
std::optional<std::vector<std::uint8_t>> readLocalFile();
std::optional<std::vector<CountryInfo>> parse(const std::vector<std::uint8_t>& jsonData);
std::optional<CountryInfo> checkCountries(std::string_view countryCode);
// The same as QorUtils::validateNumberForSync.
std::optional<std::string> validateNumberForSync(const std::optional<std::string>& number,
                                                 const std::optional<std::string>& getCountryCode);

// The failures of the two length validators. Equal when the cases are equal.
class validationError : public std::exception {
 public:
  enum class Case {
    invalidMobileNumber,
    invalidCountryCode,
    mobileNumberTooLong,
    countryCodeTooLong,
    mobileNumberTooShort,
    countryCodeTooShort,
  };

  explicit validationError(Case c) : case_(c) {}
  Case errorCase() const { return case_; }
  // "Invalid MobileNumber", "Your MobileNumber is too shory.", ...
  std::string description() const;
  std::optional<std::string> errorDescription() const { return description(); }
  std::optional<std::string> failureReason() const { return std::nullopt; }
  std::optional<std::string> recoverySuggestion() const { return std::nullopt; }
  std::optional<std::string> helpAnchor() const { return std::nullopt; }
  const char* what() const noexcept override;

  friend bool operator==(const validationError& a, const validationError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

// Length checks of the registration form, counting user-perceived characters.
struct validationMobileandCountryCode {
  // Exactly 10 characters; absent → invalidMobileNumber, 11+ → mobileNumberTooLong,
  // under 10 → mobileNumberTooShort.
  static std::string validateMobileNumber(const std::optional<std::string>& text);
  // Exactly 2 characters; absent → invalidCountryCode, 3+ → countryCodeTooLong,
  // under 2 → countryCodeTooShort.
  static std::string validateCountryCode(const std::optional<std::string>& text);
};

}  // namespace Utils
}  // namespace quorvane

template <>
struct std::hash<quorvane::Utils::validationError> {
  std::size_t operator()(const quorvane::Utils::validationError& e) const noexcept {
    return std::hash<int>()(static_cast<int>(e.errorCase()));
  }
};
