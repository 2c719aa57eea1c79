// The one call tone of the process (the ringing or the reconnecting tone): made by the call media
// engine (RtcEngine::createTone) from a file of the host's resources folder, played in a loop on
// the host's call playback description (CallMediaSources::audioPlaybackLaunch) until stopped or
// replaced. Guarded by its own lock: the tones are started and stopped from "audioQueue", the
// main queue and call media's threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace quorvane {

class RtcTone;

class CallTonePlayer {
 public:
  // The file `fileName` of QorHost::resourcesDirectory(), made into a tone and played in place of
  // the tone playing. False (the reason in `error`) when the engine cannot be opened or the tone
  // cannot be made; the tone playing then goes on.
  bool play(const std::string& fileName, std::string& error);
  // Stops the tone playing and releases it; false when none was held.
  bool stop();
  bool isPlaying() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<RtcTone> tone_;  // guarded by mutex_
};

}  // namespace quorvane
