// The video half of the media codec: a second shared object of ours,
// libquorvane_video.so.<kVideoCodecAbiVersion>, built from src/mediavideo/, the only object that
// links FFmpeg's libraries. The media codec (codec/media_codec.h) opens it from its own folder the
// first time a video is handled (mediacodec/video_codec_loader.h), so that a process that only
// handles pictures never loads the video libraries (about 70 shared objects of their own).
//
// The object exports one plain function, kVideoCodecFactoryName, of type VideoCodecFactory,
// called with the interface version the caller was built for; it returns the process-wide codec
// (never freed), or null when the versions differ. Both objects are built from this header by the
// same build: a change of the interface below raises kVideoCodecAbiVersion (and with it the file
// name and the factory's name).
//
// Every call is safe from any thread. None throws: a failure is an empty value, and the object
// prints its reason with the library's debug print ("#media ...").
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "codec/video_export.h"

namespace quorvane {

inline constexpr int kVideoCodecAbiVersion = 1;
inline constexpr const char* kVideoCodecFactoryName = "quorvane_video_codec_v1";
inline constexpr const char* kVideoCodecFileName = "libquorvane_video.so.1";

// A decoded video picture as the stream stores it: 8-bit RGB, 3 bands, row by row, already at
// its display aspect; `degrees` (0, 90, 180, 270, clockwise) and `mirrored` are the stream's
// display transform, which the media codec applies (mirroring first).
struct DecodedVideoFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  int degrees = 0;
  bool mirrored = false;
};

class VideoCodec {
 public:
  virtual ~VideoCodec() = default;

  // The behaviour codec/video_frame.h and codec/video_export.h document (the frame not yet
  // turned upright).
  virtual std::optional<DecodedVideoFrame> frameAt(const std::filesystem::path& file, double seconds) const = 0;
  virtual int videoStreamCount(const std::filesystem::path& file) const = 0;
  virtual std::optional<double> mediaDurationSeconds(const std::filesystem::path& file) const = 0;
  virtual VideoExportResult exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                                        VideoExportPreset preset, const std::atomic<bool>* cancelled) const = 0;
};

extern "C" {
using VideoCodecFactory = VideoCodec* (*)(int abiVersion);
}

}  // namespace quorvane
