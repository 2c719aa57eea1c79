// Re-encoding a video file into an MPEG-4 file ready to send, done by the media codec
// (codec/media_codec.h, on FFmpeg's libraries), opened on first use.
//
// Presets (the library's own table; sizes are a box the picture is fitted into, its longer side
// against the box's longer side, keeping the aspect and never enlarging):
//
// | preset         | picture                         | video                      | audio        |
// |----------------|---------------------------------|----------------------------|--------------|
// | box1280x720    | fits 1280 × 720                 | H.264 (libx264), CRF 23    | AAC 128 kb/s |
// | box960x540     | fits 960 × 540                  | H.264, CRF 23              | AAC 128 kb/s |
// | box640x360     | fits 640 × 360                  | H.264, CRF 26              | AAC 96 kb/s  |
// | box320x180     | fits 320 × 180                  | H.264, CRF 30              | AAC 64 kb/s  |
// | highestQuality | keeps its size                  | H.264, CRF 18              | AAC 192 kb/s |
// | passthrough    | the packets copied unchanged    | (no re-encoding)           | (copied)     |
//
// Re-encoded pictures are yuv420p with libx264's "veryfast" preset (quality-based rate control);
// audio is AAC at the source's rate (48 kHz when AAC has no such rate), mono or stereo. Only the
// main video stream and the main audio stream are written; the video's display matrix (rotation)
// is kept, its pixels are not turned. The file is MPEG-4 with its index at the front ("fast
// start"), so a player can start before the whole file has arrived.
//
// The input is opened like every media file of the library (local, self-contained containers
// only; see codec/video_frame.h).
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "quorvane/media_enums.h"

namespace quorvane {

enum class VideoExportPreset { box1280x720, box960x540, box640x360, box320x180, highestQuality, passthrough };

// The preset of a MediaQuality: best box1280x720, high box960x540, medium box640x360, low
// box320x180, uncompressed passthrough.
VideoExportPreset exportPresetFor(MediaQuality quality);

enum class VideoExportStatus { completed, failed, cancelled };

struct VideoExportResult {
  VideoExportStatus status = VideoExportStatus::failed;
  std::string error;                                  // "" when completed
  std::optional<std::filesystem::path> outputPath;    // set when completed
};

// Writes `output` (owner-only; replaced when it exists) from `input` with the preset. Runs on the
// calling thread until the export ends. `cancelled`, when given, is checked between packets; a
// cancelled or failed export removes what it had written. Without the media codec it fails with
// the reason the codec could not be opened.
VideoExportResult exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                              VideoExportPreset preset, const std::atomic<bool>* cancelled = nullptr);

}  // namespace quorvane
