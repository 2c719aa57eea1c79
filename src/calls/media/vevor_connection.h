// VevorConnection: one media-server handle that has a peer connection: its handle id, the
// wrapper of the connection (which refers back to this record; both sides are cleared when the
// connection is torn down), the remote video track received on it, and whether it publishes the
// local user's tracks. Header only.
#pragma once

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
  bool isPublisher = false;
};

}  // namespace quorvane
