// What call media can use on this device: the cameras (the host's table, else the call engine's
// device monitor) and the engine's video encoders. Asking opens the call engine.
#pragma once

#include <string>
#include <vector>

#include "quorvane/call_media_sources.h"
#include "rtc/rtc_engine.h"

namespace quorvane {

class CallMediaCatalog {
 public:
  // The host's sources as the engine takes them (CallMediaSources).
  static RtcMediaSettings settings();
  static std::vector<CallCamera> cameras();
  // VP8 first; just VP8 when the engine cannot be opened.
  static std::vector<std::string> videoCodecs();
  // Opens the engine on a background queue and makes (and drops) a factory there, which starts
  // GStreamer and the engine's warm-up: the process's one-time costs, paid before its first call.
  // Returns at once.
  static void prepareEngine();
};

}  // namespace quorvane
