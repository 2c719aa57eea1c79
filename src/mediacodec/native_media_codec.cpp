/*
 * Puts libvips pictures and the separately opened video object behind the one MediaCodec
 * interface. Picture calls go to the free functions of this namespace and share the VipsPicture
 * type, so a picture made by one call can be handed to the next. Video calls first ask
 * VideoCodecLoader for the video object and give an empty or failed result when it is missing.
 * Callers get the single codec instance from the exported factory at the end.
 */
#include "mediacodec/native_media_codec.h"

#include <string_view>

#include "mediacodec/video_codec_loader.h"
#include "mediacodec/vips_picture.h"

namespace quorvane::native {
namespace {

// Every picture given to the codec was made by it (the library holds no other kind).
const VipsPicture& vipsOf(const CodecPicture& picture) { return static_cast<const VipsPicture&>(picture); }

}  // namespace

PicturePtr NativeMediaCodec::pictureFromData(std::vector<std::uint8_t> data) const {
  // The qualifier is needed: the plain name would find this method first and call it again without
  // end.
  return native::pictureFromData(std::move(data));
}

PicturePtr NativeMediaCodec::pictureFromFile(const std::filesystem::path& path) const {
  return native::pictureFromFile(path);
}

PicturePtr NativeMediaCodec::pictureFromPixels(int width, int height, int bands,
                                               std::vector<std::uint8_t> pixels) const {
  return native::pictureFromPixels(width, height, bands, std::move(pixels));
}

PicturePtr NativeMediaCodec::blankPicture(int width, int height) const { return native::blankPicture(width, height); }

PicturePtr NativeMediaCodec::resized(const CodecPicture& picture, int width, int height) const {
  return resizedPicture(vipsOf(picture), width, height);
}

std::optional<std::vector<std::uint8_t>> NativeMediaCodec::jpeg(const CodecPicture& picture, double quality) const {
  return encodeJpeg(vipsOf(picture).image, quality);
}

std::optional<std::vector<std::uint8_t>> NativeMediaCodec::png(const CodecPicture& picture) const {
  return encodePng(vipsOf(picture).image);
}

std::optional<std::vector<std::uint8_t>> NativeMediaCodec::rgbPixels(const CodecPicture& picture) const {
  return native::rgbPixels(vipsOf(picture).image);
}

std::optional<std::vector<std::uint8_t>> NativeMediaCodec::recodeAsJpeg(std::span<const std::uint8_t> data,
                                                                        double quality, std::int64_t maxPixels) const {
  return native::recodeAsJpeg(data, quality, maxPixels);
}

PicturePtr NativeMediaCodec::videoFrameAt(const std::filesystem::path& file, double seconds) const {
  const VideoCodec* video = VideoCodecLoader::shared();
  // libvips is made ready before decoding, since the frame could not become a picture without it.
  if (!video || !ensureVips()) return nullptr;
  auto frame = video->frameAt(file, seconds);
  if (!frame) return nullptr;
  // The frame arrives as three-band RGB with its rotation and mirroring given separately;
  // turnedPicture() applies them once the picture exists.
  auto picture = native::pictureFromPixels(frame->width, frame->height, 3, std::move(frame->rgb));
  return picture ? turnedPicture(picture, frame->degrees, frame->mirrored) : nullptr;
}

int NativeMediaCodec::videoStreamCount(const std::filesystem::path& file) const {
  const VideoCodec* video = VideoCodecLoader::shared();
  // A missing video object gives 0, so callers cannot tell it from a file without video streams.
  return video ? video->videoStreamCount(file) : 0;
}

std::optional<double> NativeMediaCodec::mediaDurationSeconds(const std::filesystem::path& file) const {
  const VideoCodec* video = VideoCodecLoader::shared();
  return video ? video->mediaDurationSeconds(file) : std::nullopt;
}

VideoExportResult NativeMediaCodec::exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                                                VideoExportPreset preset, const std::atomic<bool>* cancelled) const {
  const VideoCodec* video = VideoCodecLoader::shared();
  // Returned before either path is used, so no output is begun without a codec.
  if (!video) return {VideoExportStatus::failed, "the video codec cannot be opened", std::nullopt};
  return video->exportVideo(input, output, preset, cancelled);
}

}  // namespace quorvane::native

// Raising the version to 2 without renaming the factory stops the build here; the function below
// spells the name out and has to change with it.
static_assert(std::string_view(quorvane::kMediaCodecFactoryName) == "quorvane_media_codec_v1" &&
                  quorvane::kMediaCodecAbiVersion == 1,
              "the factory's name carries the interface version");

// The static codec is built on the first accepted call and shared by later ones, so callers must
// not delete it.
extern "C" quorvane::MediaCodec* quorvane_media_codec_v1(int abiVersion) {
  if (abiVersion != quorvane::kMediaCodecAbiVersion) return nullptr;
  static quorvane::native::NativeMediaCodec codec;
  return &codec;
}
