// CallAudioFloor: what call control asks of call audio (AudioManager::shared() and the host's
// audio session). Reached through CallFloors::audio(); a test installs a fake of its own.
// Code: call_floors.cpp.
#pragma once

namespace quorvane {

class CallAudioFloor {
 public:
  virtual ~CallAudioFloor() = default;
  virtual void enableAudioSession() = 0;
  virtual void disableAudioSession() = 0;
  virtual void autoReRoute() = 0;
  virtual void playRingingTone() = 0;
  virtual void playReconnectingTone() = 0;
  virtual void stopPlayingTone() = 0;
  // Reports the route in use to the host.
  virtual void getCurrentAudioInput() = 0;
  // session.setActive(false, notifyOthersOnDeactivation); a failure is logged.
  virtual void deactivateAudioSession() = 0;
  // audioManagerDelegate = nil.
  virtual void clearAudioManagerDelegate() = 0;
};

}  // namespace quorvane
