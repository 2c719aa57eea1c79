// The video tracks of a call: the local camera's (CallManagerDelegate and JoinCallDelegate hand it
// to the host for its preview) and each remote participant's. A host shows a track by adding a
// frame sink to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvane {

// One decoded picture in I420 (planar Y, then U and V at half width and height). The planes are
// valid only during the sink's call: copy what must outlive it.
struct VideoTrackFrame {
  int width = 0;
  int height = 0;
  std::int64_t timestampUs = 0;  // presentation time on the track's media clock, microseconds
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int strideY = 0;
  int strideU = 0;
  int strideV = 0;
};

class VideoTrack {
 public:
  using FrameSink = std::function<void(const VideoTrackFrame&)>;

  virtual ~VideoTrack() = default;
  // "ARDAMSv0" for the local camera track; a remote track's id from the remote description.
  virtual std::string trackId() const = 0;
  // A disabled track sends and shows black frames (the camera keeps running).
  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  // Adds a sink called with every frame of the track, on a media thread of the call engine (never
  // the main queue; a sink must not block). Returns the sink's id.
  virtual std::uint64_t addFrameSink(FrameSink sink) = 0;
  // After this returns the sink is never called again (a call in progress on another thread is
  // waited for; a sink may remove itself).
  virtual void removeFrameSink(std::uint64_t sinkId) = 0;
};

}  // namespace quorvane
