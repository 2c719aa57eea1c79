#include "codec/media_codec_loader.h"

#include <dlfcn.h>

#include <mutex>

#include "codec/module_candidates.h"
#include "platform/module_location.h"
#include "platform/system_log.h"

#ifndef QOR_MEDIA_CODEC_INSTALL_DIR
#define QOR_MEDIA_CODEC_INSTALL_DIR ""
#endif

namespace quorvane {
namespace {

struct LoadState {
  std::once_flag once;
  const MediaCodec* codec = nullptr;
  std::string reason;
};

LoadState& loadState() {
  static auto* s = new LoadState();
  return *s;
}

}  // namespace

MediaCodecLoader::Opened MediaCodecLoader::open(const std::string& file, int abiVersion) {
  void* handle = nullptr;
  std::string error;
  auto factory = reinterpret_cast<MediaCodecFactory>(openModuleSymbol(file, kMediaCodecFactoryName, &handle, error));
  if (!factory) return {nullptr, error};
  const MediaCodec* codec = factory(abiVersion);
  if (!codec) {
    dlclose(handle);
    return {nullptr, file + ": does not offer interface version " + std::to_string(abiVersion)};
  }
  return {codec, ""};
}

std::vector<std::string> MediaCodecLoader::candidates() {
  return moduleCandidates(kMediaCodecFileName, platform::ModuleLocation::take(platform::LibraryModule::mediaCodec),
                          QOR_MEDIA_CODEC_INSTALL_DIR);
}

const MediaCodec* MediaCodecLoader::shared() {
  LoadState& s = loadState();
  std::call_once(s.once, [&s] {
    const std::string reasons = openFirstCandidate(candidates(), [&s](const std::string& file) {
      Opened opened = open(file);
      s.codec = opened.codec;
      return opened.codec ? std::string() : opened.error;
    });
    if (s.codec) return;
    s.reason = "the media codec cannot be opened, pictures and video are unavailable: " + reasons;
    platform::systemLog("#media " + s.reason);
  });
  return s.codec;
}

std::string MediaCodecLoader::failureReason() {
  // Written only inside the call_once of shared(); read after it, which the once flag orders.
  shared();
  return loadState().reason;
}

}  // namespace quorvane
