/*
 * Makes, resizes and encodes pictures by checking the arguments here and leaving the pixel work to
 * the shared media codec. Functions that create a picture pass the codec's answer through imageOf,
 * which turns a null picture into no value. Those that need pixels of an existing image check its
 * claimed size first and use the codec without a null test.
 */
#include "codec/image_codec.h"

#include <string>

#include "codec/media_codec_loader.h"
#include "platform/debug_print.h"

namespace quorvane {

namespace {

// A picture is decoded only up to kMaxRecodePixels: a small file can claim a huge size, and its
// pixels would cost seconds of work and hundreds of megabytes.
bool withinDecodeLimit(const CodecPicture& picture) {
  // The product is taken in 64 bits, since 50000x50000 is 2,500,000,000 and would overflow a
  // 32-bit int. Exactly 200,000,000 pixels, such as 20000x10000, still passes.
  if (std::int64_t(picture.width()) * picture.height() <= kMaxRecodePixels) return true;
  qorPrint("#media picture of " + std::to_string(picture.width()) + "x" + std::to_string(picture.height()) +
           " not decoded: larger than the picture limit");
  return false;
}

}  // namespace

std::optional<QorImage> imageOf(std::shared_ptr<const CodecPicture> picture) {
  if (!picture) return std::nullopt;
  auto impl = std::make_shared<QorImage::Impl>();
  // The accessors dereference this pointer untested and rely on the null test above.
  impl->picture = std::move(picture);
  return QorImage(std::move(impl));
}

std::optional<std::vector<std::uint8_t>> encodePng(const QorImage& image) {
  // A QorImage exists only when the codec was opened.
  if (!withinDecodeLimit(*image.impl().picture)) return std::nullopt;
  return MediaCodecLoader::shared()->png(*image.impl().picture);
}

std::optional<std::vector<std::uint8_t>> recodeAsJpeg(std::span<const std::uint8_t> data, double quality) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  if (!codec || data.empty()) return std::nullopt;
  // Only encoded bytes are at hand here, with no picture to measure, so the limit is passed on for
  // the codec to apply.
  return codec->recodeAsJpeg(data, quality, kMaxRecodePixels);
}

std::optional<QorImage> blankImage(int width, int height) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  if (!codec || width < 1 || height < 1) return std::nullopt;
  return imageOf(codec->blankPicture(width, height));
}

std::optional<QorImage> resizedImage(const QorImage& image, int width, int height) {
  // The limit is on the source, so a 30000x10000 picture is refused even when a thumbnail is asked
  // for.
  if (width <= 0 || height <= 0 || !withinDecodeLimit(*image.impl().picture)) return std::nullopt;
  return imageOf(MediaCodecLoader::shared()->resized(*image.impl().picture, width, height));
}

std::optional<QorImage> QorImage::fromData(std::vector<std::uint8_t> data) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  if (!codec || data.empty()) return std::nullopt;
  return imageOf(codec->pictureFromData(std::move(data)));
}

std::optional<QorImage> QorImage::fromFile(const std::filesystem::path& path) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  if (!codec) return std::nullopt;
  return imageOf(codec->pictureFromFile(path));
}

std::optional<QorImage> QorImage::fromPixels(int width, int height, int bands, std::vector<std::uint8_t> pixels) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  if (!codec || width <= 0 || height <= 0 || bands < 1 || bands > 4) return std::nullopt;
  // The buffer must fit exactly: 640x480 with 3 bands takes 921,600 bytes. Each factor is cast
  // first, so the product is not formed in int.
  if (pixels.size() != std::size_t(width) * std::size_t(height) * std::size_t(bands)) return std::nullopt;
  return imageOf(codec->pictureFromPixels(width, height, bands, std::move(pixels)));
}

// Size reads skip the limit, so a picture too large to decode still reports its dimensions.
int QorImage::width() const { return impl_->picture->width(); }
int QorImage::height() const { return impl_->picture->height(); }

std::optional<std::vector<std::uint8_t>> QorImage::jpegData(double quality) const {
  if (!withinDecodeLimit(*impl_->picture)) return std::nullopt;
  return MediaCodecLoader::shared()->jpeg(*impl_->picture, quality);
}

std::optional<std::vector<std::uint8_t>> QorImage::rgbPixels() const {
  if (!withinDecodeLimit(*impl_->picture)) return std::nullopt;
  return MediaCodecLoader::shared()->rgbPixels(*impl_->picture);
}

}  // namespace quorvane
