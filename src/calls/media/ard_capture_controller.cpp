/*
 * Turns the wanted camera side and the stored resolution into a single capturer start. Each choice
 * feeds the next: the camera gives the formats, the chosen format gives the frame rate, and all
 * three go to the capturer. The camera list is fetched anew on each search, and the public fields
 * are read at each start, so a changed side or setting takes effect at the next startCapture.
 */
#include "calls/media/ard_capture_controller.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "calls/media/call_media_catalog.h"
#include "platform/debug_print.h"

namespace quorvane {

ARDCaptureController::ARDCaptureController(std::shared_ptr<RtcCameraCapturer> capturer,
                                           std::shared_ptr<ARDSettingsModel> settings, DeviceList devices)
    : capturer(std::move(capturer)), settings(std::move(settings)),
      devices_(devices ? std::move(devices) : DeviceList(&CallMediaCatalog::cameras)) {}

void ARDCaptureController::startCapture() {
  const auto device = findDevice(usingFrontCamera ? CallCameraPosition::front : CallCameraPosition::back);
  const auto format = device ? selectFormat(*device) : std::nullopt;
  if (!device || !format || !capturer) return;
  const int fps = selectFps(format);
  // The outcome arrives through this callback and is only printed; the caller of startCapture gets
  // no result.
  capturer->startCapture(*device, *format, fps, [](bool started, std::string error) {
    if (started)
      qorPrint("#call camera capture started");
    else
      qorPrint("#call camera capture did not start: " + error);
  });
}

std::optional<CallCamera> ARDCaptureController::findDevice(CallCameraPosition position) {
  const auto devices = devices_();
  if (devices.empty()) return std::nullopt;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    CallCameraPosition at = devices[i].position;
    // With two cameras of unspecified position, a request for front returns index 0 and one for
    // back returns index 1.
    if (at == CallCameraPosition::unspecified) at = i == 0 ? CallCameraPosition::front : CallCameraPosition::back;
    if (at == position) return devices[i];
  }
  // No camera faces the wanted way, so a picture from the wrong side is preferred to none.
  return devices.front();
}

std::optional<CallCameraFormat> ARDCaptureController::selectFormat(const CallCamera& device) {
  if (device.formats.empty()) return std::nullopt;
  // Without settings the wanted size is 0x0, which makes the format with the smallest width plus
  // height win.
  const std::int64_t wantedWidth = settings ? settings->currentVideoResolutionWidthFromStore() : 0;
  const std::int64_t wantedHeight = settings ? settings->currentVideoResolutionHeightFromStore() : 0;
  std::int64_t best = std::numeric_limits<std::int32_t>::max();
  std::optional<CallCameraFormat> chosen;
  for (const CallCameraFormat& format : device.formats) {
    const std::int64_t difference = std::llabs(wantedWidth - format.width) + std::llabs(wantedHeight - format.height);
    // The <= lets a later equal format replace an earlier one: for a wanted 640x480, 600x480 and
    // 680x480 both differ by 40 and the second listed is taken.
    if (difference <= best) {
      best = difference;
      chosen = format;
    }
  }
  return chosen;
}

int ARDCaptureController::selectFps(const std::optional<CallCameraFormat>& format) {
  if (!format) return 0;
  float highest = 0;
  for (const CallFrameRateRange& range : format->frameRateRanges)
    highest = std::max(highest, static_cast<float>(range.maxFrameRate));
  // The fraction is dropped, so a highest rate of 29.97 gives 29.
  return static_cast<int>(highest);
}

}  // namespace quorvane
