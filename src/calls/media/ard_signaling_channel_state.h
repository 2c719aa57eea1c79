// ARDSignalingChannelState: the media-server socket's state as the channel records it, with the
// integer raw values of the media client's protocol state. Header only.
#pragma once

#include <optional>

namespace quorvane {

enum class ARDSignalingChannelState {
  kARDSignalingChannelStateClosed = 0,
  kARDSignalingChannelStateOpen = 1,
  kARDSignalingChannelStateCreate = 2,
  kARDSignalingChannelStateAttach = 3,
  kARDSignalingChannelStateJoin = 4,
  kARDSignalingChannelStateOffer = 5,
  kARDSignalingChannelStateError = 6,
};

// The state of a raw value; none outside 0 to 6.
constexpr std::optional<ARDSignalingChannelState> signalingChannelStateFromRaw(int raw) {
  if (raw < 0 || raw > 6) return std::nullopt;
  return static_cast<ARDSignalingChannelState>(raw);
}

}  // namespace quorvane
