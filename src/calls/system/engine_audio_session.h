// The call media engine's own audio session: what the audio manager sets on the engine beside the
// host's session (category with options, mode, output override), each change bracketed by the
// configuration lock. This class is also the default: it keeps the settings it was given, which
// call media may read and give a meaning on GStreamer; call media (or a test) installs a subclass
// to do more. Every operation answers std::nullopt on success, else the failure's description.
// Any thread; the configuration lock is recursive and held from lockForConfiguration() to
// unlockForConfiguration() on one thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorvane/audio_session.h"

namespace quorvane {

class EngineAudioSession {
 public:
  // What was set last.
  struct Settings {
    std::optional<QorAudioSessionCategory> category;
    QorAudioCategoryOptions categoryOptions = 0;
    std::optional<QorAudioSessionMode> mode;
    QorAudioPortOverride portOverride = QorAudioPortOverride::none;
  };

  EngineAudioSession() = default;
  virtual ~EngineAudioSession() = default;
  EngineAudioSession(const EngineAudioSession&) = delete;
  EngineAudioSession& operator=(const EngineAudioSession&) = delete;

  // The installed session, else the default one (made on first use, kept for the process).
  static std::shared_ptr<EngineAudioSession> shared();
  // nullptr goes back to the default.
  static void install(std::shared_ptr<EngineAudioSession> session);

  virtual void lockForConfiguration();
  virtual void unlockForConfiguration();
  virtual std::optional<std::string> setCategory(QorAudioSessionCategory category, QorAudioCategoryOptions options);
  virtual std::optional<std::string> setMode(QorAudioSessionMode mode);
  virtual std::optional<std::string> overrideOutputAudioPort(QorAudioPortOverride port);

  Settings settings() const;

 private:
  std::recursive_mutex configuration_;  // the configuration lock
  mutable std::mutex mutex_;            // guards settings_
  Settings settings_;
};

}  // namespace quorvane
