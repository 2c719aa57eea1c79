// The call audio session: what the library asks of the device's audio while a call lasts (its
// category and mode, the output override, activation, the ports and the current route). Linux has
// no such session, so the host gives one (QorHost::setAudioSession) and maps it onto its own audio
// stack; the values are passed as the library uses them and may mean nothing on a desktop, which
// the host's implementation decides. The host reports route changes and interruptions with
// QorHost::postAudioRouteChange and QorHost::postAudioInterruption.
//
//   class PulseSession : public QorAudioSession {
//     std::optional<std::string> overrideOutputAudioPort(QorAudioPortOverride port) override {
//       return switchSink(port == QorAudioPortOverride::speaker ? "speakers" : "default");
//     }
//     std::optional<std::vector<QorAudioPort>> availableInputs() override { return listSources(); }
//   };
//   QorHost::setAudioSession(std::make_shared<PulseSession>());
//
// Every operation answers std::nullopt when it succeeded, else the failure's description, which
// the library logs (nothing is retried). The base class accepts every call, lists no ports
// (present and empty) and has an empty route: it is the session in use while the host sets none.
// The library calls the session from its "audioQueue", the main queue and the threads that post
// the two events, so an implementation must be safe from any thread; it reports failures by its
// answer and never throws.
// Code: src/platform/qor_audio_session.cpp; the installed session: src/platform/host_audio_session.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The kind of an audio port.
enum class QorAudioPortType {
  builtInMic,      // the device's own microphone
  headsetMic,      // a wired headset's microphone
  headphones,      // wired headphones
  bluetoothHFP,    // a Bluetooth hands-free device
  bluetoothA2DP,   // a Bluetooth audio (stereo) device
  carAudio,        // a car's audio system
  builtInSpeaker,  // the device's loudspeaker
  other,           // anything else (the library leaves it out of routes and lists)
};

// One audio port: an input or an output of the current route, or an available input.
struct QorAudioPort {
  QorAudioPortType portType = QorAudioPortType::other;
  std::string portName;  // shown to the user for Bluetooth devices and headsets
  std::string uid;       // identifies the port
};

// Where audio goes now.
struct QorAudioRoute {
  std::vector<QorAudioPort> inputs;
  std::vector<QorAudioPort> outputs;
};

enum class QorAudioSessionCategory { playAndRecord };
enum class QorAudioSessionMode { voiceChat, videoChat };
// Overrides of the output: none (the route's own output) or the loudspeaker.
enum class QorAudioPortOverride { none, speaker };

// Category options, combined with |.
using QorAudioCategoryOptions = std::uint32_t;
namespace QorAudioCategoryOption {
inline constexpr QorAudioCategoryOptions allowBluetooth = 0x04;
inline constexpr QorAudioCategoryOptions defaultToSpeaker = 0x08;
inline constexpr QorAudioCategoryOptions allowBluetoothA2DP = 0x20;
inline constexpr QorAudioCategoryOptions allowAirPlay = 0x40;
}  // namespace QorAudioCategoryOption

// Options of setActive.
using QorAudioSetActiveOptions = std::uint32_t;
namespace QorAudioSetActiveOption {
// When deactivating: other applications' audio may resume.
inline constexpr QorAudioSetActiveOptions notifyOthersOnDeactivation = 1;
}  // namespace QorAudioSetActiveOption

// The two events the host posts (QorHost::postAudioRouteChange, postAudioInterruption), on the
// library's notification centre (quorvane/notification_center.h). Each user-info value is a
// std::uint64_t and is left out when the host gives none.
namespace QorAudioSessionNotification {
// Posted with reasonKey: 0 unknown, 1 a new device is available, 2 the old device is gone,
// 3 the category changed, 4 the output was overridden, 6 woken from sleep, 7 no route suits the
// category, 8 the route's configuration changed.
inline constexpr char routeChange[] = "QorAudioSessionRouteChange";
inline constexpr char reasonKey[] = "QorAudioSessionRouteChangeReasonKey";
// Posted with typeKey (1 began, 0 ended) and, when ended, optionKey (bit 1: should resume).
inline constexpr char interruption[] = "QorAudioSessionInterruption";
inline constexpr char typeKey[] = "QorAudioSessionInterruptionTypeKey";
inline constexpr char optionKey[] = "QorAudioSessionInterruptionOptionKey";
// The option bit of an ended interruption: the call's audio may resume.
inline constexpr std::uint64_t shouldResume = 1;
}  // namespace QorAudioSessionNotification

class QorAudioSession {
 public:
  virtual ~QorAudioSession() = default;

  virtual std::optional<std::string> setCategory(QorAudioSessionCategory category, QorAudioCategoryOptions options);
  virtual std::optional<std::string> setMode(QorAudioSessionMode mode);
  virtual std::optional<std::string> overrideOutputAudioPort(QorAudioPortOverride port);
  virtual std::optional<std::string> setActive(bool active, QorAudioSetActiveOptions options);
  // The inputs that can be chosen now; std::nullopt when the session cannot tell.
  virtual std::optional<std::vector<QorAudioPort>> availableInputs();
  virtual QorAudioRoute currentRoute();
  virtual std::optional<std::string> setPreferredInput(const QorAudioPort& port);
};

}  // namespace quorvane
