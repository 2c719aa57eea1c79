// QorImage: a picture the library hands to the host or takes from it (thumbnails, previews,
// album entries). Immutable and cheap to copy; pixels are decoded only when needed, so an image
// opened from a large file costs little until it is drawn or encoded. A picture larger than 200
// megapixels is never decoded: its encodings and pixels give no value (its size still reads).
// Code: src/codec/image_codec.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {

// A width and a height in pixels (fractional values allowed, as the platform's sizes).
struct QorSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const QorSize&, const QorSize&) = default;
};

class QorImage {
 public:
  // The image in encoded data (JPEG, PNG, WebP, GIF, TIFF, HEIF where supported); no value when
  // the data are not an image. EXIF orientation is applied: the size is the upright size.
  static std::optional<QorImage> fromData(std::vector<std::uint8_t> data);
  // The same for a file.
  static std::optional<QorImage> fromFile(const std::filesystem::path& path);
  // 8-bit interleaved pixels, row by row: 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA) bands;
  // no value when the sizes do not match.
  static std::optional<QorImage> fromPixels(int width, int height, int bands, std::vector<std::uint8_t> pixels);

  int width() const;
  int height() const;
  QorSize size() const { return {double(width()), double(height())}; }

  // JPEG encoding at quality 0...1 (the platform's scale; 0.5 is a medium quality); transparent
  // parts are laid on black. No value when the pixels cannot be decoded.
  std::optional<std::vector<std::uint8_t>> jpegData(double quality) const;
  // The pixels as 8-bit sRGB, 3 bands, row by row; no value when they cannot be decoded.
  std::optional<std::vector<std::uint8_t>> rgbPixels() const;

  struct Impl;
  explicit QorImage(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quorvane
