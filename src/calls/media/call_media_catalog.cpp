/*
 * Answers what cameras and video codecs calls can use, asking a call engine factory made for that
 * one question and dropped afterwards. Without a factory each query falls back to a fixed answer.
 */
#include "calls/media/call_media_catalog.h"

#include "platform/dispatch.h"
#include "rtc/rtc_engine_loader.h"

namespace quorvane {
namespace {

// The sources are read again for every factory, and the error text is dropped: callers see only
// null.
std::shared_ptr<RtcPeerConnectionFactory> catalogFactory() {
  RtcEngine* engine = RtcEngineLoader::shared();
  if (!engine) return nullptr;
  std::string error;
  return engine->createFactory(CallMediaCatalog::settings(), error);
}

}  // namespace

RtcMediaSettings CallMediaCatalog::settings() {
  return {CallMediaSources::audioCaptureLaunch(), CallMediaSources::audioPlaybackLaunch(), CallMediaSources::cameras()};
}

std::vector<CallCamera> CallMediaCatalog::cameras() {
  // A host table ends the search even when it is empty, and the engine is then not opened.
  if (auto own = CallMediaSources::cameras()) return *own;
  auto factory = catalogFactory();
  return factory ? factory->captureDevices() : std::vector<CallCamera>{};
}

std::vector<std::string> CallMediaCatalog::videoCodecs() {
  auto factory = catalogFactory();
  return factory ? factory->videoCodecs() : std::vector<std::string>{"VP8"};
}

void CallMediaCatalog::prepareEngine() {
  platform::DispatchQueue::global(platform::QueuePriority::utility).async([] { (void)catalogFactory(); });
}

}  // namespace quorvane
