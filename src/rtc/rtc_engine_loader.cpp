#include "rtc/rtc_engine_loader.h"

#include <dlfcn.h>

#include <mutex>

#include "codec/module_candidates.h"
#include "platform/module_location.h"
#include "platform/system_log.h"

#ifndef QOR_RTC_ENGINE_INSTALL_DIR
#define QOR_RTC_ENGINE_INSTALL_DIR ""
#endif

namespace quorvane {
namespace {

struct LoadState {
  std::once_flag once;
  RtcEngine* engine = nullptr;
  std::string reason;
};

LoadState& loadState() {
  static auto* s = new LoadState();
  return *s;
}

}  // namespace

RtcEngineLoader::Opened RtcEngineLoader::open(const std::string& file, int abiVersion) {
  void* handle = nullptr;
  std::string error;
  auto entry = reinterpret_cast<RtcEngineEntry>(openModuleSymbol(file, kRtcEngineFactoryName, &handle, error));
  if (!entry) return {nullptr, error};
  RtcEngine* engine = entry(abiVersion);
  if (!engine) {
    dlclose(handle);
    return {nullptr, file + ": does not offer interface version " + std::to_string(abiVersion)};
  }
  return {engine, ""};
}

std::vector<std::string> RtcEngineLoader::candidates() {
  return moduleCandidates(kRtcEngineFileName, platform::ModuleLocation::take(platform::LibraryModule::rtcEngine),
                          QOR_RTC_ENGINE_INSTALL_DIR);
}

RtcEngine* RtcEngineLoader::shared() {
  LoadState& s = loadState();
  std::call_once(s.once, [&s] {
    const std::string reasons = openFirstCandidate(candidates(), [&s](const std::string& file) {
      Opened opened = open(file);
      s.engine = opened.engine;
      return opened.engine ? std::string() : opened.error;
    });
    if (s.engine) return;
    s.reason = "the call media engine cannot be opened, calls cannot carry media: " + reasons;
    platform::systemLog("#call " + s.reason);
  });
  return s.engine;
}

std::string RtcEngineLoader::failureReason() {
  // Written only inside the call_once of shared(); read after it, which the once flag orders.
  shared();
  return loadState().reason;
}

}  // namespace quorvane
