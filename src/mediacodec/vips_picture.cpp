/*
 * Opens, builds, resizes, turns and encodes pictures through libvips. libvips images are mostly
 * lazy pipelines that read their source buffers only when pixels are needed, so each picture
 * carries shared ownership of the bytes behind it, and derived pictures pass that ownership on.
 * Functions that make or decode a picture start the library through ensureVips() first; the
 * encoders and turnedPicture take an image that already exists and rely on that. libvips errors
 * are caught inside each public function and come back as null or an empty optional.
 */
#include "mediacodec/vips_picture.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/debug_print.h"

namespace quorvane::native {
namespace {

using vips::VError;
using vips::VImage;

bool isGrey(VipsInterpretation i) { return i == VIPS_INTERPRETATION_B_W || i == VIPS_INTERPRETATION_GREY16; }

// Takes over the caller's reference to the blob: the bytes are copied out first, then the
// reference is dropped, so the blob must not be used afterwards.
std::vector<std::uint8_t> takeBlob(VipsBlob* blob) {
  std::size_t len = 0;
  const void* bytes = vips_blob_get(blob, &len);
  std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// A derived image keeps the buffers its pipeline may still read from, but no source to decode
// again (its pixels are no longer those of the source).
VipsPicturePtr derived(const VipsPicture& from, VImage image) {
  auto out = std::make_shared<VipsPicture>();
  out->pixels = from.pixels;
  out->image = std::move(image);
  // A picture that was itself derived has no `encoded`, only `keepAlive`, so a resize of a resize
  // still holds the first encoded buffer.
  out->keepAlive = from.encoded ? from.encoded : from.keepAlive;
  return out;
}

// The image as 8-bit sRGB with 1 or 3 bands, alpha laid on black: ready for JPEG.
VImage flattenForJpeg(const VImage& in) {
  VImage out = in;
  // Alpha goes first, while it is still known as alpha; flatten() without options lays the picture
  // on black.
  if (out.has_alpha()) out = out.flatten();
  out = out.colourspace(isGrey(out.interpretation()) && out.bands() == 1 ? VIPS_INTERPRETATION_B_W
                                                                          : VIPS_INTERPRETATION_sRGB);
  if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
  // Bands left over beyond the colour are cut off: 4 become the first 3, and 2 become the first 1,
  // because the JPEG path expects exactly 1 or 3.
  if (out.bands() != 1 && out.bands() != 3) out = out.extract_band(0, VImage::option()->set("n", out.bands() >= 3 ? 3 : 1));
  return out;
}

}  // namespace

// The outcome of the first call is kept for the life of the process: a failed start is not tried
// again, and later calls just return false.
bool ensureVips() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (vips_init("quorvane") != 0) {
      qorPrint("#media vips could not start");
      return;
    }
    // Must follow vips_init, since it marks operation classes that are registered during the
    // start.
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
    ready = true;
  });
  return ready;
}


