// WebSocketChannelDelegate: what the media-server channel tells the media-server client of rooms,
// joins, remote session descriptions and departures. Called on the main queue.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace quorvane {

class WebSocketChannelDelegate {
 public:
  virtual ~WebSocketChannelDelegate() = default;
  // The room this client asked for was created.
  virtual void onRoomCreated(const std::string& roomId) = 0;
  // The publisher handle joined the room (0 when the handle has no id).
  virtual void onPublisherJoined(std::int64_t handleId) = 0;
  // The server's answer to the publisher's offer (0 when the handle has no id).
  virtual void onPublisherRemoteJsep(std::int64_t handleId, const nlohmann::json& jsep) = 0;
  // The server's offer for a remote feed, with the display recorded for that feed.
  virtual void subscriberHandleRemoteJsep(std::int64_t handleId, const nlohmann::json& jsep,
                                          const std::string& display) = 0;
  // A subscriber handle was detached and removed; its id as decimal text.
  virtual void onLeaving(const std::string& handleId) = 0;
};

}  // namespace quorvane
