// Image decoding, resizing and encoding on libvips, behind QorImage.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane/qor_image.h"

namespace quorvane {

// Starts libvips once per process (safe from any thread); false when it could not start.
// Loaders that are not meant for untrusted input are blocked, and the operation cache is off
// (it would answer for a file path whose content has changed).
bool ensureVips();

// Where the pixels of a QorImage come from. The source (file or encoded bytes) is kept so that a
// resize can shrink while decoding instead of decoding everything first.
struct QorImage::Impl {
  std::optional<std::filesystem::path> file;                // encoded file
  std::shared_ptr<const std::vector<std::uint8_t>> encoded;  // encoded bytes
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;   // raw pixels `image` reads from
  vips::VImage image;                                        // upright (EXIF orientation applied)
  std::shared_ptr<const std::vector<std::uint8_t>> keepAlive;  // bytes a derived image reads from
};

// The image as 8-bit sRGB with 1 or 3 bands, alpha laid on black: ready for JPEG.
vips::VImage flattenForJpeg(const vips::VImage& in);

// JPEG at quality 0...1; no value when the pixels cannot be produced.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const vips::VImage& in, double quality);

// PNG of the image (8-bit sRGB, alpha kept); no value when the pixels cannot be produced.
std::optional<std::vector<std::uint8_t>> encodePng(const QorImage& image);

// Pictures larger than this many pixels are refused where a whole picture is re-encoded (a small
// file can claim a huge size).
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
