/*
 * Hands out the process's audio session and records the settings given to it. shared() prefers an
 * installed session and otherwise gives a default made once. Two locks do different jobs: the
 * configuration lock spans a caller's series of changes, while the inner mutex covers a single
 * read or write of the settings.
 */
#include "calls/system/engine_audio_session.h"

namespace quorvane {

namespace {
std::mutex installedMutex;                       // guards installed
std::shared_ptr<EngineAudioSession> installed;  // null: the default
}  // namespace

std::shared_ptr<EngineAudioSession> EngineAudioSession::shared() {
  {
    std::lock_guard lock(installedMutex);
    if (installed) return installed;
  }
  // Lives for the process.
  static auto* defaultSession = new std::shared_ptr<EngineAudioSession>(std::make_shared<EngineAudioSession>());
  return *defaultSession;
}

void EngineAudioSession::install(std::shared_ptr<EngineAudioSession> session) {
  std::lock_guard lock(installedMutex);
  // Callers that already hold the former session keep it alive through their own pointer; only
  // later shared() calls see the new one.
  installed = std::move(session);
}

// The setters neither take nor check this lock, so bracketing them is up to the caller. Being
// recursive, it needs one unlock per lock.
void EngineAudioSession::lockForConfiguration() { configuration_.lock(); }
void EngineAudioSession::unlockForConfiguration() { configuration_.unlock(); }

std::optional<std::string> EngineAudioSession::setCategory(QorAudioSessionCategory category,
                                                           QorAudioCategoryOptions options) {
  std::lock_guard lock(mutex_);
  settings_.category = category;
  settings_.categoryOptions = options;
  return std::nullopt;
}

std::optional<std::string> EngineAudioSession::setMode(QorAudioSessionMode mode) {
  std::lock_guard lock(mutex_);
  settings_.mode = mode;
  return std::nullopt;
}

std::optional<std::string> EngineAudioSession::overrideOutputAudioPort(QorAudioPortOverride port) {
  std::lock_guard lock(mutex_);
  settings_.portOverride = port;
  return std::nullopt;
}

EngineAudioSession::Settings EngineAudioSession::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

}  // namespace quorvane
