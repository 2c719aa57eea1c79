/*
 * Builds the engine's connections, sources, tracks and capturers from the host's media settings,
 * and lists the cameras. The audio processing flags are state shared between calls:
 * createPeerConnection writes them from its constraints and createAudioSource reads them, so a
 * connection has to be made before the audio source its constraints should affect. Sources are
 * checked to be the engine's own type before a track or capturer is built on them. Failures are
 * printed and returned as null.
 */
#include "rtcengine/engine_factory.h"

#include <gst/gst.h>

#include "platform/debug_print.h"
#include "rtcengine/engine_camera_capturer.h"
#include "rtcengine/engine_peer_connection.h"
#include "rtcengine/engine_video_source.h"
#include "rtcengine/engine_video_track.h"
#include "rtcengine/gst_support.h"
#include "rtcengine/local_audio_track.h"

namespace quorvane::rtcengine {
namespace {

// An absent key leaves the flag as it was; a present one sets it, and any text other than "true"
// turns it off.
void applyFlag(const RtcMediaConstraints& constraints, const char* key, bool& flag) {
  if (auto value = constraints.value(key)) flag = *value == "true";
}

// Adds one caps structure to the camera as a format. Width and height must be plain integers: a
// structure that gives either as a range or a list is skipped.
void addFormats(const GstStructure* s, CallCamera& camera) {
  int width = 0, height = 0;
  if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height)) return;
  CallCameraFormat format{width, height, {}};
  const GValue* rate = gst_structure_get_value(s, "framerate");
  auto fraction = [](const GValue* v) {
    // Turns 30/1 into 30.0 and 15/2 into 7.5; the lower bound of 1 keeps a zero denominator from
    // dividing.
    return double(gst_value_get_fraction_numerator(v)) / std::max(1, gst_value_get_fraction_denominator(v));
  };
  if (rate && GST_VALUE_HOLDS_FRACTION(rate)) {
    // A fixed rate becomes a range whose ends are equal, so 30/1 is stored as 30 to 30.
    format.frameRateRanges.push_back({fraction(rate), fraction(rate)});
  } else if (rate && GST_VALUE_HOLDS_FRACTION_RANGE(rate)) {
    format.frameRateRanges.push_back(
        {fraction(gst_value_get_fraction_range_min(rate)), fraction(gst_value_get_fraction_range_max(rate))});
  } else if (rate && GST_VALUE_HOLDS_LIST(rate)) {
    // Each fraction in the list gets its own range: 15/1 and 30/1 give 15 to 15 and 30 to 30, not
    // 15 to 30. Entries that are not fractions are passed over.
    for (guint i = 0; i < gst_value_list_get_size(rate); ++i) {
      const GValue* one = gst_value_list_get_value(rate, i);
      if (GST_VALUE_HOLDS_FRACTION(one)) format.frameRateRanges.push_back({fraction(one), fraction(one)});
    }
  }
  // A format whose rate is absent or of another type is still kept, with no frame rate ranges.
  camera.formats.push_back(std::move(format));
}

}  // namespace

std::shared_ptr<RtcPeerConnection> EngineFactory::createPeerConnection(
    const RtcConfiguration& configuration, const RtcMediaConstraints& constraints,
    std::shared_ptr<RtcPeerConnectionObserver> observer) {
  {
    // The flags stay in the factory after this call: keys the next connection does not name keep
    // the values set here. Sources already made are not changed.
    std::lock_guard lock(mutex_);
    applyFlag(constraints, "googNoiseSuppression", processing_.noiseSuppression);
    applyFlag(constraints, "googEchoCancellation", processing_.echoCancellation);
    applyFlag(constraints, "googAutoGainControl", processing_.autoGainControl);
    applyFlag(constraints, "googHighpassFilter", processing_.highpassFilter);
  }
  std::string error;
  auto made = EnginePeerConnection::make(configuration, std::move(observer),
                                         settings_.audioPlaybackLaunch.value_or(kDefaultPlaybackLaunch), error);
  if (!made) qorPrint("#call no peer connection: " + error);
  return made;
}

