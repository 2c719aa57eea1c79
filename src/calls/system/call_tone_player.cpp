/*
 * Keeps at most one tone: play() builds the new one first and swaps it in under the lock, stop()
 * releases it, and isPlaying() reports whether one is held.
 */
#include "calls/system/call_tone_player.h"

#include "quorvane/call_media_sources.h"
#include "quorvane/host.h"
#include "rtc/rtc_engine_loader.h"

namespace quorvane {

bool CallTonePlayer::play(const std::string& fileName, std::string& error) {
  RtcEngine* engine = RtcEngineLoader::shared();
  if (!engine) {
    error = RtcEngineLoader::failureReason();
    return false;
  }
  // Made (prerolled) before the lock is taken: a slow file holds up nobody else's tone.
  std::shared_ptr<RtcTone> made =
      engine->createTone((QorHost::resourcesDirectory() / fileName).string(), CallMediaSources::audioPlaybackLaunch(),
                         error);
  // Leaving before the swap keeps the current tone playing when the new one cannot be made.
  if (!made) return false;
  std::lock_guard lock(mutex_);
  if (tone_) tone_->stop();
  tone_ = std::move(made);
  tone_->play();
  return true;
}

bool CallTonePlayer::stop() {
  std::lock_guard lock(mutex_);
  if (!tone_) return false;
  tone_->stop();
  tone_.reset();
  return true;
}

bool CallTonePlayer::isPlaying() const {
  std::lock_guard lock(mutex_);
  return tone_ != nullptr;
}

}  // namespace quorvane
