// Pictures on libvips: the media codec's CodecPicture and what it does with one.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/codec_picture.h"

namespace quorvane::native {

// Starts libvips once per process (safe from any thread); false when it could not start.
// Loaders that are not meant for untrusted input are blocked, and the operation cache is off
// (it would answer for a file path whose content has changed).
bool ensureVips();

// Where the pixels come from. The source (file or encoded bytes) is kept so that a resize can
// shrink while decoding instead of decoding everything first.
class VipsPicture final : public CodecPicture {
 public:
  int width() const override { return image.width(); }
  int height() const override { return image.height(); }

  std::optional<std::filesystem::path> file;                 // encoded file
  std::shared_ptr<const std::vector<std::uint8_t>> encoded;  // encoded bytes
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;   // raw pixels `image` reads from
  vips::VImage image;                                        // upright (EXIF orientation applied)
  std::shared_ptr<const std::vector<std::uint8_t>> keepAlive;  // bytes a derived image reads from
};

using VipsPicturePtr = std::shared_ptr<const VipsPicture>;

// Encoded data or a file, upright; null when it is not a picture.
VipsPicturePtr pictureFromData(std::vector<std::uint8_t> data);
VipsPicturePtr pictureFromFile(const std::filesystem::path& path);
// 8-bit interleaved pixels of 1 to 4 bands; null when the sizes do not match.
VipsPicturePtr pictureFromPixels(int width, int height, int bands, std::vector<std::uint8_t> pixels);
// A transparent picture; null below 1 pixel.
VipsPicturePtr blankPicture(int width, int height);
// Exactly width × height (shrinking while decoding where the source allows); null on failure.
VipsPicturePtr resizedPicture(const VipsPicture& picture, int width, int height);
// The picture turned clockwise by `degrees` (0, 90, 180, 270) after mirroring, in memory.
VipsPicturePtr turnedPicture(const VipsPicturePtr& picture, int degrees, bool mirrored);

// JPEG at quality 0...1 without metadata, transparent parts on black.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const vips::VImage& in, double quality);
// PNG, 8-bit sRGB, alpha kept, without metadata.
std::optional<std::vector<std::uint8_t>> encodePng(const vips::VImage& in);
// 8-bit sRGB, 3 bands, row by row.
std::optional<std::vector<std::uint8_t>> rgbPixels(const vips::VImage& in);
// Strict decoding, upright, as JPEG; no value above maxPixels.
std::optional<std::vector<std::uint8_t>> recodeAsJpeg(std::span<const std::uint8_t> data, double quality,
                                                      std::int64_t maxPixels);

}  // namespace quorvane::native
