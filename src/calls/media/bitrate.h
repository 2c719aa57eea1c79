// Bitrate: the video quality steps of the media-server connection, best first. Each step's raw
// value is a Resolution (height, width, bitrate in bits per second, frames per second, place 1 to
// 7); the local video format of a step is its size and rate. The media-server channel keeps the
// present step (WebSocketChannel::currentBitRate) and moves it one step at a time on slow links.
//
// low2 sends 64000 bits per second (as poor does), so that a step down never raises the bitrate.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvane {

enum class Bitrate { high1, high2, medium1, medium2, low1, low2, poor };

struct Resolution {
  std::int32_t height;
  std::int32_t width;
  std::int32_t bitrate;
  std::int32_t fps;
  std::int32_t order;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

constexpr Resolution rawValue(Bitrate step) {
  switch (step) {
    case Bitrate::high1: return {1280, 720, 512000, 24, 1};
    case Bitrate::high2: return {1280, 720, 256000, 24, 2};
    case Bitrate::medium1: return {640, 480, 256000, 20, 3};
    case Bitrate::medium2: return {640, 480, 128000, 20, 4};
    case Bitrate::low1: return {320, 240, 128000, 16, 5};
    case Bitrate::low2: return {320, 240, 64000, 16, 6};
    case Bitrate::poor: return {240, 160, 64000, 14, 7};
  }
  return {240, 160, 64000, 14, 7};
}

// The step whose raw value equals `r` in all five fields; none for any other.
constexpr std::optional<Bitrate> bitrateFrom(const Resolution& r) {
  for (Bitrate b : {Bitrate::high1, Bitrate::high2, Bitrate::medium1, Bitrate::medium2, Bitrate::low1,
                    Bitrate::low2, Bitrate::poor}) {
    if (rawValue(b) == r) return b;
  }
  return std::nullopt;
}

// The next worse step (poor stays poor) and the next better one (high1 stays high1).
constexpr Bitrate stepDown(Bitrate b) { return b == Bitrate::poor ? b : static_cast<Bitrate>(static_cast<int>(b) + 1); }
constexpr Bitrate stepUp(Bitrate b) { return b == Bitrate::high1 ? b : static_cast<Bitrate>(static_cast<int>(b) - 1); }

// Two steps share a resolution when their height and width are equal.
constexpr bool sameResolution(Bitrate a, Bitrate b) {
  return rawValue(a).height == rawValue(b).height && rawValue(a).width == rawValue(b).width;
}

// The local video format of a step: high 720×1280@24, medium 480×640@20, low 240×320@16,
// poor 160×240@14.
struct BitrateResolution {
  std::int32_t width;
  std::int32_t height;
  std::int32_t fps;
  friend bool operator==(const BitrateResolution&, const BitrateResolution&) = default;
};

constexpr BitrateResolution resolutionOf(Bitrate step) {
  const Resolution r = rawValue(step);
  return {r.width, r.height, r.fps};
}

}  // namespace quorvane
