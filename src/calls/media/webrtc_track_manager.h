// WebRTCTrackManager: what the local user sends into calls: the engine's peer-connection factory,
// the local audio track, the local video source and track with the camera capture around them,
// and the mute flags the tracks start with. The local video follows the media-server connection's
// quality step (triggerAdaptiveResolution).
//
// - The participant list always answers a list (empty without a call), so a video track is made
//   and the step's format applied also before a call has participants (the link preview needs it).
// - The mute flags are atomic (call control reads them from any thread); everything else is
//   confined to the main queue.
// - Device orientation notifications and the audio level-control constraint have no Linux meaning:
//   nothing is done for them.
// - Without the call engine the factory is null and no track is made.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "calls/media/ard_capture_controller.h"
#include "calls/media/bitrate.h"
#include "calls/media/local_track_delegate.h"
#include "quorvane/video_width_height_adjuster.h"
#include "rtc/rtc_engine.h"

namespace quorvane {

class WebRTCTrackManager {
 public:
  static constexpr const char* kARDMediaStreamId = "ARDAMS";
  static constexpr const char* kARDAudioTrackId = "ARDAMSa0";
  static constexpr const char* kARDVideoTrackId = "ARDAMSv0";

  static WebRTCTrackManager& shared();
  ~WebRTCTrackManager();

  std::shared_ptr<LocalTrackDelegate> delegate;
  std::atomic<bool> isAudioMuted{false};
  std::atomic<bool> isVideoMuted{true};
  std::shared_ptr<RtcPeerConnectionFactory> factory;
  std::shared_ptr<ARDCaptureController> capturerController;
  std::shared_ptr<RtcVideoSource> localVideoSource;
  std::shared_ptr<RtcVideoTrack> localVideoTrack;
  std::shared_ptr<RtcAudioTrack> localAudioTrack;
  // Kept for the host (CallManager), never consulted here.
  std::shared_ptr<VideoWidthHeightAdjuster> videoWidthHeightAdjuster = std::make_shared<DefaultVideoWidthHeightAdjuster>();

  // Makes the factory when absent (the engine's encoders, VP8 preferred).
  std::shared_ptr<RtcPeerConnectionFactory> createPeerConnectionFactory();
  // Makes or reuses the local video track ("ARDAMSv0", disabled while video is muted, the camera
  // running either way) and starts capture.
  std::shared_ptr<RtcVideoTrack> createLocalVideoTrack();
  // Makes or reuses the local audio track ("ARDAMSa0", disabled while audio is muted).
  std::shared_ptr<RtcAudioTrack> createLocalAudioTrack();
  void createCapturerController();
  void startCapture();
  void stopCapture();
  // Adapts the local video to the present quality step; nothing while the step is not known.
  void triggerAdaptiveResolution();
  void changeAdaptiveResolution(std::int32_t width, std::int32_t height, std::int32_t fps);
  // Drops the factory, tracks, source and capture (stopping it) and resets the mute flags.
  void releaseLocalTracks();

  // Tests: what makes a factory (the call engine's by default) and the cameras the capture
  // controller sees (the call media catalog's by default); nullptr restores the default.
  void setFactoryMakerForTesting(std::function<std::shared_ptr<RtcPeerConnectionFactory>()> maker);
  void setCamerasForTesting(ARDCaptureController::DeviceList cameras);
  // Tests: where the present quality step is read (the media-server channel's currentBitRate by
  // default); nullptr restores the default.
  void setQualityStepForTesting(std::function<std::optional<Bitrate>()> step);

 private:
  std::function<std::shared_ptr<RtcPeerConnectionFactory>()> factoryMaker_;
  std::function<std::optional<Bitrate>()> qualityStep_;
  ARDCaptureController::DeviceList cameras_;
};

}  // namespace quorvane
