// The call media engine: peer connections, local audio and video, capture and playback. It lives in
// a shared object of the library, libquorvane_rtc.so.<kRtcEngineAbiVersion>, built from
// src/rtcengine/ on GStreamer's webrtcbin and opened at the first call's media (RtcEngineLoader),
// so that a host that only chats never loads GStreamer.
//
// The object exports one plain function, kRtcEngineFactoryName, of type RtcEngineEntry: called
// with the interface version the caller was built for, it returns the process-wide engine (never
// freed), or null when the versions differ. A change of the interface below raises
// kRtcEngineAbiVersion (and with it the file name and the entry's name).
//
// Threads: every call is safe from any thread. Observers, completions and frame sinks are called on
// GStreamer's threads (streaming threads, webrtcbin's own), never with an engine lock held that the
// callee could need: a callee may call back into the engine. After RtcPeerConnection::close()
// returns, that connection calls nothing more. TURN credentials never appear in a log line, an
// element's name or an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/call_media_sources.h"
#include "quorvane/call_records.h"
#include "quorvane/video_track.h"

namespace quorvane {

inline constexpr int kRtcEngineAbiVersion = 2;
inline constexpr const char* kRtcEngineFactoryName = "quorvane_rtc_engine_v2";
inline constexpr const char* kRtcEngineFileName = "libquorvane_rtc.so.2";

enum class RtcIceTransportPolicy { relay, all };
enum class RtcIceConnectionState { newState, checking, connected, completed, failed, disconnected, closed };
enum class RtcIceGatheringState { newState, gathering, complete };
enum class RtcSignalingState { stable, haveLocalOffer, haveRemoteOffer, haveLocalPranswer, haveRemotePranswer, closed };
enum class RtcSdpType { offer, answer };
enum class RtcMediaType { audio, video };

// Mandatory and optional key/value texts ("OfferToReceiveAudio" = "true", ...).
struct RtcMediaConstraints {
  std::map<std::string, std::string> mandatory;
  std::map<std::string, std::string> optional;
  // The value of `key`, mandatory first; nothing when absent.
  std::optional<std::string> value(const std::string& key) const {
    if (auto it = mandatory.find(key); it != mandatory.end()) return it->second;
    if (auto it = optional.find(key); it != optional.end()) return it->second;
    return std::nullopt;
  }
};

struct RtcConfiguration {
  std::vector<RtcIceServer> iceServers;
  RtcIceTransportPolicy iceTransportPolicy = RtcIceTransportPolicy::all;
  bool unifiedPlan = false;  // the engine only speaks unified plan; callers set it to say so
};

struct RtcSessionDescription {
  RtcSdpType type = RtcSdpType::offer;
  std::string sdp;
};

struct RtcIceCandidate {
  std::string sdp;     // "candidate:..." without "a="
  std::string sdpMid;  // the m-line's mid in the local description
  int sdpMLineIndex = 0;
};

// What the engine captures and plays (quorvane/call_media_sources.h); empty texts mean the
// engine's defaults.
struct RtcMediaSettings {
  std::optional<std::string> audioCaptureLaunch;
  std::optional<std::string> audioPlaybackLaunch;
  std::optional<std::vector<CallCamera>> cameras;
};

class RtcAudioTrack {
 public:
  virtual ~RtcAudioTrack() = default;
  virtual std::string trackId() const = 0;
  // A disabled track sends silence.
  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  // The level of the last 100 ms played or sent, in dB below full scale (0 loudest, -127 silence
  // or nothing yet).
  virtual double audioLevelDb() const = 0;
};

// A video track is the host's VideoTrack (frame sinks, enabled).
class RtcVideoTrack : public VideoTrack {};

class RtcAudioSource {
 public:
  virtual ~RtcAudioSource() = default;
};

class RtcVideoSource {
 public:
  virtual ~RtcVideoSource() = default;
  // The frames leave the source at most this size (either orientation, aspect kept) and at most
  // this rate: larger frames are scaled down, extra frames dropped; nothing is scaled up.
  virtual void adaptOutputFormat(int width, int height, int fps) = 0;
};

class RtcMediaStream {
 public:
  virtual ~RtcMediaStream() = default;
  virtual std::string streamId() const = 0;
  virtual std::vector<std::shared_ptr<RtcAudioTrack>> audioTracks() const = 0;
  virtual std::vector<std::shared_ptr<RtcVideoTrack>> videoTracks() const = 0;
};

class RtcTransceiver {
 public:
  virtual ~RtcTransceiver() = default;
  virtual RtcMediaType mediaType() const = 0;
  virtual std::optional<std::string> mid() const = 0;
  // The track the remote side's media for this transceiver reaches (null before a remote
  // description names it).
  virtual std::shared_ptr<RtcAudioTrack> receiverAudioTrack() const = 0;
  virtual std::shared_ptr<RtcVideoTrack> receiverVideoTrack() const = 0;
};

// Camera capture into a video source.
class RtcCameraCapturer {
 public:
  virtual ~RtcCameraCapturer() = default;
  // Starts (or restarts on another camera or format) the camera at `fps`; the completion (any
  // thread) says whether it started and why not.
  virtual void startCapture(const CallCamera& camera, const CallCameraFormat& format, int fps,
                            std::function<void(bool started, std::string error)> completion) = 0;
  virtual void stopCapture(std::function<void()> completion) = 0;
};

// What a peer connection reports (on GStreamer's threads).
class RtcPeerConnectionObserver {
 public:
  virtual ~RtcPeerConnectionObserver() = default;
  virtual void onSignalingChange(RtcSignalingState state) {}
  // A remote stream, with every track the remote description gives it, when that description is
  // applied.
  virtual void onAddStream(std::shared_ptr<RtcMediaStream> stream) {}
  virtual void onRemoveStream(std::shared_ptr<RtcMediaStream> stream) {}
  virtual void onNegotiationNeeded() {}
  virtual void onIceConnectionChange(RtcIceConnectionState state) {}
  virtual void onIceGatheringChange(RtcIceGatheringState state) {}
  virtual void onIceCandidate(const RtcIceCandidate& candidate) {}
};

using RtcSdpCompletion = std::function<void(std::optional<RtcSessionDescription> description, std::string error)>;
using RtcResultCompletion = std::function<void(std::string error)>;  // "" on success

class RtcPeerConnection {
 public:
  virtual ~RtcPeerConnection() = default;
  // Sends the track on a new send-receive transceiver, in the given streams (the msid).
  virtual bool addAudioTrack(std::shared_ptr<RtcAudioTrack> track, const std::vector<std::string>& streamIds) = 0;
  virtual bool addVideoTrack(std::shared_ptr<RtcVideoTrack> track, const std::vector<std::string>& streamIds) = 0;
  // "OfferToReceiveAudio"/"OfferToReceiveVideo" "true": a receive-only transceiver for a kind that
  // is not sent. In an answer, a kind whose value is "false" is answered inactive unless sent.
  virtual void offer(const RtcMediaConstraints& constraints, RtcSdpCompletion completion) = 0;
  virtual void answer(const RtcMediaConstraints& constraints, RtcSdpCompletion completion) = 0;
  virtual void setLocalDescription(const RtcSessionDescription& description, RtcResultCompletion completion) = 0;
  virtual void setRemoteDescription(const RtcSessionDescription& description, RtcResultCompletion completion) = 0;
  virtual void addIceCandidate(const RtcIceCandidate& candidate) = 0;
  virtual std::optional<RtcSessionDescription> localDescription() const = 0;
  virtual std::optional<RtcSessionDescription> remoteDescription() const = 0;
  virtual std::vector<std::shared_ptr<RtcTransceiver>> transceivers() const = 0;
  virtual RtcIceConnectionState iceConnectionState() const = 0;
  // Stops the connection's media; no observer call or completion follows its return.
  virtual void close() = 0;
};

// Makes sources, tracks and connections, and knows the cameras and encoders.
class RtcPeerConnectionFactory {
 public:
  virtual ~RtcPeerConnectionFactory() = default;
  // The peer-connection constraints map onto the local audio processing:
  // "googNoiseSuppression", "googEchoCancellation", "googAutoGainControl", "googHighpassFilter"
  // ("true"/"false"); others are accepted and change nothing.
  virtual std::shared_ptr<RtcPeerConnection> createPeerConnection(const RtcConfiguration& configuration,
                                                                  const RtcMediaConstraints& constraints,
                                                                  std::shared_ptr<RtcPeerConnectionObserver> observer) = 0;
  virtual std::shared_ptr<RtcAudioSource> createAudioSource(const RtcMediaConstraints& constraints) = 0;
  virtual std::shared_ptr<RtcAudioTrack> createAudioTrack(std::shared_ptr<RtcAudioSource> source,
                                                          const std::string& trackId) = 0;
  virtual std::shared_ptr<RtcVideoSource> createVideoSource() = 0;
  virtual std::shared_ptr<RtcVideoTrack> createVideoTrack(std::shared_ptr<RtcVideoSource> source,
                                                          const std::string& trackId) = 0;
  virtual std::shared_ptr<RtcCameraCapturer> createCameraCapturer(std::shared_ptr<RtcVideoSource> source) = 0;
  // The cameras: the host's table when it gave one, else GStreamer's device monitor's.
  virtual std::vector<CallCamera> captureDevices() const = 0;
  // The video encoders' codec names, the preferred one first ("VP8").
  virtual std::vector<std::string> videoCodecs() const = 0;
};

// A call tone: one sound file played in a loop, without a gap, on the call playback description
// until stopped. Safe from any thread.
class RtcTone {
 public:
  // Stops it.
  virtual ~RtcTone() = default;
  // Starts the loop. A stopped tone does not start again.
  virtual void play() = 0;
  // Stops the playback and releases the pipeline; nothing of it plays once this returns.
  virtual void stop() = 0;
};

class RtcEngine {
 public:
  virtual ~RtcEngine() = default;
  // A tone of the sound file, made once its pipeline has prerolled the file (decoded up to its
  // first samples), not playing yet; it plays on `playbackLaunch` (RtcMediaSettings'
  // audioPlaybackLaunch; none: the engine's default). Null when the file is missing, holds no
  // audio that decodes, or the description does not parse (`error` says why).
  virtual std::shared_ptr<RtcTone> createTone(const std::string& file,
                                              const std::optional<std::string>& playbackLaunch,
                                              std::string& error) = 0;
  // A new factory; null when GStreamer or an element it needs is missing (`error` says why).
  virtual std::shared_ptr<RtcPeerConnectionFactory> createFactory(const RtcMediaSettings& settings,
                                                                   std::string& error) = 0;
};

extern "C" {
using RtcEngineEntry = RtcEngine* (*)(int abiVersion);
}

}  // namespace quorvane
