// Re-encoding a video file into an MPEG-4 file ready to send, on FFmpeg's libraries: the presets
// and behaviour codec/video_export.h documents.
#pragma once

#include <atomic>
#include <filesystem>

#include "codec/video_export.h"

namespace quorvane::native {

VideoExportResult exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                              VideoExportPreset preset, const std::atomic<bool>* cancelled);

}  // namespace quorvane::native
