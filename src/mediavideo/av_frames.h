// Video frames and media durations on FFmpeg's libraries (the behaviour codec/video_frame.h
// documents), opened like every media file (mediavideo/av_input.h).
#pragma once

#include <filesystem>
#include <optional>

#include "codec/video_codec.h"

namespace quorvane::native {

// The picture shown at `seconds` into the main video stream, with the stream's display transform
// (not applied); the last picture when the clip is shorter; no value when there is none.
std::optional<DecodedVideoFrame> videoFrameAt(const std::filesystem::path& file, double seconds);

// How many video streams the file holds (cover pictures excluded); 0 when it cannot be read.
int videoStreamCount(const std::filesystem::path& file);

// The file's duration in seconds; no value when it cannot be read.
std::optional<double> mediaDurationSeconds(const std::filesystem::path& file);

}  // namespace quorvane::native
