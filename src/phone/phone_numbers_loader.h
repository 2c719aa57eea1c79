// Opens the phone-number object (phone/phone_numbers.h) on first use: the shared object is looked
// for where QorHost::setPhoneNumbersPath documents (as the media codec is, codec/module_candidates.h),
// opened with dlopen, and asked for its instance through its factory. It is never closed once it
// has given one.
#pragma once

#include <string>
#include <vector>

#include "phone/phone_numbers.h"

namespace quorvane {

class PhoneNumbersLoader {
 public:
  // The phone numbers, opened on the first call (once per process, safe from any thread); null
  // when the object could not be opened. The reason goes once to the system log (QorLog's sink)
  // and is kept in failureReason().
  static const PhoneNumbers* shared();
  // Why shared() gives null; "" when it gives the phone numbers. Opens the object when not tried
  // yet.
  static std::string failureReason();

  struct Opened {
    const PhoneNumbers* numbers = nullptr;
    std::string error;  // why numbers is null
  };
  // Opens one candidate (a path, or a bare file name that the dynamic loader looks up) and asks
  // its factory for `abiVersion`. An object that gives nothing is closed again.
  static Opened open(const std::string& file, int abiVersion = kPhoneNumbersAbiVersion);
  // The candidates shared() tries, in order (codec/module_candidates.h).
  static std::vector<std::string> candidates();
};

}  // namespace quorvane
