// A peer connection: one webrtcbin in a pipeline of its own. Local tracks enter through an appsrc
// each and leave as Opus (payload 111) or VP8 (payload 96), or with the payload types of a remote
// offer we answer; remote media is decoded to the
// speaker (audio) or to the remote video track's frame sinks. Everything webrtcbin reports reaches
// the observer on webrtcbin's threads, serialised, and never after close().
#pragma once

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/rtc_engine.h"
#include "rtcengine/media_feed.h"
#include "rtcengine/sample_input.h"
#include "rtcengine/sdp_text.h"

namespace quorvane::rtcengine {

class EngineMediaStream;
class EngineVideoTrack;
class RemoteAudioTrack;

// How long a connected path may stay silent before it counts as disconnected, then failed (a
// connection that receives media is silent when no RTP packet of it arrives; one that only sends,
// when nothing at all arrives); packets that flow again make it connected again. A negotiated
// connection that never connects (no candidate pair works, no relay allocation) counts as failed
// after the second time too, for good.
struct IceLivenessLimits {
  std::chrono::milliseconds disconnectedAfter{5000};
  std::chrono::milliseconds failedAfter{30000};
};

class EnginePeerConnection final : public RtcPeerConnection, public std::enable_shared_from_this<EnginePeerConnection> {
 public:
  static std::shared_ptr<EnginePeerConnection> make(const RtcConfiguration& configuration,
                                                    std::shared_ptr<RtcPeerConnectionObserver> observer,
                                                    std::string playbackLaunch, std::string& error);
  ~EnginePeerConnection() override;

  bool addAudioTrack(std::shared_ptr<RtcAudioTrack> track, const std::vector<std::string>& streamIds) override;
  bool addVideoTrack(std::shared_ptr<RtcVideoTrack> track, const std::vector<std::string>& streamIds) override;
  void offer(const RtcMediaConstraints& constraints, RtcSdpCompletion completion) override;
  void answer(const RtcMediaConstraints& constraints, RtcSdpCompletion completion) override;
  void setLocalDescription(const RtcSessionDescription& description, RtcResultCompletion completion) override;
  void setRemoteDescription(const RtcSessionDescription& description, RtcResultCompletion completion) override;
  void addIceCandidate(const RtcIceCandidate& candidate) override;
  std::optional<RtcSessionDescription> localDescription() const override;
  std::optional<RtcSessionDescription> remoteDescription() const override;
  std::vector<std::shared_ptr<RtcTransceiver>> transceivers() const override;
  RtcIceConnectionState iceConnectionState() const override;
  void close() override;

  // The liveness monitor's tick (ice_liveness_monitor.h).
  void checkLiveness();
  static void setLivenessLimitsForTesting(IceLivenessLimits limits);

 private:
  EnginePeerConnection() = default;

  // A local track sent on a transceiver of its own. Its chain (appsrc, encoder, payloader) is
  // made and linked to webrtcbin when the connection first offers or takes a remote offer, so
  // that it packs with the payload type the negotiation settles on.
  struct Sender {
    RtcMediaType type = RtcMediaType::audio;
    GstWebRTCRTPTransceiver* transceiver = nullptr;  // a reference, dropped at close
    GstPad* sink = nullptr;                          // webrtcbin's pad, a reference dropped at close
    bool linked = false;
    std::string streamId;
    std::string trackId;
    MediaFeed* feed = nullptr;
    std::uint64_t consumer = 0;  // 0 until linked
    std::shared_ptr<void> track;  // keeps the feed alive
    std::shared_ptr<SampleInput> input;
    guint32 ssrc = 0;  // fixed when added, named in every description
  };
  struct Receiver {
    RtcMediaType type = RtcMediaType::audio;
    std::shared_ptr<RemoteAudioTrack> audio;
    std::shared_ptr<EngineVideoTrack> video;
    bool fed = false;  // a stream of webrtcbin's is linked to it
  };

