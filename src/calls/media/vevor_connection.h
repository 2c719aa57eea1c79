// VevorConnection: one media-server handle that has a peer connection: its handle id, the
// wrapper of the connection (which refers back to this record; both sides are cleared when the
// connection is torn down), the remote video track received on it with the count of its decoded
// frames, whether it publishes the local user's tracks, and whether its participant's media has
// arrived. Header only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "quorvane/video_track.h"

namespace quorvane {

class PeerConnectionClient;

struct VevorConnection {
  std::optional<std::int64_t> handleId;
  std::shared_ptr<PeerConnectionClient> connection;
  std::shared_ptr<VideoTrack> videoTrack;
  // Frames decoded from the remote video received on this connection: a frame sink on each video
  // track adds to it (on the engine's media threads).
  std::shared_ptr<std::atomic<std::int64_t>> videoFramesDecoded = std::make_shared<std::atomic<std::int64_t>>(0);
  // The video track whose frames are counted (one announced again is not counted twice).
  std::weak_ptr<VideoTrack> countedVideoTrack;
  bool isPublisher = false;
  // A subscriber's audio stream is known (its remote description set), and its path has come up
  // (ICE connected: the engine's connected state of a receiving connection). Its participant
  // counts as connected once both are so.
  bool receivesAudio = false;
  bool pathUp = false;
};

}  // namespace quorvane
