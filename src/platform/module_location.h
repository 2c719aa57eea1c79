// Where the host said one of the library's shared objects is (QorHost::setMediaCodecPath,
// QorHost::setRtcEnginePath, QorHost::setPhoneNumbersPath, QorHost::setUnicodeLibraryPath). The object's loader takes the value
// once, when it first opens the object; a later change is refused.
#pragma once

#include <filesystem>

namespace quorvane::platform {

// The library's shared objects opened on first use.
enum class LibraryModule { mediaCodec, rtcEngine, phoneNumbers, unicodeLibrary };

class ModuleLocation {
 public:
  // Sets the file (made absolute, so a bare name is never looked up elsewhere); an empty path
  // goes back to the default search. False once the loader has taken the value.
  static bool set(LibraryModule module, const std::filesystem::path& file);
  // The file set, empty when none.
  static std::filesystem::path get(LibraryModule module);
  // The file set (empty when none); from now on set() refuses.
  static std::filesystem::path take(LibraryModule module);
};

}  // namespace quorvane::platform
