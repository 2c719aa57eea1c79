#include "phone/phone_numbers_loader.h"

#include <dlfcn.h>

#include <mutex>

#include "codec/module_candidates.h"
#include "platform/module_location.h"
#include "platform/system_log.h"

#ifndef QOR_PHONE_NUMBERS_INSTALL_DIR
#define QOR_PHONE_NUMBERS_INSTALL_DIR ""
#endif

namespace quorvane {
namespace {

struct PhoneNumbersOpening {
  std::once_flag once;
  const PhoneNumbers* numbers = nullptr;
  std::string reason;
};

PhoneNumbersOpening& phoneNumbersOpening() {
  static auto* s = new PhoneNumbersOpening();
  return *s;
}

}  // namespace

PhoneNumbersLoader::Opened PhoneNumbersLoader::open(const std::string& file, int abiVersion) {
  void* handle = nullptr;
  std::string error;
  auto factory =
      reinterpret_cast<PhoneNumbersFactory>(openModuleSymbol(file, kPhoneNumbersFactoryName, &handle, error));
  if (!factory) return {nullptr, error};
  const PhoneNumbers* numbers = factory(abiVersion);
  if (!numbers) {
    dlclose(handle);
    return {nullptr, file + ": does not offer interface version " + std::to_string(abiVersion)};
  }
  return {numbers, ""};
}

std::vector<std::string> PhoneNumbersLoader::candidates() {
  return moduleCandidates(kPhoneNumbersFileName,
                          platform::ModuleLocation::take(platform::LibraryModule::phoneNumbers),
                          QOR_PHONE_NUMBERS_INSTALL_DIR);
}

const PhoneNumbers* PhoneNumbersLoader::shared() {
  PhoneNumbersOpening& s = phoneNumbersOpening();
  std::call_once(s.once, [&s] {
    const std::string reasons = openFirstCandidate(candidates(), [&s](const std::string& file) {
      Opened opened = open(file);
      s.numbers = opened.numbers;
      return opened.numbers ? std::string() : opened.error;
    });
    if (s.numbers) return;
    s.reason = "the phone-number object cannot be opened, no phone number parses: " + reasons;
    platform::systemLog("#phone " + s.reason);
  });
  return s.numbers;
}

std::string PhoneNumbersLoader::failureReason() {
  // Written only inside the call_once of shared(); read after it, which the once flag orders.
  shared();
  return phoneNumbersOpening().reason;
}

}  // namespace quorvane
