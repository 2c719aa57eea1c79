// VevorHandle: one video-room plugin handle held by the media-server channel: the server's handle
// id, the remote feed a subscriber handle receives, the user it belongs to (the own JID for the
// publisher, the remote user's for a subscriber) and the actions the channel runs for it. Header
// only; confined to the main queue with the channel that owns it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvane {

struct VevorHandle {
  std::optional<std::int64_t> handleId;
  std::optional<std::string> feedId;
  std::optional<std::string> display;
  // The server reports the handle joined the room.
  std::function<void(VevorHandle& handle)> onJoined;
  // An event for the handle carries a remote session description ({"type", "sdp"}).
  std::function<void(VevorHandle& handle, const nlohmann::json& jsep)> onRemoteJsep;
  // The handle is to be detached.
  std::function<void(VevorHandle& handle)> onLeaving;
};

}  // namespace quorvane
