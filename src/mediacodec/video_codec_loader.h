// Opening the video half of the media codec (codec/video_codec.h) the first time a video is
// handled: libquorvane_video.so.1 from this object's own folder, else where the dynamic loader
// finds it. Pictures alone never load it, nor the video libraries it links.
#pragma once

#include "codec/video_codec.h"

namespace quorvane::native {

class VideoCodecLoader {
 public:
  // The process's video codec, opened once (thread-safe); null when it cannot be opened, the
  // reason printed once ("#media ...").
  static const VideoCodec* shared();
};

}  // namespace quorvane::native
