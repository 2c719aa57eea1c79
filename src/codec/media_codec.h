// The media codec: pictures (decoding, resizing, encoding) and video (frames, durations, export).
// It lives in a shared object of the library, libquorvane_codec.so.<kMediaCodecAbiVersion>, built
// from src/mediacodec/ and opened on first use (MediaCodecLoader), so that a host that never
// handles media never loads the image and video libraries behind it. The video calls below go to
// its video object (codec/video_codec.h), which the codec opens on the first of them.
//
// The object exports one plain function, kMediaCodecFactoryName, of type MediaCodecFactory. It is
// called with the interface version the caller was built for and returns the process-wide codec
// (never freed), or null when the versions differ. Both sides are built from this header by the
// same build: a change of the interface below raises kMediaCodecAbiVersion (and with it the file
// name and the factory's name).
//
// Every call is safe from any thread. None throws: a failure is an empty value (a null picture,
// no value, 0), and the codec prints its reason with the library's debug print ("#media ...").
// Pictures passed back in must come from the same codec.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/codec_picture.h"
#include "codec/video_export.h"

namespace quorvane {

inline constexpr int kMediaCodecAbiVersion = 1;
inline constexpr const char* kMediaCodecFactoryName = "quorvane_media_codec_v1";
inline constexpr const char* kMediaCodecFileName = "libquorvane_codec.so.1";

using PicturePtr = std::shared_ptr<const CodecPicture>;

class MediaCodec {
 public:
  virtual ~MediaCodec() = default;

  // ---- pictures (the behaviour QorImage documents) ----
  virtual PicturePtr pictureFromData(std::vector<std::uint8_t> data) const = 0;
  virtual PicturePtr pictureFromFile(const std::filesystem::path& path) const = 0;
  virtual PicturePtr pictureFromPixels(int width, int height, int bands, std::vector<std::uint8_t> pixels) const = 0;
  // A transparent picture of width × height.
  virtual PicturePtr blankPicture(int width, int height) const = 0;
  // Exactly width × height, shrinking while decoding where the picture's source allows.
  virtual PicturePtr resized(const CodecPicture& picture, int width, int height) const = 0;
  // JPEG at quality 0...1, without metadata, transparent parts laid on black.
  virtual std::optional<std::vector<std::uint8_t>> jpeg(const CodecPicture& picture, double quality) const = 0;
  // PNG (8-bit sRGB, alpha kept), without metadata.
  virtual std::optional<std::vector<std::uint8_t>> png(const CodecPicture& picture) const = 0;
  // 8-bit sRGB, 3 bands, row by row.
  virtual std::optional<std::vector<std::uint8_t>> rgbPixels(const CodecPicture& picture) const = 0;
  // Strict decoding of encoded bytes (a damaged picture fails), upright, as JPEG at quality 0...1;
  // no value above `maxPixels`.
  virtual std::optional<std::vector<std::uint8_t>> recodeAsJpeg(std::span<const std::uint8_t> data, double quality,
                                                                std::int64_t maxPixels) const = 0;

  // ---- video (the behaviour codec/video_frame.h and codec/video_export.h document) ----
  virtual PicturePtr videoFrameAt(const std::filesystem::path& file, double seconds) const = 0;
  virtual int videoStreamCount(const std::filesystem::path& file) const = 0;
  virtual std::optional<double> mediaDurationSeconds(const std::filesystem::path& file) const = 0;
  virtual VideoExportResult exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                                        VideoExportPreset preset, const std::atomic<bool>* cancelled) const = 0;
};

extern "C" {
using MediaCodecFactory = MediaCodec* (*)(int abiVersion);
}

}  // namespace quorvane
