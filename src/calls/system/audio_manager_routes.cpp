// AudioManager: the route in use and its reports, the device list, explicit routing with its
// fallbacks (Bluetooth and headset → speaker → receiver), and the call tones. The session side is
// in audio_manager.cpp.
#include <filesystem>

#include "calls/system/audio_manager_support.h"
#include "calls/system/call_tone_player.h"
#include "quorvane/audio_manager.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using audiomanager::audioQueue;
using audiomanager::firstPortOf;
using audiomanager::log;
using audiomanager::portClass;
using audiomanager::session;

namespace {

constexpr char kReceiverName[] = "iPhone";
constexpr char kSpeakerName[] = "Speaker";
constexpr char kSpeakerId[] = "Built-In Speaker";
constexpr char kHeadsetName[] = "Wired Headset";
constexpr char kRingingTone[] = "qor_call_ringtone.mp3";
constexpr char kReconnectingTone[] = "qor_reconnecting_tone.mp3";

// The name a route is reported with.
std::string reportedName(const std::pair<std::string, OutputType>& route) {
  // Receiver and speaker get fixed names whatever the port is called, so a built-in microphone is
  // reported as "iPhone". Headsets and Bluetooth devices keep their port's name.
  switch (route.second) {
    case OutputType::receiver:
      return kReceiverName;
    case OutputType::speaker:
      return kSpeakerName;
    case OutputType::headset:
    case OutputType::bluetooth:
      break;
  }
  return route.first;
}

// The first port of a class decides: Bluetooth and headset by their name, the rest by kind.
std::pair<std::string, OutputType> routeOf(const std::vector<QorAudioPort>& ports, bool isOutput) {
  // Ports without a class are skipped: for outputs of the kinds other and headphones, the
  // headphones decide. With no classed port, or an empty list, the answer is the receiver.
  for (const QorAudioPort& port : ports) {
    if (auto kind = portClass(port, isOutput)) return {port.portName, *kind};
  }
  return {kReceiverName, OutputType::receiver};
}

}  // namespace

void AudioManager::report(std::string deviceName, OutputType type) {
  // The delegate is looked up when the block runs on the main thread, not when report is called,
  // so one set or cleared in between is respected.
  executeOnMainThread([this, deviceName = std::move(deviceName), type] {
    if (auto delegate = audioManagerDelegate()) delegate->audioRoutedTo(deviceName, type);
  });
}

// Looks among the inputs, as isBluetoothAvailable does, so a device that offers no input does not
// count as available.
bool AudioManager::isHeadsetAvailable() {
  return firstPortOf(session()->availableInputs(), OutputType::headset).has_value();
}

bool AudioManager::isBluetoothAvailable() {
  return firstPortOf(session()->availableInputs(), OutputType::bluetooth).has_value();
}

std::pair<std::string, OutputType> AudioManager::currentInput() {
  // The selection stands in for the route here because portClass gives the built-in speaker no
  // class among inputs; the session's input list could not show that the speaker is in use.
  if (uiSelection() == OutputType::speaker) return {kSpeakerName, OutputType::speaker};
  return routeOf(session()->currentRoute().inputs, false);
}

std::pair<std::string, OutputType> AudioManager::currentOutput() {
  return routeOf(session()->currentRoute().outputs, true);
}

// Reports twice, input first and then output, and the output's class is what remains selected.
// With speaker selected but sound going to the receiver, the delegate hears "Speaker", then
// "iPhone", and the selection ends as receiver.
void AudioManager::getCurrentAudioInput() {
  const auto route = currentInput();
  setUiSelection(route.second);
  report(reportedName(route), route.second);
  getCurrentAudioOutput();
}

void AudioManager::getCurrentAudioOutput() {
  const auto route = currentOutput();
  setUiSelection(route.second);
  report(reportedName(route), route.second);
}

// The built-in speaker is appended by hand, since it has no class among inputs. A built-in
// microphone and a wired headset give two devices, the headset and then the speaker. Without an
// input list the result is empty, with no speaker either.
std::vector<AudioDevice> AudioManager::getAllAvailableAudioInput() {
  const auto ports = session()->availableInputs();
  if (!ports) return {};
  std::vector<AudioDevice> devices;
  bool headsetOrBluetooth = false;
  for (const QorAudioPort& port : *ports) {
    const auto kind = portClass(port, false);
    if (!kind) continue;
    log(" available input " + port.portName + " " + port.uid + " " + audiomanager::name(*kind));
    switch (*kind) {
      case OutputType::bluetooth:
        devices.push_back({port.portName, port.uid, OutputType::bluetooth});
        headsetOrBluetooth = true;
        break;
      case OutputType::headset:
        devices.push_back({kHeadsetName, port.uid, OutputType::headset});
        headsetOrBluetooth = true;
        break;
      case OutputType::receiver:
        devices.push_back({kReceiverName, port.uid, OutputType::receiver});
        break;
      // Not reached for inputs, where portClass never answers speaker; it completes the switch.
      case OutputType::speaker:
        break;
    }
  }
  devices.push_back({kSpeakerName, kSpeakerId, OutputType::speaker});
  // Done after the loop because the receiver may come before the headset or Bluetooth port in the
  // list.
  if (headsetOrBluetooth)
    std::erase_if(devices, [](const AudioDevice& d) { return d.type == OutputType::receiver; });
  return devices;
}