  bool addSender(RtcMediaType type, const std::string& trackId, MediaFeed& feed, std::shared_ptr<void> track,
                 const std::vector<std::string>& streamIds);
  // Links the senders not linked yet: with the payload types of `remoteOffer` when one is given
  // (for the codecs it has), else with the engine's own.
  void linkSenders(const std::string* remoteOffer);
  std::shared_ptr<SampleInput> linkSender(const Sender& sender, int payload);
  void createDescription(bool offer, const RtcMediaConstraints& constraints, RtcSdpCompletion completion);
  void setDescription(bool local, const RtcSessionDescription& description, RtcResultCompletion completion);
  void applyRemoteStreams(const std::string& sdp);
  void described(bool local);
  // The sent m-lines (after a description was made: each sender's transceiver knows its line).
  std::map<unsigned, SentTrack> sentTracks() const;
  void addReceiveOnly(RtcMediaType type);
  void report(RtcIceConnectionState state);
  void onPadAdded(GstPad* pad);
  // The receiver a stream of `type` that webrtcbin gives the transceiver of `mline` feeds; null when
  // a receiver of another kind holds that line and none of the stream's kind is left. Under mutex_.
  Receiver* receiverFor(unsigned mline, RtcMediaType type);
  // Links a stream no receiver takes to a sink that drops it (an unlinked pad would stop the
  // bundle's other streams).
  void drain(GstPad* pad);
  void watchPackets();
  // Times the RTP packets of a received stream (webrtcbin's source pad `pad`).
  void watchMedia(GstPad* pad);
  // Runs `call` unless closed, serialised with every other report.
  void deliver(const std::function<void()>& call);

  static void padAdded(GstElement* webrtc, GstPad* pad, gpointer self);
  static void iceCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer self);
  static void negotiationNeeded(GstElement* webrtc, gpointer self);
  static void notifyIceConnection(GObject* webrtc, GParamSpec*, gpointer self);
  static void notifyIceGathering(GObject* webrtc, GParamSpec*, gpointer self);
  static void notifySignaling(GObject* webrtc, GParamSpec*, gpointer self);

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::string playbackLaunch_;
  std::shared_ptr<RtcPeerConnectionObserver> observer_;

  // A delivery to the observer holds deliveryMutex_, so close() returns only once no callback runs
  // any more. The host's own calls only read closed_: an observer may call another connection from
  // its callback (two connections trickling to each other on their threads), and taking that
  // connection's delivery lock there would deadlock the two threads.
  std::recursive_mutex deliveryMutex_;
  std::atomic<bool> closed_{false};  // set under deliveryMutex_

  mutable std::mutex mutex_;
  std::vector<Sender> senders_;
  std::map<unsigned, Receiver> receivers_;  // by m-line index
  std::map<std::string, std::shared_ptr<EngineMediaStream>> streams_;
  // The ICE sources' pads whose packets the liveness check times (a reference each), with their
  // probes, removed at close; none is added once closed.
  struct PacketProbe {
    GstElement* source;  // identity only
    GstPad* pad;
    gulong id;
  };
  std::vector<PacketProbe> packetProbes_;
  bool probesRemoved_ = false;
  RtcIceConnectionState reported_ = RtcIceConnectionState::newState;
  RtcIceConnectionState webrtcState_ = RtcIceConnectionState::newState;
  bool frozenFailed_ = false;  // negotiated and never connected: failed for good

  std::atomic<std::int64_t> lastPacketNs_{0};
  // The last RTP packet of a received stream, 0 until one came. A connection that receives media
  // is judged by it alone: the far end's ICE checks and receiver reports go on when the peer
  // behind a media server is gone, and they must not keep such a path alive.
  std::atomic<std::int64_t> lastMediaNs_{0};
  bool hasLocal_ = false, hasRemote_ = false;  // under mutex_
  std::int64_t negotiatedNs_ = 0;              // when both descriptions were set (under mutex_)
};

}  // namespace quorvane::rtcengine
