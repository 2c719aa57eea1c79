// The media settings as call set-up and the host use them: the choices this device offers (camera
// resolutions, the engine's video codecs), checked stores, the registered defaults, and the stored
// resolution as width and height. The camera and codec lists come from the call media catalog
// unless a test gives its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/media/ard_settings_store.h"
#include "calls/media/video_codec_info.h"
#include "quorvane/call_media_sources.h"

namespace quorvane {

class ARDSettingsModel {
 public:
  using CameraList = std::function<std::vector<CallCamera>()>;
  using CodecList = std::function<std::vector<std::string>()>;

  ARDSettingsModel();
  ARDSettingsModel(CameraList cameras, CodecList codecs);

  // Every distinct "<width>x<height>" of every camera's formats, by width then height; computed
  // afresh at each call.
  std::vector<std::string> availableVideoResolutions();
  // Fewer than four: the first (none when empty); exactly four: the fourth; five or more: the fifth.
  std::optional<std::string> defaultVideoResolutionSetting();
  std::optional<std::string> currentVideoResolutionSettingFromStore();
  // Stores only a resolution of availableVideoResolutions; answers whether it stored.
  bool storeVideoResolutionSetting(const std::string& resolution);
  std::int32_t currentVideoResolutionWidthFromStore();
  std::int32_t currentVideoResolutionHeightFromStore();
  // Position 0 (width) or 1 (height) of "<width>x<height>"; 0 for any other position, a text not
  // of two parts, or a part that does not begin with a number (leading white space skipped, an
  // optional sign, clamped to 32 bits).
  static std::int32_t videoResolutionComponentAtIndex(int index, const std::string& resolution);

  std::vector<VideoCodecInfo> availableVideoCodecs();
  std::optional<VideoCodecInfo> defaultVideoCodecSetting();
  // None when nothing or no readable archive is stored.
  std::optional<VideoCodecInfo> currentVideoCodecSettingFromStore();
  bool storeVideoCodecSetting(const VideoCodecInfo& codec);

  std::optional<std::int64_t> currentMaxBitrateSettingFromStore();
  void storeMaxBitrateSetting(std::optional<std::int64_t> bitrate);
  bool currentAudioOnlySettingFromStore();
  void storeAudioOnlySetting(bool value);
  // The AEC dump has no meaning on Linux: the switch is only stored.
  bool currentCreateAecDumpSettingFromStore();
  void storeCreateAecDumpSetting(bool value);
  bool currentUseManualAudioConfigSettingFromStore();
  void storeUseManualAudioConfigSetting(bool value);

  // The store, made on first use (which registers the defaults).
  ARDSettingsStore& settingsStore();
  // Registers the default resolution and codec (its archive), no bitrate, audio-only and the AEC
  // dump off, manual audio configuration on.
  void registerStoreDefaults();

 private:
  CameraList cameras_;
  CodecList codecs_;
  std::unique_ptr<ARDSettingsStore> settingsStore_;
};

}  // namespace quorvane
