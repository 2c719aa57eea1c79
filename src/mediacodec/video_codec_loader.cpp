/*
 * Finds and opens the video object once per process and hands out its codec. shared() tries the
 * paths from candidates() in order and keeps the result for later calls.
 */
#include "mediacodec/video_codec_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "codec/module_opening.h"
#include "platform/debug_print.h"

namespace quorvane::native {
namespace {

// The video object is installed next to this one; the bare name (the loader's search) comes last.
std::vector<std::string> candidates() {
  std::vector<std::string> out;
  Dl_info self{};
  // dladdr names the object holding this code; a bare name without a folder adds nothing here,
  // leaving only the search below.
  if (dladdr(reinterpret_cast<void*>(&VideoCodecLoader::shared), &self) != 0 && self.dli_fname && *self.dli_fname) {
    const std::filesystem::path folder = std::filesystem::path(self.dli_fname).parent_path();
    if (!folder.empty()) out.push_back((folder / kVideoCodecFileName).string());
  }
  out.emplace_back(kVideoCodecFileName);
  return out;
}

}  // namespace

const VideoCodec* VideoCodecLoader::shared() {
  static std::once_flag once;
  static const VideoCodec* codec = nullptr;
  // A failed opening is kept too: later calls return null without trying again or printing the
  // reasons twice.
  std::call_once(once, [] {
    const std::string reasons = openFirstCandidate(candidates(), [](const std::string& file) {
      std::string error;
      codec = ModuleOpening<VideoCodec>::open(file, kVideoCodecFactoryName, kVideoCodecAbiVersion, error);
      return error;
    });
    if (!codec) qorPrint("#media the video codec cannot be opened, video is unavailable: " + reasons);
  });
  return codec;
}

}  // namespace quorvane::native