std::optional<std::vector<std::uint8_t>> encodeJpeg(const VImage& in, double quality) {
  try {
    // Rounding rather than truncating matters: 0.29 * 100 is 28.999... in floating point and must
    // give 29. The clamp turns 0 into 1 and 1.5 into 100.
    int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    // No metadata is carried over: a preview must not tell where a photo was taken.
    VipsBlob* blob = flattenForJpeg(in).jpegsave_buffer(VImage::option()->set("Q", q)->set("strip", true));
    return takeBlob(blob);
  } catch (const VError& e) {
    qorPrint(std::string("#media jpeg encoding failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> encodePng(const VImage& in) {
  try {
    VImage out = in;
    // Extra bands pass through the colour conversion, so alpha survives here, unlike in
    // flattenForJpeg. A grey picture stays grey instead of growing to three bands.
    out = out.colourspace(isGrey(out.interpretation()) ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
    VipsBlob* blob = out.pngsave_buffer(VImage::option()->set("strip", true));
    return takeBlob(blob);
  } catch (const VError& e) {
    qorPrint(std::string("#media png encoding failed: ") + e.what());
    return std::nullopt;
  }
}

// Opens the data, checks its size, turns it upright if needed and hands it to encodeJpeg, which
// pulls the pixels through. Damage in the pixel data can therefore surface inside encodeJpeg,
// which reports it and returns no value.
std::optional<std::vector<std::uint8_t>> recodeAsJpeg(std::span<const std::uint8_t> data, double quality,
                                                      std::int64_t maxPixels) {
  if (!ensureVips() || data.empty()) return std::nullopt;
  try {
    auto load = [&](VipsAccess access) {
      return VImage::new_from_buffer(data.data(), data.size(), "",
                                     VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED)->set("access", access));
    };
    // Sequential access streams the picture through in strips, never whole in memory; a picture
    // that must be turned needs random access.
    VImage image = load(VIPS_ACCESS_SEQUENTIAL);
    // Only the header has been read at this point, so an oversized picture is refused before its
    // pixels are decoded. The product is taken in 64 bits: 65536 × 65536 would not fit in 32.
    if (std::int64_t(image.width()) * image.height() > maxPixels) {
      qorPrint("#media picture too large to re-encode");
      return std::nullopt;
    }
    // The field's presence is asked first because get_int throws when it is missing. Orientation 1
    // already means upright, so such a picture keeps the cheaper sequential load.
    if (image.get_typeof(VIPS_META_ORIENTATION) != 0 && image.get_int(VIPS_META_ORIENTATION) != 1)
      image = load(VIPS_ACCESS_RANDOM).autorot();
    return encodeJpeg(image, quality);
  } catch (const VError& e) {
    qorPrint(std::string("#media picture cannot be decoded: ") + e.what());
    return std::nullopt;
  }
}

VipsPicturePtr blankPicture(int width, int height) {
  if (!ensureVips() || width < 1 || height < 1) return nullptr;
  try {
    auto impl = std::make_shared<VipsPicture>();
    // Four bands of zeros are black with alpha 0, that is fully transparent. The copy only
    // relabels the bands as sRGB, so that the fourth is taken as alpha.
    impl->image = VImage::black(width, height, VImage::option()->set("bands", 4))
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return impl;
  } catch (const VError&) {
    return nullptr;
  }
}

// Picks the best source there is: the file, then the encoded bytes, then the finished image. The
// first two let the decoder shrink while loading, and thumbnail applies the EXIF orientation
// itself, so the result is upright like `image`. A file is opened again here, so it must still
// exist.
VipsPicturePtr resizedPicture(const VipsPicture& src, int width, int height) {
  if (!ensureVips() || width <= 0 || height <= 0) return nullptr;
  try {
    // Forcing the size gives up the aspect ratio: 400 × 300 asked for as 100 × 100 becomes exactly
    // that, without cropping.
    auto options = [&] { return VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE); };
    VImage out;
    if (src.file) {
      out = VImage::thumbnail(src.file->c_str(), width, options());
    } else if (src.encoded) {
      // With no free function the blob merely points at the bytes, and dropping it frees the
      // wrapper alone. The new image may still read them later, which is why derived() holds on to
      // `encoded`.
      VipsBlob* blob = vips_blob_new(nullptr, src.encoded->data(), src.encoded->size());
      try {
        out = VImage::thumbnail_buffer(blob, width, options());
      } catch (...) {
        vips_area_unref(VIPS_AREA(blob));
        throw;
      }
      vips_area_unref(VIPS_AREA(blob));
    } else {
      out = src.image.thumbnail_image(width, options());
    }
    return derived(src, out);
  } catch (const VError& e) {
    qorPrint(std::string("#media resize failed: ") + e.what());
    return nullptr;
  }
}

VipsPicturePtr pictureFromData(std::vector<std::uint8_t> data) {
  if (!ensureVips() || data.empty()) return nullptr;
  auto impl = std::make_shared<VipsPicture>();
  // The bytes move into shared storage before the image is opened, because libvips keeps pointing
  // at them without copying.
  impl->encoded = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  try {
    // Opening reads the header; pixels are decoded on demand. A picture returned here can still
    // fail later, when it is resized or encoded.
    impl->image = VImage::new_from_buffer(impl->encoded->data(), impl->encoded->size(), "").autorot();
    return impl;
  } catch (const VError&) {
    return nullptr;
  }
}

VipsPicturePtr pictureFromFile(const std::filesystem::path& path) {
  if (!ensureVips()) return nullptr;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  try {
    auto impl = std::make_shared<VipsPicture>();
    impl->file = path;
    impl->image = VImage::new_from_file(path.c_str()).autorot();
    return impl;
  } catch (const VError&) {
    return nullptr;
  }
}

VipsPicturePtr pictureFromPixels(int width, int height, int bands, std::vector<std::uint8_t> pixels) {
  if (!ensureVips() || width <= 0 || height <= 0 || bands < 1 || bands > 4) return nullptr;
  // The buffer must be tightly packed, without row padding: 4 × 2 pixels of 3 bands need exactly
  // 24 bytes.
  if (pixels.size() != std::size_t(width) * std::size_t(height) * std::size_t(bands)) return nullptr;
  auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(pixels));
  try {
    VImage image = VImage::new_from_memory(shared->data(), shared->size(), width, height, bands, VIPS_FORMAT_UCHAR);
    auto impl = std::make_shared<VipsPicture>();
    impl->pixels = shared;
    // Raw memory carries no colour meaning, so it is labelled here: 1 or 2 bands as grey (with
    // alpha), 3 or 4 as sRGB (with alpha).
    impl->image = image.copy(VImage::option()->set("interpretation", bands <= 2 ? VIPS_INTERPRETATION_B_W
                                                                                 : VIPS_INTERPRETATION_sRGB));
    return impl;
  } catch (const VError&) {
    return nullptr;
  }
}

std::optional<std::vector<std::uint8_t>> rgbPixels(const VImage& in) {
  try {
    VImage rgb = flattenForJpeg(in);
    // Grey leaves flattenForJpeg with one band and is widened here, so the result is always width
    // × height × 3 bytes; 100 × 50 gives 15000.
    if (rgb.bands() == 1) rgb = rgb.colourspace(VIPS_INTERPRETATION_sRGB);
    std::size_t size = 0;
    void* mem = rgb.write_to_memory(&size);
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + size);
    // The buffer comes from GLib's allocator and has to go back to it.
    g_free(mem);
    return out;
  } catch (const VError&) {
    return std::nullopt;
  }
}

// With nothing to do the same picture is returned, source included. Otherwise the result has no
// file or encoded bytes, so that a later resize starts from the turned pixels and not from the
// unturned source. Other angles than 90, 180 and 270 leave the picture unturned.
VipsPicturePtr turnedPicture(const VipsPicturePtr& picture, int degrees, bool mirrored) {
  if (degrees == 0 && !mirrored) return picture;
  try {
    VImage out = picture->image;
    if (mirrored) out = out.flip(VIPS_DIRECTION_HORIZONTAL);
    if (degrees == 90) out = out.rot(VIPS_ANGLE_D90);
    if (degrees == 180) out = out.rot(VIPS_ANGLE_D180);
    if (degrees == 270) out = out.rot(VIPS_ANGLE_D270);
    auto turned = std::make_shared<VipsPicture>();
    turned->pixels = picture->pixels;
    // Runs the pipeline now, so errors in the pixels show up here and not in a later use.
    turned->image = out.copy_memory();
    return turned;
  } catch (const VError& e) {
    qorPrint(std::string("#media rotating a frame failed: ") + e.what());
    return nullptr;
  }
}

}  // namespace quorvane::native
