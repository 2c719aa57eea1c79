// Video frames and media durations on FFmpeg's libraries (the behaviour codec/video_frame.h
// documents), opened like every media file (mediacodec/av_input.h).
#pragma once

#include <filesystem>
#include <optional>

#include "mediacodec/vips_picture.h"

namespace quorvane::native {

// The picture shown at `seconds` into the main video stream, upright; the last picture when the
// clip is shorter; null when there is none.
VipsPicturePtr videoFrameAt(const std::filesystem::path& file, double seconds);

// How many video streams the file holds (cover pictures excluded); 0 when it cannot be read.
int videoStreamCount(const std::filesystem::path& file);

// The file's duration in seconds; no value when it cannot be read.
std::optional<double> mediaDurationSeconds(const std::filesystem::path& file);

}  // namespace quorvane::native
