#include "quorvane/audio_session.h"

namespace quorvane {

// The session in use while the host sets none: every call succeeds and nothing is listed.
std::optional<std::string> QorAudioSession::setCategory(QorAudioSessionCategory, QorAudioCategoryOptions) {
  return std::nullopt;
}
std::optional<std::string> QorAudioSession::setMode(QorAudioSessionMode) { return std::nullopt; }
std::optional<std::string> QorAudioSession::overrideOutputAudioPort(QorAudioPortOverride) { return std::nullopt; }
std::optional<std::string> QorAudioSession::setActive(bool, QorAudioSetActiveOptions) { return std::nullopt; }
std::optional<std::vector<QorAudioPort>> QorAudioSession::availableInputs() { return std::vector<QorAudioPort>{}; }
QorAudioRoute QorAudioSession::currentRoute() { return {}; }
std::optional<std::string> QorAudioSession::setPreferredInput(const QorAudioPort&) { return std::nullopt; }

}  // namespace quorvane
