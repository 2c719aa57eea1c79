// Phone numbers: parsing a number as written and its international form. They live in a shared
// object of the library, libquorvane_phone.so.<kPhoneNumbersAbiVersion>, built from
// src/phoneformat/ (the only part of the library that links libphonenumber, with protobuf and
// Abseil behind it) and opened on first use (PhoneNumbersLoader), so that a host start never maps
// those libraries.
//
// The object exports one plain function, kPhoneNumbersFactoryName, of type PhoneNumbersFactory. It
// is called with the interface version the caller was built for and returns the process-wide
// instance (never freed), or null when the versions differ. Both sides are built from this header
// by the same build: a change of the interface below raises kPhoneNumbersAbiVersion (and with it
// the file name and the factory's name).
//
// Every call is safe from any thread and none throws. Regions are two-letter ISO codes in any case
// ("in" and "IN" name the same region); an empty or unknown region lets only a number written with
// "+" and its calling code parse.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

inline constexpr int kPhoneNumbersAbiVersion = 1;
inline constexpr const char* kPhoneNumbersFactoryName = "quorvane_phone_numbers_v1";
inline constexpr const char* kPhoneNumbersFileName = "libquorvane_phone.so.1";

class PhoneNumbers {
 public:
  virtual ~PhoneNumbers() = default;

  // What a number must be to give a value: one that parses, or one that parses and is a valid
  // number of its region.
  enum class Check { parses, valid };

  struct Parsed {
    int countryCode = 0;        // the number's own calling code (44 for "+44 20 7946 0958")
    std::string international;  // "+44 20 7946 0958"; empty when the number has no such form
  };

  // `text` parsed with `region` as the country of a number written without "+"; no value when it
  // does not parse (or, with Check::valid, is not a valid number).
  virtual std::optional<Parsed> parse(const std::string& text, const std::string& region, Check check) const = 0;
  // The calling code of the region (91 for "IN"), 0 for an unknown region.
  virtual int countryCodeForRegion(const std::string& region) const = 0;
};

extern "C" {
using PhoneNumbersFactory = const PhoneNumbers* (*)(int abiVersion);
}

}  // namespace quorvane
