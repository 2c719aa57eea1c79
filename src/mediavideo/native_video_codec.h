// The video codec of the shared object libquorvane_video.so.1 (codec/video_codec.h) on FFmpeg's
// libraries, and the object's one exported function, its factory.
#pragma once

#include "codec/video_codec.h"

namespace quorvane::native {

class NativeVideoCodec final : public VideoCodec {
 public:
  std::optional<DecodedVideoFrame> frameAt(const std::filesystem::path& file, double seconds) const override;
  int videoStreamCount(const std::filesystem::path& file) const override;
  std::optional<double> mediaDurationSeconds(const std::filesystem::path& file) const override;
  VideoExportResult exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                                VideoExportPreset preset, const std::atomic<bool>* cancelled) const override;
};

}  // namespace quorvane::native

// The factory (kVideoCodecFactoryName): the process's video codec for interface version
// kVideoCodecAbiVersion, null for any other version. The only symbol the object exports.
extern "C" __attribute__((visibility("default"))) quorvane::VideoCodec* quorvane_video_codec_v1(int abiVersion);
