// MediaFloor: what call control asks of the media floor: the media-server channel
// (WebSocketChannel::shared()) and the local tracks (WebRTCTrackManager::shared()). Reached through
// CallFloors::media(); a test installs a fake of its own. Code: call_floors.cpp.
#pragma once

#include <string>

namespace quorvane {

class MediaFloor {
 public:
  virtual ~MediaFloor() = default;
  // initWithURL(url, isRejoin): opens the channel.
  virtual void openMediaServerChannel(const std::string& url, bool isRejoin) = 0;
  virtual bool isMediaServerChannelConnected() = 0;
  // socket?.close(); socket = nil.
  virtual void closeMediaServerSocket() = 0;
  // closeSocketAndInvalidateTimer(): closes, stops the keep-alive, clears its tables.
  virtual void closeSocketAndInvalidateTimer() = 0;

  virtual bool isLocalVideoMuted() = 0;
  virtual void setLocalVideoMuted(bool muted) = 0;
  virtual bool isLocalAudioMuted() = 0;
  // The capture controller's camera capturer stops (when there is one).
  virtual void stopCameraCapture() = 0;
  // localAudioTrack = nil; localVideoTrack = nil.
  virtual void dropLocalTracks() = 0;
};

}  // namespace quorvane
