// A call tone (rtc/rtc_engine.h's RtcTone): playbin on the sound file, its audio going to the
// playback description, video left out. The file plays as a segment; at its end a thread of the
// tone's own seeks to its start again (without a flush, so the loop has no gap) until stopped;
// errors on the bus are printed and dropped.
// The pipeline runs without a main loop.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

  // What the bus's handler (a streaming thread) and the looping thread share.
  struct Loop;

 private:
  EngineTone(GstElement* pipeline, std::shared_ptr<Loop> loop);

  std::mutex mutex_;
  GstElement* pipeline_;  // guarded by mutex_; null once stopped
  std::shared_ptr<Loop> loop_;
  std::thread looper_;  // joined by stop()
};

}  // namespace quorvane::rtcengine
