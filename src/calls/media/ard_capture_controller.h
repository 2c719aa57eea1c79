// Starts the camera for a call's local video: the camera facing the wanted way (else the first),
// the format nearest the media settings' resolution, its highest frame rate. Device orientation
// notifications have no Linux meaning and are not touched.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "calls/media/ard_settings_model.h"
#include "quorvane/call_media_sources.h"
#include "rtc/rtc_engine.h"

namespace quorvane {

class ARDCaptureController {
 public:
  using DeviceList = std::function<std::vector<CallCamera>()>;

  // `devices` lists the cameras (the call media catalog's unless a test gives its own).
  ARDCaptureController(std::shared_ptr<RtcCameraCapturer> capturer, std::shared_ptr<ARDSettingsModel> settings,
                       DeviceList devices = {});

  // Starts (or restarts) the capturer; nothing without a camera, a format or a capturer.
  void startCapture();
  // The first camera at `position`, else the first camera; none without cameras. A camera whose
  // position is unspecified counts as front when it is the first listed, back otherwise.
  std::optional<CallCamera> findDevice(CallCameraPosition position);
  // The format with the smallest |Δwidth| + |Δheight| from the stored resolution (the last of equal
  // ones); a format whose difference does not fit 32 bits is skipped. None without formats.
  std::optional<CallCameraFormat> selectFormat(const CallCamera& device);
  // The highest maximum frame rate of the format's ranges, truncated; 0 without ranges or format.
  static int selectFps(const std::optional<CallCameraFormat>& format);

  bool usingFrontCamera = true;
  std::shared_ptr<RtcCameraCapturer> capturer;
  std::shared_ptr<ARDSettingsModel> settings;

 private:
  DeviceList devices_;
};

}  // namespace quorvane
