// The shared vocabularies of media preparation.
#pragma once

namespace quorvane {

// The kind of a media item to send (MediaData::mediaType). It has no raw value and no JSON form;
// cases are compared by identity only.
enum class MediaType { image, video, audio, document };

}  // namespace quorvane
