// Where call media comes from and goes to. The call engine captures and plays through GStreamer
// launch descriptions (the text gst-launch-1.0 takes): by default the microphone is "pulsesrc"
// (where that element is installed, else silence), the speaker "autoaudiosink", and the cameras
// are the video sources GStreamer's device monitor lists. A host replaces any of them, for example
// with its own capture, a file or a test source:
//
//   CallMediaSources::setAudioCaptureLaunch("audiotestsrc is-live=true wave=sine");
//   CallMediaSources::setCameras({{.uniqueId = "test", .name = "Test camera",
//                                  .position = CallCameraPosition::front,
//                                  .launchDescription = "videotestsrc is-live=true",
//                                  .formats = {{640, 480, {{1, 30}}}}}});
//
// A capture description must produce raw audio (or raw video for a camera) on its one free source
// pad; the playback description must take raw audio on its one free sink pad. The values are
// taken when a call's media starts; a change applies from the next call on. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

enum class CallCameraPosition { unspecified, front, back };

struct CallFrameRateRange {
  double minFrameRate = 0;
  double maxFrameRate = 0;
};

// One capture format of a camera: its picture size and the frame rates it can run at.
struct CallCameraFormat {
  int width = 0;
  int height = 0;
  std::vector<CallFrameRateRange> frameRateRanges;
};

struct CallCamera {
  std::string uniqueId;
  std::string name;
  // On Linux cameras rarely say where they face: unless the host names positions, the first
  // camera listed is the front one and the others are back cameras.
  CallCameraPosition position = CallCameraPosition::unspecified;
  // The source of its frames; the chosen format is asked of it through caps after it.
  std::string launchDescription;
  std::vector<CallCameraFormat> formats;
};

class CallMediaSources {
 public:
  // std::nullopt goes back to the default.
  static void setAudioCaptureLaunch(std::optional<std::string> launchDescription);
  static std::optional<std::string> audioCaptureLaunch();
  static void setAudioPlaybackLaunch(std::optional<std::string> launchDescription);
  static std::optional<std::string> audioPlaybackLaunch();
  // The cameras calls choose from (front or back, then the format nearest the media settings'
  // resolution); std::nullopt goes back to the device monitor's list.
  static void setCameras(std::optional<std::vector<CallCamera>> cameras);
  static std::optional<std::vector<CallCamera>> cameras();
};

}  // namespace quorvane
