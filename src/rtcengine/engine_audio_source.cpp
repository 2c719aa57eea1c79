#include "rtcengine/engine_audio_source.h"

#include "rtcengine/gst_support.h"

namespace quorvane::rtcengine {

std::shared_ptr<EngineAudioSource> EngineAudioSource::make(const std::string& captureLaunch,
                                                           const AudioProcessing& processing, std::string& error) {
  auto source = std::make_shared<EngineAudioSource>();
  // webrtcdsp's echo canceller needs the playback's echo probe in the same process; the
  // speaker's pipeline of each call carries one (EnginePeerConnection), so the canceller is only
  // asked for when a call plays sound. Noise suppression, gain control and the high-pass filter
  // work on the capture alone.
  std::string dsp;
  if (hasElement("webrtcdsp"))
    dsp = std::string(" ! webrtcdsp echo-cancel=false noise-suppression=") + (processing.noiseSuppression ? "true" : "false") +
          " gain-control=" + (processing.autoGainControl ? "true" : "false") +
          " high-pass-filter=" + (processing.highpassFilter ? "true" : "false");
  const std::string description = captureLaunch +
                                  " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1" +
                                  dsp + " ! appsink name=out";
  EngineAudioSource* raw = source.get();
  source->pipeline_ = SamplePipeline::make(description, [raw](GstSample* sample) { raw->feed_.push(sample); }, error);
  if (!source->pipeline_) return nullptr;
  if (!source->pipeline_->start()) {
    error = "the audio capture does not start";
    return nullptr;
  }
  return source;
}

}  // namespace quorvane::rtcengine
