/*
 * Keeps the call's media settings in a store and offers the values that the present cameras and
 * codecs allow. Resolution and codec are checked against those lists before they are stored; the
 * other settings are passed on as given. The defaults come from the same lists and are registered
 * again before a resolution, codec or bitrate is read, so they follow the devices listed at that
 * time.
 */
#include "calls/media/ard_settings_model.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "calls/media/call_media_catalog.h"

namespace quorvane {

ARDSettingsModel::ARDSettingsModel() : ARDSettingsModel(&CallMediaCatalog::cameras, &CallMediaCatalog::videoCodecs) {}

ARDSettingsModel::ARDSettingsModel(CameraList cameras, CodecList codecs)
    : cameras_(std::move(cameras)), codecs_(std::move(codecs)) {}

// The set removes sizes shared by several cameras or formats and sorts by number, width first, so
// 640x480 comes before 1280x720, which sorting the strings would reverse.
// defaultVideoResolutionSetting picks by position and relies on this order.
std::vector<std::string> ARDSettingsModel::availableVideoResolutions() {
  std::set<std::pair<int, int>> sizes;
  for (const CallCamera& camera : cameras_())
    for (const CallCameraFormat& format : camera.formats) sizes.emplace(format.width, format.height);
  std::vector<std::string> out;
  for (const auto& [w, h] : sizes) out.push_back(std::to_string(w) + "x" + std::to_string(h));
  return out;
}

// Picks by place in the ascending list: the smallest of up to three sizes, the largest of four,
// the fifth of five or more. With 320x240, 640x480, 960x540, 1280x720, 1920x1080 and 3840x2160 it
// gives 1920x1080.
std::optional<std::string> ARDSettingsModel::defaultVideoResolutionSetting() {
  const auto available = availableVideoResolutions();
  if (available.empty()) return std::nullopt;
  if (available.size() < 4) return available.front();
  if (available.size() == 4) return available[3];
  return available[4];
}

std::optional<std::string> ARDSettingsModel::currentVideoResolutionSettingFromStore() {
  registerStoreDefaults();
  return settingsStore().videoResolution();
}

// The text must match a listed size exactly, as in "640x480"; otherwise the store stays unchanged
// and the result is false.
bool ARDSettingsModel::storeVideoResolutionSetting(const std::string& resolution) {
  const auto available = availableVideoResolutions();
  if (std::find(available.begin(), available.end(), resolution) == available.end()) return false;
  settingsStore().setVideoResolution(resolution);
  return true;
}

std::int32_t ARDSettingsModel::currentVideoResolutionWidthFromStore() {
  auto stored = currentVideoResolutionSettingFromStore();
  return stored ? videoResolutionComponentAtIndex(0, *stored) : 0;
}

std::int32_t ARDSettingsModel::currentVideoResolutionHeightFromStore() {
  auto stored = currentVideoResolutionSettingFromStore();
  return stored ? videoResolutionComponentAtIndex(1, *stored) : 0;
}

// Reads one side of a "WxH" text: index 1 of "1280x720" gives 720. Text without exactly one 'x'
// gives 0. Leading spaces and a sign are accepted and reading stops at the first other character,
// so a part "640abc" gives 640 and one without digits gives 0.
std::int32_t ARDSettingsModel::videoResolutionComponentAtIndex(int index, const std::string& resolution) {
  if (index != 0 && index != 1) return 0;
  // Starts with one empty part so that the first character has something to be appended to.
  std::vector<std::string> parts{""};
  for (char c : resolution) {
    if (c == 'x')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 2) return 0;
  const std::string& part = parts[static_cast<std::size_t>(index)];
  std::size_t i = 0;
  while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  std::int64_t value = 0;
  for (; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i) {
    value = value * 10 + (part[i] - '0');
    // Stops as soon as the value is beyond the 32-bit range, long before the 64-bit sum could
    // overflow. The extra 1 lets the magnitude of the lowest negative value, 2147483648, through.
    if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) break;
  }
  if (negative) value = -value;
  // Brings oversized input to the nearest limit, so "99999999999" becomes 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::vector<VideoCodecInfo> ARDSettingsModel::availableVideoCodecs() {
  std::vector<VideoCodecInfo> out;
  for (const std::string& name : codecs_()) out.push_back({name, {}});
  return out;
}

std::optional<VideoCodecInfo> ARDSettingsModel::defaultVideoCodecSetting() {
  const auto available = availableVideoCodecs();
  if (available.empty()) return std::nullopt;
  return available.front();
}

// The codec is stored in archived form, as storeVideoCodecSetting writes it, and is rebuilt here;
// with no data the result is empty.
std::optional<VideoCodecInfo> ARDSettingsModel::currentVideoCodecSettingFromStore() {
  registerStoreDefaults();
  auto data = settingsStore().videoCodec();
  return data ? VideoCodecInfo::unarchive(*data) : std::nullopt;
}

bool ARDSettingsModel::storeVideoCodecSetting(const VideoCodecInfo& codec) {
  const auto available = availableVideoCodecs();
  if (std::find(available.begin(), available.end(), codec) == available.end()) return false;
  settingsStore().setVideoCodec(codec.archive());
  return true;
}

std::optional<std::int64_t> ARDSettingsModel::currentMaxBitrateSettingFromStore() {
  registerStoreDefaults();
  return settingsStore().maxBitrate();
}

// Not checked against any range; an empty value is handed to the store too.
void ARDSettingsModel::storeMaxBitrateSetting(std::optional<std::int64_t> bitrate) {
  settingsStore().setMaxBitrate(bitrate);
}

// This and the other two flag readers do not register the defaults themselves; they rely on
// settingsStore() having done so when it created the store.
bool ARDSettingsModel::currentAudioOnlySettingFromStore() { return settingsStore().audioOnly(); }
void ARDSettingsModel::storeAudioOnlySetting(bool value) { settingsStore().setAudioOnly(value); }
bool ARDSettingsModel::currentCreateAecDumpSettingFromStore() { return settingsStore().createAecDump(); }
void ARDSettingsModel::storeCreateAecDumpSetting(bool value) { settingsStore().setCreateAecDump(value); }
bool ARDSettingsModel::currentUseManualAudioConfigSettingFromStore() { return settingsStore().useManualAudioConfig(); }
void ARDSettingsModel::storeUseManualAudioConfigSetting(bool value) { settingsStore().setUseManualAudioConfig(value); }

// Creates the store on first use and registers the defaults before handing it out, so no caller
// reads it without them.
ARDSettingsStore& ARDSettingsModel::settingsStore() {
  if (!settingsStore_) {
    settingsStore_ = std::make_unique<ARDSettingsStore>();
    registerStoreDefaults();
  }
  return *settingsStore_;
}

// Must not go through settingsStore(), which calls it during creation; the static setter needs no
// store object. Without cameras or codecs the matching default is passed as empty, and the bitrate
// has none.
void ARDSettingsModel::registerStoreDefaults() {
  auto codec = defaultVideoCodecSetting();
  ARDSettingsStore::setDefaultsForVideoResolution(defaultVideoResolutionSetting(),
                                                  codec ? std::optional(codec->archive()) : std::nullopt, std::nullopt,
                                                  false, false, true);
}

}  // namespace quorvane
