// AudioManager: the session settings per call type, the output overrides, activation and
// deactivation, and the handlers of the host's route-change and interruption events. The routes,
// devices and tones are in audio_manager_routes.cpp.
#include "quorvane/audio_manager.h"

#include <sstream>

#include "calls/system/audio_manager_support.h"
#include "calls/system/call_tone_player.h"
#include "calls/system/engine_audio_session.h"
#include "platform/notification_center.h"
#include "quorvane/audio_session.h"
#include "quorvane/qor_helpers.h"

namespace quorvane {

using audiomanager::audioQueue;
using audiomanager::log;
using audiomanager::session;

namespace {

// The host's options for a video call differ from those for an audio call by defaultToSpeaker
// alone: 0x6C less 0x64 leaves 0x08.
constexpr QorAudioCategoryOptions kVideoCallOptions =
    QorAudioCategoryOption::allowBluetooth | QorAudioCategoryOption::defaultToSpeaker |
    QorAudioCategoryOption::allowBluetoothA2DP | QorAudioCategoryOption::allowAirPlay;  // 0x6C
constexpr QorAudioCategoryOptions kAudioCallOptions = QorAudioCategoryOption::allowBluetooth |
                                                      QorAudioCategoryOption::allowBluetoothA2DP |
                                                      QorAudioCategoryOption::allowAirPlay;  // 0x64

// Holds the engine session's configuration lock for one scope.
class ConfigurationLock {
 public:
  explicit ConfigurationLock(std::shared_ptr<EngineAudioSession> engine) : engine_(std::move(engine)) {
    engine_->lockForConfiguration();
  }
  ~ConfigurationLock() { engine_->unlockForConfiguration(); }
  // Not copyable: a copy's destructor would unlock a second time for a single lock.
  ConfigurationLock(const ConfigurationLock&) = delete;
  ConfigurationLock& operator=(const ConfigurationLock&) = delete;
  EngineAudioSession& engine() { return *engine_; }

