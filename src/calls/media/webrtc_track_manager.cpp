/*
 * Builds the local user's media lazily, in the order the pieces depend on each other: factory,
 * video source, output format, track, then camera capture. Results are kept in members that the
 * later steps test, so a missing factory or source ends the chain with a null track and a later
 * call can try again. Audio takes the same route without the format and capture steps. Releasing
 * sets these members back to null, and the next create call starts from a new factory.
 */
#include "calls/media/webrtc_track_manager.h"

#include "calls/media/call_media_catalog.h"
#include "calls/media/websocket_channel.h"
#include "platform/debug_print.h"
#include "rtc/rtc_engine_loader.h"

namespace quorvane {

WebRTCTrackManager& WebRTCTrackManager::shared() {
  static auto* manager = [] {
    auto* made = new WebRTCTrackManager();  // kept for the life of the process
    made->createPeerConnectionFactory();
    return made;
  }();
  return *manager;
}

WebRTCTrackManager::~WebRTCTrackManager() { releaseLocalTracks(); }

std::shared_ptr<RtcPeerConnectionFactory> WebRTCTrackManager::createPeerConnectionFactory() {
  if (factory) return factory;
  if (factoryMaker_) {
    factory = factoryMaker_();
  } else if (RtcEngine* engine = RtcEngineLoader::shared()) {
    std::string error;
    factory = engine->createFactory(CallMediaCatalog::settings(), error);
    if (!factory) qorPrint("#call no peer-connection factory: " + error);
  }
  return factory;
}

std::shared_ptr<RtcVideoTrack> WebRTCTrackManager::createLocalVideoTrack() {
  // The capture may have been stopped while the track was kept, so reuse starts it again; the
  // delegate is not told a second time.
  if (localVideoTrack) {
    startCapture();
    return localVideoTrack;
  }
  auto made = createPeerConnectionFactory();
  localVideoSource = made ? made->createVideoSource() : nullptr;
  if (!localVideoSource) return nullptr;
  triggerAdaptiveResolution();
  localVideoTrack = made->createVideoTrack(localVideoSource, kARDVideoTrackId);
  if (!localVideoTrack) return nullptr;
  createCapturerController();
  localVideoTrack->setEnabled(!isVideoMuted);
  if (auto d = delegate) d->onLocalVideoTrackCreated(localVideoTrack);
  return localVideoTrack;
}

std::shared_ptr<RtcAudioTrack> WebRTCTrackManager::createLocalAudioTrack() {
  if (!localAudioTrack) {
    auto made = createPeerConnectionFactory();
    // The engine's level-control constraint, false (no Linux meaning: the engine ignores it).
    auto source = made ? made->createAudioSource({.mandatory = {{"levelControl", "false"}}, .optional = {}}) : nullptr;
    localAudioTrack = source ? made->createAudioTrack(source, kARDAudioTrackId) : nullptr;
    if (!localAudioTrack) return nullptr;
    localAudioTrack->setEnabled(!isAudioMuted);
    if (auto d = delegate) d->onLocalAudioTrackCreated(localAudioTrack);
  }
  return localAudioTrack;
}

void WebRTCTrackManager::createCapturerController() {
  if (!localVideoSource || !factory) return;
  auto capturer = factory->createCameraCapturer(localVideoSource);
  // The codec list is read from the factory when asked for, so after releaseLocalTracks() it is
  // empty instead of coming from a dropped factory.
  std::shared_ptr<ARDSettingsModel> settings =
      cameras_ ? std::make_shared<ARDSettingsModel>(cameras_, [this] { return factory ? factory->videoCodecs()
                                                                                      : std::vector<std::string>{}; })
               : std::make_shared<ARDSettingsModel>();
  capturerController = std::make_shared<ARDCaptureController>(capturer, settings, cameras_);
  startCapture();
}

void WebRTCTrackManager::startCapture() {
  // createCapturerController() calls back into this method, but only after setting
  // capturerController, so the second pass takes the first branch and the recursion ends there.
  if (capturerController)
    capturerController->startCapture();
  else if (localVideoSource)
    createCapturerController();
}

void WebRTCTrackManager::stopCapture() {
  if (!capturerController || !capturerController->capturer) return;
  capturerController->capturer->stopCapture([] { qorPrint("#call camera capture stopped"); });
}

void WebRTCTrackManager::triggerAdaptiveResolution() {
  // An installed reader may answer nothing, which leaves the format as it is; the channel's own
  // step is always present and begins at high1.
  const auto step = qualityStep_ ? qualityStep_() : std::optional<Bitrate>(WebSocketChannel::shared().currentBitRate);
  if (!step) return;
  const BitrateResolution r = resolutionOf(*step);
  changeAdaptiveResolution(r.width, r.height, r.fps);
}

void WebRTCTrackManager::setQualityStepForTesting(std::function<std::optional<Bitrate>()> step) {
  qualityStep_ = std::move(step);
}

void WebRTCTrackManager::changeAdaptiveResolution(std::int32_t width, std::int32_t height, std::int32_t fps) {
  if (!localVideoSource) return;
  localVideoSource->adaptOutputFormat(width, height, fps);
}

void WebRTCTrackManager::releaseLocalTracks() {
  factory = nullptr;
  // Others may hold this track too: disabling it reaches them, while the reset further down drops
  // only this reference.
  if (localVideoTrack) localVideoTrack->setEnabled(false);
  stopCapture();
  localAudioTrack = nullptr;
  localVideoTrack = nullptr;
  localVideoSource = nullptr;
  capturerController = nullptr;
  // Back to the starting values: the next video track is made disabled and the next audio track
  // enabled, unless the flags change first.
  isVideoMuted = true;
  isAudioMuted = false;
}

void WebRTCTrackManager::setFactoryMakerForTesting(std::function<std::shared_ptr<RtcPeerConnectionFactory>()> maker) {
  factoryMaker_ = std::move(maker);
}

void WebRTCTrackManager::setCamerasForTesting(ARDCaptureController::DeviceList cameras) { cameras_ = std::move(cameras); }

}  // namespace quorvane
