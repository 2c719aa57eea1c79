#include "rtcengine/webrtcbin_engine.h"

#include <gst/gst.h>

#include <mutex>

#include "rtcengine/engine_factory.h"
#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

std::shared_ptr<RtcPeerConnectionFactory> WebrtcbinEngine::createFactory(const RtcMediaSettings& settings,
                                                                         std::string& error) {
  static std::once_flag once;
  static std::string initError;
  std::call_once(once, [] {
    GError* gerror = nullptr;
    if (!gst_init_check(nullptr, nullptr, &gerror)) {
      initError = std::string("GStreamer does not start: ") + (gerror ? gerror->message : "unknown");
      if (gerror) g_error_free(gerror);
    }
  });
  if (!initError.empty()) {
    error = initError;
    return nullptr;
  }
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

}  // namespace quorvane::rtcengine

extern "C" quorvane::RtcEngine* quorvane_rtc_engine_v1(int abiVersion) {
  if (abiVersion != quorvane::kRtcEngineAbiVersion) return nullptr;
  static quorvane::rtcengine::WebrtcbinEngine engine;
  return &engine;
}