 private:
  // Owned, so that the engine session outlives the unlock in the destructor.
  std::shared_ptr<EngineAudioSession> engine_;
};

// Category and mode on the engine's session, then on the host's; the first failure ends them.
void applyCallSettings(std::string_view errorText, QorAudioCategoryOptions engineOptions,
                       QorAudioCategoryOptions hostOptions, QorAudioSessionMode mode) {
  // Held until the function returns, so the host's calls and the log line also run under the
  // engine's configuration lock.
  ConfigurationLock lock(EngineAudioSession::shared());
  auto host = session();
  // Each later step runs only while `failure` is empty, and nothing is rolled back: when the host
  // refuses the category, the engine keeps the category and mode it has just been given.
  std::optional<std::string> failure = lock.engine().setCategory(QorAudioSessionCategory::playAndRecord, engineOptions);
  if (!failure) failure = lock.engine().setMode(mode);
  if (!failure) failure = host->setCategory(QorAudioSessionCategory::playAndRecord, hostOptions);
  if (!failure) failure = host->setMode(mode);
  if (failure) log(std::string(errorText) + *failure);
}

// The pointer form of any_cast yields nullptr on a type mismatch, so a missing key and a value of
// another type look the same to callers. The value must be held as exactly std::uint64_t; an int 1
// is not seen. The result points into `userInfo` and lasts no longer than the map's entry.
const std::uint64_t* unsignedValue(const std::map<std::string, std::any>& userInfo, const char* key) {
  auto it = userInfo.find(key);
  return it == userInfo.end() ? nullptr : std::any_cast<std::uint64_t>(&it->second);
}

std::string describe(const std::map<std::string, std::any>& userInfo) {
  std::ostringstream out;
  out << "[";
  for (const auto& [key, value] : userInfo) {
    // After "[" the write position is 1, so the first entry gets no comma. Two entries, a number 1
    // and a text, come out as "[a: 1, b: ?]".
    out << (out.tellp() > 1 ? ", " : "") << key << ": ";
    if (const auto* number = std::any_cast<std::uint64_t>(&value))
      out << *number;
    else
      out << "?";
  }
  out << "]";
  return out.str();
}

// A video call without a headset or Bluetooth device: the loudspeaker is the call's output.
bool speakerCall(AudioManager& manager) {
  return audiomanager::isVideoCall() && !manager.isBluetoothAvailable() && !manager.isHeadsetAvailable();
}

}  // namespace

AudioManager& AudioManager::shared() {
  // Never deleted: blocks on audioQueue and the notification handlers capture the bare `this`,
  // which has to stay valid after the call that queued them returns.
  static auto* manager = new AudioManager();  // lives for the process
  return *manager;
}

AudioManager::AudioManager() : tonePlayer_(std::make_unique<CallTonePlayer>()) {}

AudioManager::~AudioManager() { removeObservers(); }

void AudioManager::setUiSelection(OutputType selection) {
  // The exchange reads the old value and writes the new one in a single step. The selection is set
  // from audioQueue and from callers' threads, and a separate read could log a value that another
  // thread had already replaced.
  const OutputType old = uiSelection_.exchange(selection);
  log(std::string(" uiSelection :: ") + audiomanager::name(old) + " to => " + audiomanager::name(selection));
}

// Works on the caller's thread, not on audioQueue. setOverrideToSpeaker records the selection
// itself; setOverrideToNone does not, so the receiver is recorded here before it.
void AudioManager::autoReRoute() {
  if (speakerCall(*this)) {
    setOverrideToSpeaker();
    return;
  }
  setUiSelection(OutputType::receiver);
  setOverrideToNone();
}

std::shared_ptr<AudioManagerDelegate> AudioManager::audioManagerDelegate() const {
  // Returns a counted copy, so the caller can use the delegate after the mutex is released, even
  // if another thread replaces it meanwhile.
  std::lock_guard lock(mutex_);
  return delegate_;
}

void AudioManager::setAudioManagerDelegate(std::shared_ptr<AudioManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void AudioManager::enableAudioSession() {
  log(" @enableAudioSession");
  // Session settings, observer registration and the ring tone run in this order in one block of
  // the serial queue, so route work queued later finds the session configured.
  audioQueue().async([this] {
    configureSessionForCallType();
    // Registered once: a second call before disableAudioSession adds nothing, so each event is
    // handled once.
    {
      std::lock_guard lock(mutex_);
      if (observers_.empty()) {
        auto& center = platform::NotificationCenter::defaultCenter();
        observers_.push_back(center.addObserver(QorAudioSessionNotification::routeChange,
                                                [this](const platform::Notification& n) { audioRouteChanged(n.userInfo); }));
        observers_.push_back(center.addObserver(QorAudioSessionNotification::interruption,
                                                [this](const platform::Notification& n) { handleInterruption(n.userInfo); }));
      }
    }
    // Last, so that the tone starts after the call's category and mode have been requested.
    if (audiomanager::isOutgoingCall()) playRingingTone();
  });
}

void AudioManager::configureSessionForCallType() {
  if (speakerCall(*this)) {
    setUiSelection(OutputType::speaker);
    setVideoCall();
  } else {
    setAudioCall();
  }
}

void AudioManager::setVideoCall() {
  log(" setVideoCall");
  // The engine's session is given defaultToSpeaker alone, while the host's gets the full video
  // set; the host's category is applied second.
  applyCallSettings(" setVideoCall error if  ", QorAudioCategoryOption::defaultToSpeaker, kVideoCallOptions,
                    QorAudioSessionMode::videoChat);
}

void AudioManager::setAudioCall() {
  log(" setAudioCall");
  applyCallSettings(" setAudioCall error else ", 0, kAudioCallOptions, QorAudioSessionMode::voiceChat);
}

void AudioManager::setOverrideToSpeaker() {
  ConfigurationLock lock(EngineAudioSession::shared());
  // Recorded before the override is tried, and kept if it fails. The categoryChange branch of
  // audioRouteChanged reads this selection to decide whether the speaker override has to be
  // applied again.
  setUiSelection(OutputType::speaker);
  auto host = session();
  std::optional<std::string> failure = lock.engine().overrideOutputAudioPort(QorAudioPortOverride::speaker);
  if (!failure) failure = host->overrideOutputAudioPort(QorAudioPortOverride::speaker);
  if (!failure) failure = host->setActive(true, 0);
  if (failure) log(" error setOverrideToSpeaker " + *failure);
}

// Clears the override on the engine, then on the host, and activates the host's session. The
// selection is left as it was, so a caller that wants the receiver shown sets it first.
void AudioManager::setOverrideToNone() {
  ConfigurationLock lock(EngineAudioSession::shared());
  auto host = session();
  std::optional<std::string> failure = lock.engine().overrideOutputAudioPort(QorAudioPortOverride::none);
  if (!failure) failure = host->overrideOutputAudioPort(QorAudioPortOverride::none);
  if (!failure) failure = host->setActive(true, 0);
  if (failure) log(" error setOverrideToNone " + *failure);
}

void AudioManager::audioRouteChanged(const std::map<std::string, std::any>& userInfo) {
  const std::uint64_t* reason = unsignedValue(userInfo, QorAudioSessionNotification::reasonKey);
  if (!reason) {
    log(" audioRouteChanged reason not avaialble");
    return;
  }
  switch (*reason) {
    case 0:  // unknown
      log(" routeChangedReason : unknown");
      break;
    case 1:  // a new device is available
      // Needed before the route is read: while the selection is speaker, currentInput answers
      // "Speaker" without asking the session, which would hide a headset just plugged in.
      // getCurrentAudioInput then replaces this value with the class of the real route.
      setUiSelection(OutputType::receiver);
      getCurrentAudioInput();
      log(" routeChangedReason : newDeviceAvailable");
      break;
    case 2: {  // the old device is gone: decided now, done in turn on "audioQueue"
      const bool toSpeaker = speakerCall(*this);
      audioQueue().async([this, toSpeaker] {
        if (toSpeaker) {
          setOverrideToSpeaker();
        } else {
          setUiSelection(OutputType::receiver);
          setOverrideToNone();
        }
        // In the same block, after the override, so that what is reported is the route read once
        // the override has been requested.
        getCurrentAudioInput();
      });
      log(" routeChangedReason : oldDeviceUnavailable");
      break;
    }
    case 3:  // the category changed: the speaker override goes again when the speaker is selected
      log("_ routeChangedReason : categoryChange");
      // Tested before getCurrentAudioInput, which overwrites the selection with the class of the
      // current output. If the category change had moved sound to the receiver, a later test would
      // find receiver and the speaker would not be restored.
      if (uiSelection() == OutputType::speaker) audioQueue().async([this] { setOverrideToSpeaker(); });
      getCurrentAudioInput();
      break;
    case 4:  // overridden
      log(" routeChangedReason : override");
      getCurrentAudioInput();
      break;
    case 6:
      log(" routeChangedReason : wakeFromSleep");
      break;
    case 7:
      log(" routeChangedReason : noSuitableRouteForCategory");
      break;
    case 8:
      log(" routeChangedReason : routeConfigurationChange");
      break;
    default:  // 5 and above 8: no such reason
      break;
  }
}

void AudioManager::disableAudioSession() {
  // Runs after this returns, so it reaches a delegate only when one is set again before then.
  report("iPhone", OutputType::receiver);
  setAudioManagerDelegate(nullptr);
  log(" @disableAudioSession");
  stopPlayingTone();
  setUiSelection(OutputType::receiver);
  // Captures no `this`. The override is cleared before deactivation, and a failure to clear it
  // skips the deactivation, since the steps stop at the first failure.
  audioQueue().async([] {
    auto host = session();
    std::optional<std::string> failure = host->overrideOutputAudioPort(QorAudioPortOverride::none);
    if (!failure) failure = host->setActive(false, QorAudioSetActiveOption::notifyOthersOnDeactivation);
    if (failure) log(" error @disableAudioSession " + *failure);
  });
  removeObservers();
}

void AudioManager::removeObservers() {
  std::vector<std::uint64_t> tokens;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the list under the lock: two concurrent calls cannot take the same token,
    // and a later enableAudioSession finds the list empty and registers again.
    tokens.swap(observers_);
  }
  // Outside the lock: removal waits for a handler running on another thread, which may take it.
  for (std::uint64_t token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void AudioManager::handleInterruption(const std::map<std::string, std::any>& userInfo) {
  audiomanager::logHold(" handleInterruption : " + describe(userInfo));
  const std::uint64_t* type = unsignedValue(userInfo, QorAudioSessionNotification::typeKey);
  if (!type) return;
  // Type 1 is the beginning of an interruption and 0 its end; other values are ignored. An end
  // without options, or without the shouldResume bit, leaves the session untouched.
  if (*type == 1) {  // began: the call screen's held action holds the call, not this
    audiomanager::logHold(" handleInterruption : began");
    return;
  }
  if (*type != 0) return;
  const std::uint64_t* options = unsignedValue(userInfo, QorAudioSessionNotification::optionKey);
  if (!options) {
    log(" ended no key available");
    return;
  }
  // The options are a bit set, so the flag is masked out rather than compared; further bits do not
  // matter.
  const bool resume = (*options & QorAudioSessionNotification::shouldResume) != 0;
  log(" ended options " + std::string(QorAudioSessionNotification::optionKey) + " => " + std::to_string(*options) +
      " || " + (resume ? "shouldResume" : "none"));
  if (!resume) {
    log(" ended Don't resume playback.");
    return;
  }
  log(" ended Resume");
  // setOverrideToNone also activates the host's session, which is how the call's audio comes back
  // after the interruption.
  audioQueue().async([this] { setOverrideToNone(); });
}

}  // namespace quorvane
