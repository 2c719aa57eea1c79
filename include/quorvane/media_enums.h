// The shared vocabularies of media preparation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvane/raw_value.h"

namespace quorvane {

// The kind of a media item to send (MediaData::mediaType). It has no raw value and no JSON form;
// cases are compared by identity only.
enum class MediaType { image, video, audio, document };

// How strongly MediaUtils compresses an image or a video before it is sent. No raw value.
enum class MediaQuality { best, high, medium, low, uncompressed };

// Progress of preparing a video of the photo library (MediaUtils::processVideo). Raw values
// "processing", "success", "failed"; the description is the raw value.
enum class MediaStatus { processing, success, failed };

std::string toRaw(MediaStatus value);
template <>
std::optional<MediaStatus> fromRaw<MediaStatus>(std::string_view raw);
inline std::string description(MediaStatus value) { return toRaw(value); }

}  // namespace quorvane
