// The phone numbers of the shared object (phone/phone_numbers.h) on libphonenumber, and the
// object's one exported function, its factory.
#pragma once

#include "phone/phone_numbers.h"

namespace quorvane::native {

class NativePhoneNumbers final : public PhoneNumbers {
 public:
  std::optional<Parsed> parse(const std::string& text, const std::string& region, Check check) const override;
  int countryCodeForRegion(const std::string& region) const override;
};

}  // namespace quorvane::native

// The factory (kPhoneNumbersFactoryName): the process's phone numbers for interface version
// kPhoneNumbersAbiVersion, null for any other version. The only symbol the object exports.
extern "C" __attribute__((visibility("default"))) const quorvane::PhoneNumbers* quorvane_phone_numbers_v1(
    int abiVersion);
