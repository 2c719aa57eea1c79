// Video frames and media durations, done by the media codec (codec/media_codec.h, on FFmpeg's
// libraries), opened on first use; when it cannot be opened there is no frame, no duration and
// no stream.
//
// Only local files are opened, and only with demuxers of self-contained media containers: a
// playlist or concatenation file that names other files or network addresses is refused, so a
// file received from someone else cannot make us read anything but itself.
#pragma once

#include <filesystem>
#include <optional>

#include "quorvane/qor_image.h"

namespace quorvane {

// The first picture of the file's main video stream, turned upright (and unmirrored) by the
// stream's display matrix, at its display aspect; no value when there is none.
std::optional<QorImage> firstVideoFrame(const std::filesystem::path& file);

// The picture shown at `seconds` into the main video stream, upright like firstVideoFrame; the
// last picture when the clip is shorter. No value when there is none.
std::optional<QorImage> videoFrameAt(const std::filesystem::path& file, double seconds);

// How many video streams the file holds (cover pictures excluded); 0 when it cannot be read.
int videoStreamCount(const std::filesystem::path& file);

// The file's duration in seconds; no value when it cannot be read.
std::optional<double> mediaDurationSeconds(const std::filesystem::path& file);

}  // namespace quorvane
