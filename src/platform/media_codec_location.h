// Where the host said the media codec's shared object is (QorHost::setMediaCodecPath). The codec
// loader takes the value once, when it first opens the codec; a later change is refused.
#pragma once

#include <filesystem>

namespace quorvane::platform {

class MediaCodecLocation {
 public:
  // Sets the file (made absolute, so a bare name is never looked up elsewhere); an empty path
  // goes back to the default search. False once the loader has taken the value.
  static bool set(const std::filesystem::path& file);
  // The file set, empty when none.
  static std::filesystem::path get();
  // The file set (empty when none); from now on set() refuses.
  static std::filesystem::path take();
};

}  // namespace quorvane::platform
