// Bitrate: the video quality steps of the media-server connection, best first, and the local video
// format of each step (the size and rate the local source is adapted to). The media-server channel
// keeps the present step; until it is built, calls read it through callsideseams::currentBitRate.
#pragma once

#include <cstdint>

namespace quorvane {

enum class Bitrate { high1, high2, medium1, medium2, low1, low2, poor };

struct BitrateResolution {
  std::int32_t width;
  std::int32_t height;
  std::int32_t fps;
  friend bool operator==(const BitrateResolution&, const BitrateResolution&) = default;
};

// high 720×1280@24, medium 480×640@20, low 240×320@16, poor 160×240@14.
constexpr BitrateResolution resolutionOf(Bitrate step) {
  switch (step) {
    case Bitrate::high1:
    case Bitrate::high2: return {720, 1280, 24};
    case Bitrate::medium1:
    case Bitrate::medium2: return {480, 640, 20};
    case Bitrate::low1:
    case Bitrate::low2: return {240, 320, 16};
    case Bitrate::poor: return {160, 240, 14};
  }
  return {160, 240, 14};
}

}  // namespace quorvane
