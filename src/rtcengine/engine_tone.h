// A call tone (rtc/rtc_engine.h's RtcTone): playbin on the sound file, its audio going to the
// playback description, video left out. The next pass of the file is queued before the current
// one ends (playbin's about-to-finish), so the loop has no gap. Errors on the bus are printed and
// dropped; the pipeline runs without a main loop.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>

#include "rtc/rtc_engine.h"

namespace quorvane::rtcengine {

class EngineTone final : public RtcTone {
 public:
  // The tone, once its pipeline has prerolled `file` with audio in it; null (and `error`) when
  // the file is missing, does not preroll within a few seconds or holds no audio, or the
  // playback description does not parse.
  static std::shared_ptr<EngineTone> make(const std::string& file, const std::string& playbackLaunch,
                                          std::string& error);
  ~EngineTone() override;
  EngineTone(const EngineTone&) = delete;
  EngineTone& operator=(const EngineTone&) = delete;

  void play() override;
  void stop() override;

 private:
  explicit EngineTone(GstElement* pipeline) : pipeline_(pipeline) {}

  std::mutex mutex_;
  GstElement* pipeline_;  // guarded by mutex_; null once stopped
};

}  // namespace quorvane::rtcengine