void AudioManager::routeToPort(OutputType kind, const char* errorText, const char* doneText) {
  // The two texts are captured as bare pointers and read after the caller has returned, so they
  // must be string literals or live as long. When no port of the kind is present, nothing is
  // changed or reported and only `doneText` is logged.
  audioQueue().async([this, kind, errorText, doneText] {
    auto host = session();
    if (auto port = firstPortOf(host->availableInputs(), kind)) {
      setUiSelection(kind);
      // The speaker override goes first, since it would otherwise keep sound on the loudspeaker
      // despite the preferred input.
      std::optional<std::string> failure = host->overrideOutputAudioPort(QorAudioPortOverride::none);
      if (!failure) failure = host->setPreferredInput(*port);
      if (failure) {
        log(std::string(errorText) + *failure);
        // Queues a further block on the same serial queue, so the speaker is tried after this
        // block has ended.
        routeToSpeaker();
      } else {
        report(port->portName, kind);
      }
    }
    log(doneText);
  });
}

void AudioManager::routeToBluetooth() {
  routeToPort(OutputType::bluetooth, " routeToBluetooth error ", " routeToBluetooth");
}

void AudioManager::routeToHeadset() { routeToPort(OutputType::headset, " routeToHeadseterror ", " routeToHeadset"); }

void AudioManager::routeToSpeaker() {
  audioQueue().async([this] {
    setUiSelection(OutputType::speaker);
    if (auto failure = session()->overrideOutputAudioPort(QorAudioPortOverride::speaker)) {
      log(" routeToSpeaker error " + *failure);
      // The next step of the fallback, queued behind this block and whatever is already waiting.
      routeToReceiver();
    }
    report(kSpeakerName, OutputType::speaker);
    log(" routeToSpeaker");
  });
}

void AudioManager::routeToReceiver() {
  audioQueue().async([this] {
    auto host = session();
    const auto ports = host->availableInputs();
    if (!ports) {
      host->overrideOutputAudioPort(QorAudioPortOverride::none);  // a failure changes nothing here
    } else if (auto port = firstPortOf(ports, OutputType::receiver)) {
      setUiSelection(OutputType::receiver);
      std::optional<std::string> failure = host->overrideOutputAudioPort(QorAudioPortOverride::none);
      if (!failure) failure = host->setPreferredInput(*port);
      // The receiver is the end of the fallback chain, so a failure here is logged and nothing
      // else is tried.
      if (failure)
        log(" routeToReceiver error " + *failure);
      else
        report(port->portName, OutputType::receiver);
    }
    report(kReceiverName, OutputType::receiver);
    log(" routeToReceiver");
  });
}

void AudioManager::routeAudioTo(OutputType device, bool /*force: changes nothing*/) {
  // Stays true for speaker and receiver, which need no lookup. A headset or Bluetooth device that
  // is absent sends the call to the receiver, whereas routeToAvailableDevice falls back by call
  // type.
  bool available = true;  // read here, on the caller's thread
  if (device == OutputType::headset) available = isHeadsetAvailable();
  if (device == OutputType::bluetooth) available = isBluetoothAvailable();
  // The routeTo methods queue their own work, so the routing itself runs behind any blocks that
  // are already waiting when this one runs.
  audioQueue().async([this, device, available] {
    if (!available || device == OutputType::receiver)
      routeToReceiver();
    else if (device == OutputType::speaker)
      routeToSpeaker();
    else if (device == OutputType::headset)
      routeToHeadset();
    else
      routeToBluetooth();
  });
}

void AudioManager::routeToAvailableDevice(std::optional<OutputType> preferredDevice) {
  log(std::string(" routeToAvailableDevice preferredDevice ") +
      (preferredDevice ? audiomanager::name(*preferredDevice) : "nil"));
  // The override cleared (a failure changes nothing) and the route in use reported.
  const auto reportCurrent = [this] {
    audioQueue().async([] { session()->overrideOutputAudioPort(QorAudioPortOverride::none); });
    getCurrentAudioInput();
  };
  // No such device: the speaker in a video call, else the route in use.
  const auto fallBack = [this, &reportCurrent] {
    // This lambda holds `reportCurrent` by reference, which works because it is called before the
    // function returns. The block it queues captures `this` alone; it must not take either local
    // lambda by reference.
    if (audiomanager::isVideoCall())
      audioQueue().async([this] { routeToSpeaker(); });
    else
      reportCurrent();
  };
  // The empty case is tested first, which keeps the dereference valid and spares the route lookup.
  if (!preferredDevice || currentInput().second == *preferredDevice) {
    reportCurrent();
    return;
  }
  switch (*preferredDevice) {
    case OutputType::speaker:
      audioQueue().async([this] { routeToSpeaker(); });
      break;
    case OutputType::headset:
      if (isHeadsetAvailable())
        audioQueue().async([this] { routeToHeadset(); });
      else
        fallBack();
      break;
    case OutputType::bluetooth:
      if (isBluetoothAvailable())
        audioQueue().async([this] { routeToBluetooth(); });
      else
        fallBack();
      break;
    case OutputType::receiver:
      // Asking for the receiver takes the same path as a missing device: a video call goes to the
      // speaker, an audio call has its override cleared and the route in use reported.
      fallBack();
      break;
  }
}

void AudioManager::playRingingTone() {
  log(" playRingingTone");
  std::string error;
  // A tone that cannot be played is logged and the call goes on without it.
  if (!tonePlayer_->play(kRingingTone, error)) log(" playRingingTone Player error " + error);
}

void AudioManager::playReconnectingTone() {
  log(" playReconnectingTone");
  std::string error;
  if (!tonePlayer_->play(kReconnectingTone, error)) log(" playReconnectingTone Player error " + error);
}

void AudioManager::stopPlayingTone() {
  log(" stopPlayingTone");
  tonePlayer_->stop();
}

bool AudioManager::isPlayingTone() const { return tonePlayer_->isPlaying(); }

}  // namespace quorvane
