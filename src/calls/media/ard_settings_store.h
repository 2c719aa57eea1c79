// The stored media choices of calls, in the application's standard settings suite (never the
// application-group suite): the camera resolution, the video codec (our own JSON archive of its
// description), a bitrate ceiling, audio-only and the two audio switches. Every setter stores under
// its key (an absent value removes it) and synchronises the suite.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/settings_suite.h"

namespace quorvane {

class ARDSettingsStore {
 public:
  static constexpr const char* kVideoResolutionKey = "rtc_video_resolution_key";
  static constexpr const char* kVideoCodecKey = "rtc_video_codec_info_key";
  static constexpr const char* kBitrateKey = "rtc_max_bitrate_key";
  static constexpr const char* kAudioOnlyKey = "rtc_audio_only_key";
  static constexpr const char* kCreateAecDumpKey = "rtc_create_aec_dump_key";
  static constexpr const char* kUseManualAudioConfigKey = "rtc_use_manual_audio_config_key";

  // Registers defaults on the standard suite (never written, this process only): the three
  // switches always, the resolution, codec and bitrate when given.
  static void setDefaultsForVideoResolution(std::optional<std::string> videoResolution,
                                            std::optional<platform::Bytes> videoCodec,
                                            std::optional<std::int64_t> bitrate, bool audioOnly, bool createAecDump,
                                            bool useManualAudioConfig);

  std::optional<std::string> videoResolution();
  void setVideoResolution(std::optional<std::string> resolution);
  std::optional<platform::Bytes> videoCodec();
  void setVideoCodec(std::optional<platform::Bytes> codec);
  std::optional<std::int64_t> maxBitrate();
  void setMaxBitrate(std::optional<std::int64_t> bitrate);
  bool audioOnly();
  void setAudioOnly(bool value);
  bool createAecDump();
  void setCreateAecDump(bool value);
  bool useManualAudioConfig();
  void setUseManualAudioConfig(bool value);

 private:
  // The standard suite, taken on first use and kept; null when it cannot be opened (reads answer
  // nothing, writes do nothing).
  platform::SettingsSuite* storage();
  std::shared_ptr<platform::SettingsSuite> storage_;
};

}  // namespace quorvane
