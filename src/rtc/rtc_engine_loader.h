// Opens the call media engine (rtc/rtc_engine.h) at the first call's media: the shared object is
// looked for where QorHost::setRtcEnginePath documents, opened with dlopen, and asked for the
// engine through its entry. It is never closed once it has given an engine.
#pragma once

#include <string>
#include <vector>

#include "rtc/rtc_engine.h"

namespace quorvane {

class RtcEngineLoader {
 public:
  // The engine, opened on the first call (once per process, safe from any thread); null when it
  // could not be opened. The reason goes once to the system log and is kept in failureReason().
  static RtcEngine* shared();
  // Why shared() gives null; "" when it gives an engine. Opens the engine when not tried yet.
  static std::string failureReason();

  struct Opened {
    RtcEngine* engine = nullptr;
    std::string error;  // why engine is null
  };
  // Opens one candidate (a path, or a bare name the dynamic loader looks up) and asks for
  // `abiVersion`. An object that gives no engine is closed again.
  static Opened open(const std::string& file, int abiVersion = kRtcEngineAbiVersion);
  // The candidates shared() tries, in order (codec/module_candidates.h).
  static std::vector<std::string> candidates();
};

}  // namespace quorvane
