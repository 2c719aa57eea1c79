/*
 * Creates the peer connection factories and tones of the GStreamer engine and hands the engine to
 * whoever loads the object. Both creating methods need GStreamer started first and then begin the
 * warm-up. The engine has no fields of its own, so one instance serves all callers.
 */
#include "rtcengine/webrtcbin_engine.h"

#include <gst/gst.h>

#include "rtcengine/engine_factory.h"
#include "rtcengine/engine_tone.h"
#include "rtcengine/engine_warm_up.h"
#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

std::shared_ptr<RtcPeerConnectionFactory> WebrtcbinEngine::createFactory(const RtcMediaSettings& settings,
                                                                         std::string& error) {
  if (!startGStreamer(error)) return nullptr;
  EngineWarmUp::start();
  // Checked before a factory exists, so a missing plugin shows here by name. The first one missing
  // ends the loop, so error names a single element even when several are absent.
  for (const char* element : {"webrtcbin", "nicesrc", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "vp8enc",
                              "vp8dec", "rtpvp8pay", "rtpvp8depay", "appsrc", "appsink", "videoconvert", "videoscale",
                              "videorate", "audioconvert", "audioresample", "volume"}) {
    if (!hasElement(element)) {
      error = std::string("the GStreamer element ") + element + " is missing (scripts/bootstrap installs it)";
      return nullptr;
    }
  }
  return std::make_shared<EngineFactory>(settings);
}

std::shared_ptr<RtcTone> WebrtcbinEngine::createTone(const std::string& file,
                                                     const std::optional<std::string>& playbackLaunch,
                                                     std::string& error) {
  if (!startGStreamer(error)) return nullptr;
  EngineWarmUp::start();
  return EngineTone::make(file, playbackLaunch.value_or(kDefaultPlaybackLaunch), error);
}

}  // namespace quorvane::rtcengine

extern "C" quorvane::RtcEngine* quorvane_rtc_engine_v2(int abiVersion) {
  if (abiVersion != quorvane::kRtcEngineAbiVersion) return nullptr;
  // Made on the first call with the right version; callers share it and must not delete it.
  static quorvane::rtcengine::WebrtcbinEngine engine;
  return &engine;
}
