// A host that embeds the installed library: it names its device root, stores a setting and reads
// it back through the enciphered settings store.
#include <quorvane/quorvane.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quorvane::QorHost::setDeviceRoot(argv[1]);
  quorvane::QorDefaults::setBaseURL("https://api.example.com/");
  std::printf("%s\n", quorvane::QorDefaults::baseURL().c_str());
  return quorvane::QorDefaults::baseURL() == "https://api.example.com/" ? 0 : 1;
}
