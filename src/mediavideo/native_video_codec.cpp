/*
 * Forwards each codec call to a free function of the FFmpeg side with its arguments unchanged, and
 * hands out the one codec object through the C factory.
 */
#include "mediavideo/native_video_codec.h"

#include <string_view>

#include "mediavideo/av_export.h"
#include "mediavideo/av_frames.h"

namespace quorvane::native {

std::optional<DecodedVideoFrame> NativeVideoCodec::frameAt(const std::filesystem::path& file, double seconds) const {
  return native::videoFrameAt(file, seconds);
}

int NativeVideoCodec::videoStreamCount(const std::filesystem::path& file) const {
  // The namespace is spelled out because the member hides the free function of that name;
  // unqualified, this would call itself without end.
  return native::videoStreamCount(file);
}

std::optional<double> NativeVideoCodec::mediaDurationSeconds(const std::filesystem::path& file) const {
  return native::mediaDurationSeconds(file);
}

VideoExportResult NativeVideoCodec::exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                                                VideoExportPreset preset, const std::atomic<bool>* cancelled) const {
  return native::exportVideo(input, output, preset, cancelled);
}

}  // namespace quorvane::native

static_assert(std::string_view(quorvane::kVideoCodecFactoryName) == "quorvane_video_codec_v1" &&
                  quorvane::kVideoCodecAbiVersion == 1,
              "the factory's name carries the interface version");

extern "C" quorvane::VideoCodec* quorvane_video_codec_v1(int abiVersion) {
  if (abiVersion != quorvane::kVideoCodecAbiVersion) return nullptr;
  // Built on the first call with a matching version; later ones get the same address. The process
  // owns it, so callers must not delete it.
  static quorvane::native::NativeVideoCodec codec;
  return &codec;
}
