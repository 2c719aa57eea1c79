// Pictures behind QorImage, done by the media codec (codec/media_codec.h), which is opened the
// first time a picture is made. When it cannot be opened every function here gives no value (and
// a QorImage is never made, so its accessors always have a codec behind them).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/codec_picture.h"
#include "quorvane/qor_image.h"

namespace quorvane {

// A QorImage is the codec's picture: its source (file or encoded bytes) is kept inside it, so
// that a resize can shrink while decoding instead of decoding everything first.
struct QorImage::Impl {
  std::shared_ptr<const CodecPicture> picture;  // never null
};

// The image of a codec picture; no value for null.
std::optional<QorImage> imageOf(std::shared_ptr<const CodecPicture> picture);

// PNG of the image (8-bit sRGB, alpha kept); no value when the pixels cannot be produced.
std::optional<std::vector<std::uint8_t>> encodePng(const QorImage& image);

// Pictures larger than this many pixels are never decoded (a small file can claim a huge size):
// re-encoding, PNG and JPEG encoding, resizing and pixel reads of such a picture give no value.
inline constexpr std::int64_t kMaxRecodePixels = 200'000'000;

// Decodes encoded bytes strictly (a truncated or damaged picture fails), upright, and encodes
// them as JPEG at quality 0...1 without metadata. No value on any failure or above
// kMaxRecodePixels.
std::optional<std::vector<std::uint8_t>> recodeAsJpeg(std::span<const std::uint8_t> data, double quality);

// A transparent image of width × height (no pixel memory until drawn); no value for a size below
// 1 pixel.
std::optional<QorImage> blankImage(int width, int height);

// An image of exactly width × height made from the image (shrinking while decoding where the
// source allows); no value on failure.
std::optional<QorImage> resizedImage(const QorImage& image, int width, int height);

}  // namespace quorvane
