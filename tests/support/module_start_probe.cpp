// A host process that reports which libraries of a shared object opened on first use it has
// mapped (/proc/self/maps): after the chat side's start-up, then after the first use. It links the
// library as a host does, and not the test programs' support library (which, in the sanitized
// builds, loads the library's shared objects at start).
//
//   qor_module_start_probe <device root> phone
//     "start-up: <names>", "first number: <names>" ("-" for none), then the number it formatted.
//   qor_module_start_probe <device root> text
//     "start-up: <names>", "ascii text: <names>" after the own JID's trimming and lower-casing and
//     other text helpers on ASCII texts, "first non-ascii text: <names>" after the same JID path
//     on a non-ASCII JID, then that JID and the character count of "e" + combining acute.
//   qor_module_start_probe <device root> calls
//     "start-up: <names>" of the call engine, GStreamer and its DTLS plugin, then
//     "prepared: <names>" once CallManager::prepareCallMedia() has loaded the DTLS plugin (the
//     engine's warm-up making the process's certificate), with no call made, or after 60 s.
//   qor_module_start_probe <device root> media
//     "start-up: <names>", "idle: <names>" after three seconds with nothing to draw (a process
//     that opened the codec in the background had it by then), "first picture: <names>" after a
//     2 x 2 picture is made, then "picture made" or "no picture".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/unicode_text.h"
#include "core/xmpp_identity.h"
#include "quorvane/call_manager.h"
#include "quorvane/chat_sdk.h"
#include "quorvane/host.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_helpers.h"
#include "quorvane/qor_image.h"
#include "quorvane/qor_utils_phone.h"

namespace {

std::string mappedLibraries(std::initializer_list<const char*> wanted) {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  std::string names;
  for (const char* name : wanted) {
    if (text.find(std::string("/") + name) == std::string::npos) continue;
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names.empty() ? "-" : names;
}

std::string phoneLibraries() {
  return mappedLibraries({"libquorvane_phone", "libphonenumber", "libprotobuf", "libabsl_"});
}

std::string textLibraries() { return mappedLibraries({"libquorvane_text", "libicuuc", "libicui18n", "libicudata"}); }

// The codec, its image library and what that brings that the rest of the library does not load.
std::string mediaLibraries() {
  return mappedLibraries({"libquorvane_codec", "libvips", "libicuuc", "libcurl-gnutls", "libgnutls"});
}

std::string callLibraries() { return mappedLibraries({"libquorvane_rtc", "libgstreamer-1.0", "libgstdtls"}); }

}  // namespace

// The calls mode leaves with _exit (below), which skips the static destructor that joins the call
// engine's warm-up thread: under ThreadSanitizer a warm-up that had already ended would be
// reported as a thread never joined, and the probe would exit 66. A host that returns from main
// joins it.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[2] : "";
  if (mode != "phone" && mode != "text" && mode != "media" && mode != "calls") {
    std::fprintf(stderr, "usage: %s <device root> phone|text|media|calls\n", argv[0]);
    return 2;
  }
  using namespace quorvane;
  QorHost::setDeviceRoot(argv[1]);
  ChatSDK::Builder()
      .setDomainBaseUrl("https://api.example.com/")
      .setAppGroupContainerID("group.com.example.probe")
      .buildAndInitialize();
  if (mode == "phone") {
    std::printf("start-up: %s\n", phoneLibraries().c_str());
    const auto number = QorUtils::validateNumberForSync("(650) 253-0000", "us");
    std::printf("first number: %s\n", phoneLibraries().c_str());
    std::printf("%s\n", number.value_or("(none)").c_str());
    return 0;
  }
  if (mode == "calls") {
    std::printf("start-up: %s\n", callLibraries().c_str());
    CallManager::prepareCallMedia();
    CallManager::prepareCallMedia();
    for (int i = 0; i < 600 && callLibraries().find("libgstdtls") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("prepared: %s\n", callLibraries().c_str());
    // GLib and GStreamer keep process-lifetime allocations that the sanitized builds' leak check
    // would report here, where the tests' suppressions are not linked: leave without it.
    std::fflush(stdout);
    _exit(0);
  }
  if (mode == "media") {
    std::printf("start-up: %s\n", mediaLibraries().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("idle: %s\n", mediaLibraries().c_str());
    const auto picture = QorImage::fromPixels(2, 2, 3, std::vector<std::uint8_t>(12, 7));
    std::printf("first picture: %s\n", mediaLibraries().c_str());
    std::printf("%s\n", picture ? "picture made" : "no picture");
    return 0;
  }
  std::printf("start-up: %s\n", textLibraries().c_str());
  QorDefaults::setMyJid(" \tAlice@Chat.Example\n");
  const std::string asciiJid = getMyXmppJid().bare;
  const bool asciiAnswers = asciiJid == "alice@chat.example" && caseFolded("Bob") == "bob" &&
                            characterCount("a\r\nb") == 3 && parseToInt("id 42") == 42 &&
                            rangeFromNSRange("hello", {1, 3}).has_value() && isBlank(" \t\n");
  std::printf("ascii text: %s%s\n", textLibraries().c_str(), asciiAnswers ? "" : " (wrong answers)");
  QorDefaults::setMyJid("\u00c9lodie@chat.example\u2028");
  const std::string jid = getMyXmppJid().bare;
  std::printf("first non-ascii text: %s\n", textLibraries().c_str());
  std::printf("%s %zu\n", jid.c_str(), characterCount("e\u0301"));
  return 0;
}