// Its own constraints are not read; the processing comes from the flags left by
// createPeerConnection.
std::shared_ptr<RtcAudioSource> EngineFactory::createAudioSource(const RtcMediaConstraints&) {
  AudioProcessing processing;
  {
    // Copies the flags so that the lock is not held while the capture pipeline is built and
    // started.
    std::lock_guard lock(mutex_);
    processing = processing_;
  }
  // The host's description wins. Without one, PulseAudio is used if its element is installed, else
  // a live source of silence, so that a call still has an audio track to send.
  const std::string capture = settings_.audioCaptureLaunch.value_or(
      hasElement("pulsesrc") ? "pulsesrc" : "audiotestsrc is-live=true wave=silence");
  std::string error;
  auto made = EngineAudioSource::make(capture, processing, error);
  if (!made) qorPrint("#call no audio source: " + error);
  return made;
}

std::shared_ptr<RtcAudioTrack> EngineFactory::createAudioTrack(std::shared_ptr<RtcAudioSource> source,
                                                               const std::string& trackId) {
  // The cast gives null for a null source or one of another class, and the caller then gets a null
  // track.
  auto own = std::dynamic_pointer_cast<EngineAudioSource>(source);
  return own ? std::make_shared<LocalAudioTrack>(own, trackId) : nullptr;
}

std::shared_ptr<RtcVideoSource> EngineFactory::createVideoSource() {
  std::string error;
  auto made = EngineVideoSource::make(error);
  if (!made) qorPrint("#call no video source: " + error);
  return made;
}

std::shared_ptr<RtcVideoTrack> EngineFactory::createVideoTrack(std::shared_ptr<RtcVideoSource> source,
                                                               const std::string& trackId) {
  auto own = std::dynamic_pointer_cast<EngineVideoSource>(source);
  return own ? std::make_shared<EngineVideoTrack>(own, trackId) : nullptr;
}

std::shared_ptr<RtcCameraCapturer> EngineFactory::createCameraCapturer(std::shared_ptr<RtcVideoSource> source) {
  auto own = std::dynamic_pointer_cast<EngineVideoSource>(source);
  return own ? std::make_shared<EngineCameraCapturer>(own) : nullptr;
}

std::vector<CallCamera> EngineFactory::captureDevices() const {
  // A table from the host replaces detection altogether, even when it is empty.
  if (settings_.cameras) return *settings_.cameras;
  return monitoredCameras();
}

std::vector<std::string> EngineFactory::videoCodecs() const { return {"VP8"}; }

std::vector<CallCamera> EngineFactory::monitoredCameras() {
  std::vector<CallCamera> out;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  GstCaps* raw = gst_caps_new_empty_simple("video/x-raw");
  // Only video sources that offer raw video match. The monitor does not take over the caller's
  // reference to the caps, hence the unref after it.
  gst_device_monitor_add_filter(monitor, "Video/Source", raw);
  gst_caps_unref(raw);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* d = devices; d; d = d->next) {
    GstDevice* device = GST_DEVICE(d->data);
    CallCamera camera;
    gchar* name = gst_device_get_display_name(device);
    camera.name = name ? name : "camera";
    g_free(name);
    // The position follows the order of listing, not the hardware: the first camera is called
    // front and all later ones back.
    camera.position = out.empty() ? CallCameraPosition::front : CallCameraPosition::back;
    GstStructure* properties = gst_device_get_properties(device);
    const gchar* path = properties ? gst_structure_get_string(properties, "device.path") : nullptr;
    // With a device path, the path is the identifier and v4l2src opens exactly that device.
    // Without one, the display name identifies the camera and autovideosrc picks the device
    // itself.
    camera.uniqueId = path ? path : camera.name;
    camera.launchDescription = path ? std::string("v4l2src device=") + path : "autovideosrc";
    if (properties) gst_structure_free(properties);
    // A device may give no caps; it is then still listed, with no formats.
    if (GstCaps* caps = gst_device_get_caps(device)) {
      for (guint i = 0; i < gst_caps_get_size(caps); ++i) addFormats(gst_caps_get_structure(caps, i), camera);
      gst_caps_unref(caps);
    }
    out.push_back(std::move(camera));
  }
  // The list and a reference to each device belong to the caller, so both are released here; the
  // cameras hold copied strings and do not depend on them.
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return out;
}

}  // namespace quorvane::rtcengine
