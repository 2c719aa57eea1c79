/*
 * Keeps six call media settings as typed values in the standard settings suite. Each getter passes
 * its key to read and each setter passes its key to write, and both work on the suite that
 * storage() opens once and keeps. Defaults go in separately through a static function, so they can
 * be registered before an instance has touched the suite.
 */
#include "calls/media/ard_settings_store.h"

#include <map>

namespace quorvane {

// Being static, it takes the standard suite itself and cannot use the handle an instance keeps.
// With no suite it registers nothing.
void ARDSettingsStore::setDefaultsForVideoResolution(std::optional<std::string> videoResolution,
                                                     std::optional<platform::Bytes> videoCodec,
                                                     std::optional<std::int64_t> bitrate, bool audioOnly,
                                                     bool createAecDump, bool useManualAudioConfig) {
  auto suite = platform::SettingsSuite::standard();
  if (!suite) return;
  std::map<std::string, platform::SettingsValue> defaults{{kAudioOnlyKey, audioOnly},
                                                          {kCreateAecDumpKey, createAecDump},
                                                          {kUseManualAudioConfigKey, useManualAudioConfig}};
  // Absent optionals are left out of the map, so these keys get no default and a getter can still
  // answer none.
  if (videoResolution) defaults.emplace(kVideoResolutionKey, *videoResolution);
  if (videoCodec) defaults.emplace(kVideoCodecKey, *videoCodec);
  if (bitrate) defaults.emplace(kBitrateKey, *bitrate);
  suite->registerDefaults(defaults);
}

platform::SettingsSuite* ARDSettingsStore::storage() {
  if (!storage_) storage_ = platform::SettingsSuite::standard();
  return storage_.get();
}

namespace {

// The stored value must hold exactly the type T. A bitrate key that holds a string, for example,
// makes maxBitrate() answer none, just as a missing key does, and nothing is converted.
template <typename T>
std::optional<T> read(platform::SettingsSuite* suite, const char* key) {
  if (!suite) return std::nullopt;
  auto value = suite->object(key);
  if (!value) return std::nullopt;
  if (auto* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}

// T is deduced from the optional, which is why the switch setters wrap their bool: a plain bool
// would not match this parameter.
template <typename T>
void write(platform::SettingsSuite* suite, const char* key, const std::optional<T>& value) {
  if (!suite) return;
  if (value)
    suite->set(key, *value);
  else
    suite->remove(key);
  suite->synchronize();
}

}  // namespace

std::optional<std::string> ARDSettingsStore::videoResolution() { return read<std::string>(storage(), kVideoResolutionKey); }
void ARDSettingsStore::setVideoResolution(std::optional<std::string> resolution) {
  write(storage(), kVideoResolutionKey, resolution);
}
std::optional<platform::Bytes> ARDSettingsStore::videoCodec() { return read<platform::Bytes>(storage(), kVideoCodecKey); }
void ARDSettingsStore::setVideoCodec(std::optional<platform::Bytes> codec) { write(storage(), kVideoCodecKey, codec); }
std::optional<std::int64_t> ARDSettingsStore::maxBitrate() { return read<std::int64_t>(storage(), kBitrateKey); }
void ARDSettingsStore::setMaxBitrate(std::optional<std::int64_t> bitrate) { write(storage(), kBitrateKey, bitrate); }
bool ARDSettingsStore::audioOnly() { return storage() && storage()->boolValue(kAudioOnlyKey); }
void ARDSettingsStore::setAudioOnly(bool value) { write(storage(), kAudioOnlyKey, std::optional<bool>(value)); }
bool ARDSettingsStore::createAecDump() { return storage() && storage()->boolValue(kCreateAecDumpKey); }
void ARDSettingsStore::setCreateAecDump(bool value) { write(storage(), kCreateAecDumpKey, std::optional<bool>(value)); }
// Without a suite this answers false, whatever default was registered for the switch.
bool ARDSettingsStore::useManualAudioConfig() { return storage() && storage()->boolValue(kUseManualAudioConfigKey); }
void ARDSettingsStore::setUseManualAudioConfig(bool value) {
  write(storage(), kUseManualAudioConfigKey, std::optional<bool>(value));
}

}  // namespace quorvane
