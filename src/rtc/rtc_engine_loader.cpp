/*
 * Finds and opens the media engine's shared object through the generic ModuleOpening, supplying
 * the file name, entry name and interface version. shared() and failureReason() use one
 * process-wide opening, while open() tries a single file apart from it.
 */
#include "rtc/rtc_engine_loader.h"

#include <type_traits>

#include "codec/module_opening.h"
#include "platform/module_location.h"

#ifndef QOR_RTC_ENGINE_INSTALL_DIR
#define QOR_RTC_ENGINE_INSTALL_DIR ""
#endif

namespace quorvane {
namespace {

// ModuleOpening calls the entry through its own function type, which must stay identical to the
// one the engine exports.
static_assert(std::is_same_v<ModuleOpening<RtcEngine>::Factory, RtcEngineEntry>);

ModuleOpening<RtcEngine>& rtcEngineOpening() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static auto* s = new ModuleOpening<RtcEngine>();
  return *s;
}

}  // namespace

RtcEngineLoader::Opened RtcEngineLoader::open(const std::string& file, int abiVersion) {
  Opened opened;
  opened.engine = ModuleOpening<RtcEngine>::open(file, kRtcEngineFactoryName, abiVersion, opened.error);
  return opened;
}

std::vector<std::string> RtcEngineLoader::candidates() {
  return moduleCandidates(kRtcEngineFileName, platform::ModuleLocation::take(platform::LibraryModule::rtcEngine),
                          QOR_RTC_ENGINE_INSTALL_DIR);
}

RtcEngine* RtcEngineLoader::shared() {
  return rtcEngineOpening().once(candidates, kRtcEngineFactoryName, kRtcEngineAbiVersion, "#call",
                                 "the call media engine cannot be opened, calls cannot carry media");
}

std::string RtcEngineLoader::failureReason() {
  shared();
  return rtcEngineOpening().reason();
}

}  // namespace quorvane
