// A host process that reports which phone-number libraries it has mapped (/proc/self/maps): after
// the chat side's start-up, then after its first phone number. It links the library as a host
// does, and not the test programs' support library (which, in the sanitized builds, loads the
// library's shared objects at start). Prints two lines, "start-up: <names>" and
// "first number: <names>" ("-" for none), then the number it formatted.
//
//   qor_phone_start_probe <device root>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "quorvane/chat_sdk.h"
#include "quorvane/host.h"
#include "quorvane/qor_utils_phone.h"

namespace {

std::string mappedPhoneLibraries() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  std::string names;
  for (const char* name : {"libquorvane_phone", "libphonenumber", "libprotobuf", "libabsl_"}) {
    if (text.find(std::string("/") + name) == std::string::npos) continue;
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names.empty() ? "-" : names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <device root>\n", argv[0]);
    return 2;
  }
  quorvane::QorHost::setDeviceRoot(argv[1]);
  quorvane::ChatSDK::Builder()
      .setDomainBaseUrl("https://api.example.com/")
      .setAppGroupContainerID("group.com.example.probe")
      .buildAndInitialize();
  std::printf("start-up: %s\n", mappedPhoneLibraries().c_str());
  const auto number = quorvane::QorUtils::validateNumberForSync("(650) 253-0000", "us");
  std::printf("first number: %s\n", mappedPhoneLibraries().c_str());
  std::printf("%s\n", number.value_or("(none)").c_str());
  return 0;
}
