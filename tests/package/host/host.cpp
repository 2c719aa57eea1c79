// A host that embeds the installed library: it names its device root, stores a setting and reads
// it back through the enciphered settings store. With a second argument "media" it also makes a
// picture and encodes it, which opens the installed media codec; with "phone" it formats a phone
// number, which opens the installed phone-number object; with "text" it asks for a range inside a
// character of a non-ASCII text, which opens the installed Unicode text object.
#include <quorvane/qor_utils_phone.h>
#include <quorvane/quorvane.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  quorvane::QorHost::setDeviceRoot(argv[1]);
  quorvane::QorDefaults::setBaseURL("https://api.example.com/");
  std::printf("%s\n", quorvane::QorDefaults::baseURL().c_str());
  if (quorvane::QorDefaults::baseURL() != "https://api.example.com/") return 1;
  if (argc == 3 && std::strcmp(argv[2], "media") == 0) {
    auto image = quorvane::QorImage::fromPixels(4, 3, 3, std::vector<std::uint8_t>(36, 128));
    auto jpeg = image ? image->jpegData(0.5) : std::nullopt;
    auto back = jpeg ? quorvane::QorImage::fromData(*jpeg) : std::nullopt;
    if (!back || back->width() != 4 || back->height() != 3) return 3;
    std::printf("media codec works\n");
  }
  if (argc == 3 && std::strcmp(argv[2], "phone") == 0) {
    if (quorvane::QorUtils::getFormattedMobileNumber("16502530000") != "+1 650-253-0000") return 4;
    std::printf("phone numbers work\n");
  }
  if (argc == 3 && std::strcmp(argv[2], "text") == 0) {
    // "e" + combining acute is one character: no range may end between the two.
    if (quorvane::rangeFromNSRange("e\u0301", {0, 1}) || !quorvane::rangeFromNSRange("e\u0301", {0, 2})) return 5;
    std::printf("unicode text works\n");
  }
  return 0;
}
