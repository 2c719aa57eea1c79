/*
 * Finds, opens and keeps the process's one phone-number object. shared() and failureReason() use
 * the same ModuleOpening, so the reason belongs to the attempt shared() made; open() tries a
 * single file without going through it.
 */
#include "phone/phone_numbers_loader.h"

#include <type_traits>

#include "codec/module_opening.h"
#include "platform/module_location.h"

#ifndef QOR_PHONE_NUMBERS_INSTALL_DIR
#define QOR_PHONE_NUMBERS_INSTALL_DIR ""
#endif

namespace quorvane {
namespace {

// Stops the build when the opener's factory type and the header's differ; calling through a
// mismatched function type would be undefined.
static_assert(std::is_same_v<ModuleOpening<const PhoneNumbers>::Factory, PhoneNumbersFactory>);

ModuleOpening<const PhoneNumbers>& phoneNumbersOpening() {
  static auto* s = new ModuleOpening<const PhoneNumbers>();
  return *s;
}

}  // namespace

PhoneNumbersLoader::Opened PhoneNumbersLoader::open(const std::string& file, int abiVersion) {
  Opened opened;
  opened.numbers = ModuleOpening<const PhoneNumbers>::open(file, kPhoneNumbersFactoryName, abiVersion, opened.error);
  return opened;
}

std::vector<std::string> PhoneNumbersLoader::candidates() {
  return moduleCandidates(kPhoneNumbersFileName,
                          platform::ModuleLocation::take(platform::LibraryModule::phoneNumbers),
                          QOR_PHONE_NUMBERS_INSTALL_DIR);
}

const PhoneNumbers* PhoneNumbersLoader::shared() {
  return phoneNumbersOpening().once(candidates, kPhoneNumbersFactoryName, kPhoneNumbersAbiVersion, "#phone",
                                    "the phone-number object cannot be opened, no phone number parses");
}

std::string PhoneNumbersLoader::failureReason() {
  // The attempt has to come first: before it there is no outcome to explain.
  shared();
  return phoneNumbersOpening().reason();
}

}  // namespace quorvane
