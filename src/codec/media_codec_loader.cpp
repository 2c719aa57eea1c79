#include "codec/media_codec_loader.h"

#include <cstdlib>
#include <type_traits>

#include "codec/module_opening.h"
#include "platform/module_location.h"

#ifndef QOR_MEDIA_CODEC_INSTALL_DIR
#define QOR_MEDIA_CODEC_INSTALL_DIR ""
#endif
#ifndef QOR_IMAGE_LIBRARY_PREFIX
#define QOR_IMAGE_LIBRARY_PREFIX "/usr"
#endif

namespace quorvane {
namespace {

// The image library, the first time it starts, looks for its installation prefix and writes it
// into the environment ("VIPSHOME") unless the environment has it already. It starts on whichever
// library thread makes the first picture, and a write to the environment there races every other
// thread's reads of it (a reader walks an array that the writer may free: a crash in getenv). So the
// variable is set while this library is loaded, before the host's threads run, to the prefix the
// image library was built with (what its own search finds); a value already there is kept.
[[gnu::constructor]] void presetImageLibraryPrefix() { ::setenv("VIPSHOME", QOR_IMAGE_LIBRARY_PREFIX, 0); }

static_assert(std::is_same_v<ModuleOpening<MediaCodec>::Factory, MediaCodecFactory>);

ModuleOpening<MediaCodec>& mediaCodecOpening() {
  static auto* s = new ModuleOpening<MediaCodec>();
  return *s;
}

}  // namespace

MediaCodecLoader::Opened MediaCodecLoader::open(const std::string& file, int abiVersion) {
  Opened opened;
  opened.codec = ModuleOpening<MediaCodec>::open(file, kMediaCodecFactoryName, abiVersion, opened.error);
  return opened;
}

std::vector<std::string> MediaCodecLoader::candidates() {
  return moduleCandidates(kMediaCodecFileName, platform::ModuleLocation::take(platform::LibraryModule::mediaCodec),
                          QOR_MEDIA_CODEC_INSTALL_DIR);
}

const MediaCodec* MediaCodecLoader::shared() {
  return mediaCodecOpening().once(candidates, kMediaCodecFactoryName, kMediaCodecAbiVersion, "#media",
                                  "the media codec cannot be opened, pictures and video are unavailable");
}

std::string MediaCodecLoader::failureReason() {
  shared();
  return mediaCodecOpening().reason();
}

}  // namespace quorvane
