/*
 * Reads still frames, stream counts and durations from media files through the shared media codec,
 * giving an empty result or 0 when it cannot be opened.
 */
#include "codec/video_frame.h"

#include <cmath>

#include "codec/image_codec.h"
#include "codec/media_codec_loader.h"

namespace quorvane {

std::optional<QorImage> videoFrameAt(const std::filesystem::path& file, double seconds) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  // NaN and infinite times stop here; negative ones are passed on to the codec.
  if (!codec || !std::isfinite(seconds)) return std::nullopt;
  return imageOf(codec->videoFrameAt(file, seconds));
}

std::optional<QorImage> firstVideoFrame(const std::filesystem::path& file) { return videoFrameAt(file, 0); }

int videoStreamCount(const std::filesystem::path& file) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  // A 0 can mean a missing codec as well as a failed read.
  return codec ? codec->videoStreamCount(file) : 0;
}

std::optional<double> mediaDurationSeconds(const std::filesystem::path& file) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  if (!codec) return std::nullopt;
  return codec->mediaDurationSeconds(file);
}

}  // namespace quorvane
