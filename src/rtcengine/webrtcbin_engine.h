// The engine of the shared object (rtc/rtc_engine.h) on GStreamer, and the object's one exported
// function, its entry.
#pragma once

#include "rtc/rtc_engine.h"

namespace quorvane::rtcengine {

class WebrtcbinEngine final : public RtcEngine {
 public:
  std::shared_ptr<RtcPeerConnectionFactory> createFactory(const RtcMediaSettings& settings, std::string& error) override;
  std::shared_ptr<RtcTone> createTone(const std::string& file, const std::optional<std::string>& playbackLaunch,
                                      std::string& error) override;
};

}  // namespace quorvane::rtcengine

// The entry (kRtcEngineFactoryName): the process's engine for interface version
// kRtcEngineAbiVersion, null for any other version. The only symbol the object exports.
extern "C" __attribute__((visibility("default"))) quorvane::RtcEngine* quorvane_rtc_engine_v2(int abiVersion);
