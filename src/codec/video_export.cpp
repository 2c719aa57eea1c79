/*
 * Maps a media quality to an export preset and hands exports to the shared media codec, blocking
 * the caller until it returns.
 */
#include "codec/video_export.h"

#include "codec/media_codec_loader.h"

namespace quorvane {

VideoExportPreset exportPresetFor(MediaQuality quality) {
  switch (quality) {
    case MediaQuality::best: return VideoExportPreset::box1280x720;
    case MediaQuality::high: return VideoExportPreset::box960x540;
    case MediaQuality::medium: return VideoExportPreset::box640x360;
    case MediaQuality::low: return VideoExportPreset::box320x180;
    case MediaQuality::uncompressed: return VideoExportPreset::passthrough;
  }
  // Reached only by a value outside the enumerators, which then gets the preset that does not
  // re-encode.
  return VideoExportPreset::passthrough;
}

VideoExportResult exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                              VideoExportPreset preset, const std::atomic<bool>* cancelled) {
  const MediaCodec* codec = MediaCodecLoader::shared();
  // failureReason() calls shared() again, which gives the first attempt's outcome and does not
  // retry.
  if (!codec) return {VideoExportStatus::failed, MediaCodecLoader::failureReason(), std::nullopt};
  return codec->exportVideo(input, output, preset, cancelled);
}

}  // namespace quorvane
