// VevorWebRtcDelegate: what the media-server client (VevorWebRtc) reports to the call service of
// the signalling room and of the remote media. Called on the main queue; a client without a
// delegate skips every call.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "quorvane/video_track.h"

namespace quorvane {

class VevorWebRtcDelegate {
 public:
  virtual ~VevorWebRtcDelegate() = default;
  // A signalling "message" of the room: its "from", "type", "payload" (an object) and "room".
  virtual void didReceiveSocketMessage(const std::string& from, const std::string& eventType,
                                       const nlohmann::json& payload, const std::string& room) = 0;
  // The signalling server made the room for this client's join, or the first "join" answer was
  // handled.
  virtual void onSocketRoomCreated() = 0;
  // The signalling server made a new room where an existing one was expected: the call ends.
  virtual void onSocketRoomCreatedForIncoming() = 0;
  // A remote video track of a subscriber handle is known.
  virtual void onRemoteVideoTrackAdded(const std::string& userId, std::shared_ptr<VideoTrack> track) = 0;
  // A remote audio stream of that user is up.
  virtual void onUserConnected(const std::string& userId) = 0;
};

}  // namespace quorvane
