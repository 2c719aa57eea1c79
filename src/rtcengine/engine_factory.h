// The peer-connection factory of the engine: sources, tracks, capturers and connections, the
// cameras and the video encoders.
#pragma once

#include <mutex>

#include "rtc/rtc_engine.h"
#include "rtcengine/engine_audio_source.h"

namespace quorvane::rtcengine {

class EngineFactory final : public RtcPeerConnectionFactory {
 public:
  explicit EngineFactory(RtcMediaSettings settings) : settings_(std::move(settings)) {}

  std::shared_ptr<RtcPeerConnection> createPeerConnection(const RtcConfiguration& configuration,
                                                          const RtcMediaConstraints& constraints,
                                                          std::shared_ptr<RtcPeerConnectionObserver> observer) override;
  std::shared_ptr<RtcAudioSource> createAudioSource(const RtcMediaConstraints& constraints) override;
  std::shared_ptr<RtcAudioTrack> createAudioTrack(std::shared_ptr<RtcAudioSource> source,
                                                  const std::string& trackId) override;
  std::shared_ptr<RtcVideoSource> createVideoSource() override;
  std::shared_ptr<RtcVideoTrack> createVideoTrack(std::shared_ptr<RtcVideoSource> source,
                                                  const std::string& trackId) override;
  std::shared_ptr<RtcCameraCapturer> createCameraCapturer(std::shared_ptr<RtcVideoSource> source) override;
  std::vector<CallCamera> captureDevices() const override;
  std::vector<std::string> videoCodecs() const override;

  // The cameras GStreamer's device monitor lists (the first is the front one).
  static std::vector<CallCamera> monitoredCameras();

 private:
  const RtcMediaSettings settings_;
  std::mutex mutex_;
  AudioProcessing processing_;  // the latest peer-connection constraints' (under mutex_)
};

}  // namespace quorvane::rtcengine
