// The media codec of the shared object (codec/media_codec.h): pictures on libvips, video through
// the video object (codec/video_codec.h, opened on the first video), and the object's one
// exported function, its factory.
#pragma once

#include "codec/media_codec.h"

namespace quorvane::native {

class NativeMediaCodec final : public MediaCodec {
 public:
  PicturePtr pictureFromData(std::vector<std::uint8_t> data) const override;
  PicturePtr pictureFromFile(const std::filesystem::path& path) const override;
  PicturePtr pictureFromPixels(int width, int height, int bands, std::vector<std::uint8_t> pixels) const override;
  PicturePtr blankPicture(int width, int height) const override;
  PicturePtr resized(const CodecPicture& picture, int width, int height) const override;
  std::optional<std::vector<std::uint8_t>> jpeg(const CodecPicture& picture, double quality) const override;
  std::optional<std::vector<std::uint8_t>> png(const CodecPicture& picture) const override;
  std::optional<std::vector<std::uint8_t>> rgbPixels(const CodecPicture& picture) const override;
  std::optional<std::vector<std::uint8_t>> recodeAsJpeg(std::span<const std::uint8_t> data, double quality,
                                                        std::int64_t maxPixels) const override;

  PicturePtr videoFrameAt(const std::filesystem::path& file, double seconds) const override;
  int videoStreamCount(const std::filesystem::path& file) const override;
  std::optional<double> mediaDurationSeconds(const std::filesystem::path& file) const override;
  VideoExportResult exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                                VideoExportPreset preset, const std::atomic<bool>* cancelled) const override;
};

}  // namespace quorvane::native

// The factory (kMediaCodecFactoryName): the process's codec for interface version
// kMediaCodecAbiVersion, null for any other version. The only symbol the object exports.
extern "C" __attribute__((visibility("default"))) quorvane::MediaCodec* quorvane_media_codec_v1(int abiVersion);
