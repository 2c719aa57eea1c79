// A decoded (or lazily decoded) picture held by the media codec. The library sees only its size;
// everything else is done by the codec that made it (src/codec/media_codec.h), which alone knows
// what is inside.
#pragma once

namespace quorvane {

class CodecPicture {
 public:
  virtual ~CodecPicture() = default;
  // The upright size in pixels.
  virtual int width() const = 0;
  virtual int height() const = 0;
};

}  // namespace quorvane
