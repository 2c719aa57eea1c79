// AudioManager: where a call's audio goes. It configures the call audio session (the host's,
// quorvane/audio_session.h, and the call media engine's) for an audio or a video call, picks the
// default output, follows the route changes and interruptions the host reports, lets the host
// list the devices and route to one, tells the host's AudioManagerDelegate each route taken, and
// plays the ringing and reconnecting tones.
//
//   struct Picker : AudioManagerDelegate {
//     void audioRoutedTo(const std::string& deviceName, OutputType type) override { show(deviceName); }
//   };
//   AudioManager::shared().setAudioManagerDelegate(std::make_shared<Picker>());
//   for (const AudioDevice& d : AudioManager::shared().getAllAvailableAudioInput()) addToMenu(d);
//   AudioManager::shared().routeAudioTo(OutputType::speaker, false);
//
// Names the host sees: the built-in receiver is "iPhone", the loudspeaker "Speaker" (its id in the
// device list "Built-In Speaker"), a wired headset in the device list "Wired Headset"; a Bluetooth
// device and a headset are otherwise called by their port's name. The tones are the files
// "qor_call_ringtone.mp3" and "qor_reconnecting_tone.mp3" of QorHost::resourcesDirectory(), which
// the host ships; they play on the call playback description (CallMediaSources::
// setAudioPlaybackLaunch, default "autoaudiosink"). A missing tone file is logged, not reported.
//
// Threads: the route changes run on the library's serial "audioQueue"; reports reach the delegate
// on the main queue (the delegate is read when the report runs); everything else runs on the
// caller's thread. Any thread may call.
// Code: src/calls/system/audio_manager.cpp (session, activation, events),
// audio_manager_routes.cpp (routes, devices, tones).
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/call_records.h"

namespace quorvane {

class CallTonePlayer;  // the tone being played (library-internal)

class AudioManagerDelegate {
 public:
  virtual ~AudioManagerDelegate() = default;
  // The call's audio now goes to the device of this name and kind. On the main queue.
  virtual void audioRoutedTo(const std::string& deviceName, OutputType audioDeviceType) = 0;
};

class AudioManager {
 public:
  // Made on first use; lives for the process.
  static AudioManager& shared();

  // The default output of the current call: the loudspeaker for a video call without a headset
  // or Bluetooth device, else the route's own output (the receiver selected).
  void autoReRoute();

  // The host's delegate, held strongly; nullptr for none.
  std::shared_ptr<AudioManagerDelegate> audioManagerDelegate() const;
  void setAudioManagerDelegate(std::shared_ptr<AudioManagerDelegate> delegate);

  // Routes to the preferred device when it is not the one in use and is available; without one,
  // or when it is in use, clears the output override and reports the current route. An
  // unavailable headset or Bluetooth device, or the receiver, gives the loudspeaker in a video
  // call and the current route otherwise.
  void routeToAvailableDevice(std::optional<OutputType> preferredDevice);
  // Reports the route in use: once for its input, then once for its output.
  void getCurrentAudioInput();
  // The devices to choose from: each Bluetooth device, "Wired Headset" for a headset, "iPhone"
  // for the built-in microphone, then "Speaker"; the receiver is left out when a headset or a
  // Bluetooth device is listed. Empty when the session cannot list its inputs.
  std::vector<AudioDevice> getAllAvailableAudioInput();
  // Routes to the device; a headset or Bluetooth device that is not available gives the
  // receiver. `force` changes nothing (kept for hosts that pass it).
  void routeAudioTo(OutputType device, bool force);
  // Stops the tone playing, when there is one.
  void stopPlayingTone();

  // ---- library-internal (the call screen, call control and call media call these) ----

  // Prepares the session for a call on "audioQueue": the settings for the call's type, the
  // route-change and interruption observers (registered once until disableAudioSession), and the
  // ringing tone for an outgoing call.
  void enableAudioSession();
  // setVideoCall() for a video call without a headset or Bluetooth device (the loudspeaker
  // selected), else setAudioCall().
  void configureSessionForCallType();
  // The engine's session (category with options, mode), then the host's (category with options,
  // mode); the first failure ends the steps and is logged. Neither activates a session.
  void setVideoCall();
  void setAudioCall();
  // The output override on the engine's session then the host's, then the host's session made
  // active; the first failure ends the steps and is logged. The first also selects the speaker.
  void setOverrideToSpeaker();
  void setOverrideToNone();
  // Releases the session after a call: a last "iPhone" report (to a delegate set again before it
  // runs), the delegate cleared, the tone stopped, the receiver selected, then on "audioQueue" the
  // override cleared and the host's session deactivated; the observers removed.
  void disableAudioSession();
  // The handlers of the host's two events (QorAudioSessionNotification), with their user info.
  void audioRouteChanged(const std::map<std::string, std::any>& userInfo);
  void handleInterruption(const std::map<std::string, std::any>& userInfo);

  // The second half of getCurrentAudioInput(): reports the route's output.
  void getCurrentAudioOutput();
  bool isHeadsetAvailable();
  bool isBluetoothAvailable();
  // Each queues its work on "audioQueue" and returns. A failed Bluetooth or headset route falls
  // back to the loudspeaker, a failed loudspeaker route to the receiver.
  void routeToBluetooth();
  void routeToHeadset();
  void routeToSpeaker();
  void routeToReceiver();
  // The route in use as (name, kind); the name of a receiver or speaker result is not meaningful.
  // currentInput() answers the speaker at once while the speaker is selected.
  std::pair<std::string, OutputType> currentInput();
  std::pair<std::string, OutputType> currentOutput();
  // Play the tone file in a loop in place of the tone playing; a file that is missing or does not
  // decode is logged and the tone playing goes on.
  void playRingingTone();
  void playReconnectingTone();

  // The output the manager holds selected (receiver at first).
  OutputType uiSelection() const { return uiSelection_.load(); }
  void setUiSelection(OutputType selection);
  // A tone is held (playing).
  bool isPlayingTone() const;

  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

 private:
  AudioManager();
  ~AudioManager();
  // Queues a report of the route to the delegate on the main queue.
  void report(std::string deviceName, OutputType type);
  // The Bluetooth or headset route (on "audioQueue"): the first port of the kind as the input
  // with the override cleared, else the speaker.
  void routeToPort(OutputType kind, const char* errorText, const char* doneText);
  void removeObservers();

  std::atomic<OutputType> uiSelection_{OutputType::receiver};
  mutable std::mutex mutex_;
  std::shared_ptr<AudioManagerDelegate> delegate_;  // guarded by mutex_
  std::vector<std::uint64_t> observers_;           // guarded by mutex_; the two registrations, or none
  std::unique_ptr<CallTonePlayer> tonePlayer_;     // guarded by its own lock
};

}  // namespace quorvane
