// Told when WebRTCTrackManager makes a local track (the join-by-link code passes the video track
// on to its host delegate). Called on the main queue.
#pragma once

#include <memory>

#include "rtc/rtc_engine.h"

namespace quorvane {

class LocalTrackDelegate {
 public:
  virtual ~LocalTrackDelegate() = default;
  virtual void onLocalVideoTrackCreated(std::shared_ptr<RtcVideoTrack> videoTrack) = 0;
  virtual void onLocalAudioTrackCreated(std::shared_ptr<RtcAudioTrack> audioTrack) = 0;
};

}  // namespace quorvane
