/*
 * Runs one WebRTC connection on a GStreamer pipeline built around a webrtcbin element. Samples of
 * local tracks go from their feeds through an encoding chain into webrtcbin, and an incoming pad
 * that finds a receiver gets a decoding chain for its remote track. Descriptions are made and
 * applied through promises, whose replies go out through deliver(), which stops calling once
 * close() has begun. mutex_ guards senders, receivers, probes and the ICE state; where both locks
 * are needed, deliveryMutex_ is taken first. Senders have to be added before the description that
 * is to carry them, since linking happens there.
 */
#include "rtcengine/engine_peer_connection.h"

#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>

#include <algorithm>
#include <set>

#include "platform/debug_print.h"
#include "rtcengine/engine_media_stream.h"
#include "rtcengine/engine_transceiver.h"
#include "rtcengine/engine_video_track.h"
#include "rtcengine/gst_support.h"
#include "rtcengine/ice_agent_linger.h"
#include "rtcengine/ice_agent_options.h"
#include "rtcengine/ice_liveness_monitor.h"
#include "rtcengine/local_audio_track.h"
#include "rtcengine/remote_audio_track.h"
#include "rtcengine/sdp_text.h"

namespace quorvane::rtcengine {
namespace {

// The payload types the engine offers; answering an offer, a sender takes the one the offer gives
// its codec.
constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;

int defaultPayload(RtcMediaType type) { return type == RtcMediaType::audio ? kOpusPayload : kVp8Payload; }

const char* encodingName(RtcMediaType type) { return type == RtcMediaType::audio ? "OPUS" : "VP8"; }

// `ssrc` 0: the caps of a transceiver that does not send.
std::string rtpCaps(RtcMediaType type, int payload, guint32 ssrc) {
  const std::string pt = std::to_string(payload);
  const std::string source = ssrc ? ",ssrc=(uint)" + std::to_string(ssrc) : "";
  return type == RtcMediaType::audio
             ? "application/x-rtp,media=audio,encoding-name=OPUS,payload=" + pt +
                   ",clock-rate=48000,encoding-params=(string)2" + source
             : "application/x-rtp,media=video,encoding-name=VP8,payload=" + pt +
                   ",clock-rate=90000,rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,"
                   "rtcp-fb-ccm-fir=(boolean)true" +
                   source;
}

// A local track's samples from its appsrc to webrtcbin: encoded and packed with `payload`, sent
// from `ssrc`.
std::string sendingChain(RtcMediaType type, int payload, guint32 ssrc) {
  // Holds two properties at once, because it is put right after "pt=" in the launch text: payload
  // 111 and ssrc 7 read "pt=111 ssrc=7", so the payloader stamps the same source that the caps
  // behind it announce.
  const std::string pt = std::to_string(payload) + " ssrc=" + std::to_string(ssrc);
  // leaky=downstream makes a full queue drop its oldest buffers rather than block the thread that
  // fills it; 200000000 ns is 200 ms of sound.
  if (type == RtcMediaType::audio)
    return "appsrc name=in ! queue leaky=downstream max-size-time=200000000 ! audioconvert ! audioresample ! "
           "opusenc bitrate=32000 ! rtpopuspay pt=" +
           pt + " ! capsfilter caps=\"" + rtpCaps(type, payload, ssrc) + "\"";
  // At most 4 raw frames wait for the encoder, the oldest dropped first, so a slow encoder loses
  // frames instead of adding delay.
  return "appsrc name=in ! queue leaky=downstream max-size-buffers=4 ! videoconvert ! "
         "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=30 target-bitrate=800000 end-usage=cbr "
         "error-resilient=partitions ! rtpvp8pay pt=" +
         pt + " picture-id-mode=15-bit ! capsfilter caps=\"" + rtpCaps(type, payload, ssrc) + "\"";
}

std::mutex& limitsMutex() {
  static std::mutex m;
  return m;
}
IceLivenessLimits& limits() {
  static IceLivenessLimits l;
  return l;
}

// The steady clock does not step with the wall clock, so the difference of two stamps is real
// elapsed time. In negotiatedNs_ and lastMediaNs_ a value of 0 stands for "not yet".
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A probe that writes the time of each buffer passing `pad` to `stamp` (which outlives the probe:
// the connection removes its probes at close). Its id.
gulong stampEachBuffer(GstPad* pad, std::atomic<std::int64_t>& stamp) {
  // Both probe types are asked for, since a pad may push packets singly or as lists and a probe
  // for one alone would miss the other. The callback stores a time and lets the data pass.
  return gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo*, gpointer at) {
        *static_cast<std::atomic<std::int64_t>*>(at) = nowNs();
        return GST_PAD_PROBE_OK;
      },
      &stamp, nullptr);
}

GstCaps* codecCaps(RtcMediaType type, int payload, guint32 ssrc) {
  return gst_caps_from_string(rtpCaps(type, payload, ssrc).c_str());
}
GstCaps* codecCaps(RtcMediaType type) { return codecCaps(type, defaultPayload(type), 0); }

// A sender's synchronisation source, fixed before the first description: webrtcbin lists a sender's
// "a=ssrc" only once its caps carry one, and caps reach it with the first encoded packet, often after
// the offer is made. A bundling receiver given an offer without them cannot tell which m-line a
// stream belongs to.
guint32 newSsrc() {
  // Zero is drawn again because rtpCaps reads it as a transceiver that does not send.
  guint32 ssrc = 0;
  while (ssrc == 0) ssrc = g_random_int();
  return ssrc;
}

std::optional<RtcMediaType> transceiverType(GstWebRTCRTPTransceiver* transceiver) {
  // The kind is asked first and the first caps structure of the preferences second; with neither
  // known the result is empty, and the loops over the transceivers skip that one.
  GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
  g_object_get(transceiver, "kind", &kind, nullptr);
  if (kind == GST_WEBRTC_KIND_AUDIO) return RtcMediaType::audio;
  if (kind == GST_WEBRTC_KIND_VIDEO) return RtcMediaType::video;
  // A sending transceiver has no kind before its caps are negotiated: its codec says it.
  GstCaps* preferences = nullptr;
  g_object_get(transceiver, "codec-preferences", &preferences, nullptr);
  std::optional<RtcMediaType> type;
  if (preferences && gst_caps_get_size(preferences) > 0) {
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(preferences, 0), "media");
    if (media) type = std::string(media) == "video" ? RtcMediaType::video : RtcMediaType::audio;
  }
  if (preferences) gst_caps_unref(preferences);
  return type;
}

// Calls `each` with pointers borrowed from the array, whose references are dropped with it at the
// end; code that wants to keep a transceiver has to take its own reference.
template <typename Each>
void forEachTransceiver(GstElement* webrtc, Each each) {
  GArray* list = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceivers", &list);
  if (!list) return;
  for (guint i = 0; i < list->len; ++i) each(g_array_index(list, GstWebRTCRTPTransceiver*, i));
  g_array_unref(list);
}

std::optional<RtcSessionDescription> descriptionProperty(GstElement* webrtc, const char* property) {
  GstWebRTCSessionDescription* description = nullptr;
  g_object_get(webrtc, property, &description, nullptr);
  if (!description) return std::nullopt;
  gchar* text = gst_sdp_message_as_text(description->sdp);
  // Anything but an offer is given back as an answer, a provisional answer included. The text and
  // the copy of the description belong to this function, which frees both.
  RtcSessionDescription out{description->type == GST_WEBRTC_SDP_TYPE_OFFER ? RtcSdpType::offer : RtcSdpType::answer,
                            text ? text : ""};
  g_free(text);
  gst_webrtc_session_description_free(description);
  return out;
}

// A promise's reply handed to a callback that holds the connection weakly.
struct PromiseCall {
  std::weak_ptr<EnginePeerConnection> connection;
  // An empty `error` means success; `reply` may be null even then, and it belongs to the promise,
  // so it is good only during the call.
  std::function<void(EnginePeerConnection&, const GstStructure* reply, std::string error)> done;
};

// Wraps `done` in a heap-allocated PromiseCall: the change function uses it, the destroy function
// deletes it. The caller gets one reference to the promise and drops it after emitting the signal.
// If the connection is gone when the answer comes, `done` is not run, so a completion may never be
// called.
GstPromise* promiseFor(std::weak_ptr<EnginePeerConnection> connection,
                       std::function<void(EnginePeerConnection&, const GstStructure*, std::string)> done) {
  auto* call = new PromiseCall{std::move(connection), std::move(done)};
  // The promise is answered, or dropped unanswered when the connection's thread stops first, on
  // webrtcbin's thread, which GLib's own locks hand it to.
  handOverCallbackData(call);
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        takenCallbackData(data);
        auto* call = static_cast<PromiseCall*>(data);
        auto connection = call->connection.lock();
        if (!connection) return;
        std::string error;
        const GstStructure* reply = nullptr;
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
          error = "the request was interrupted";
        } else {
          reply = gst_promise_get_reply(promise);
          // webrtcbin answers a failed request with an ordinary reply that has an "error" field,
          // so REPLIED alone does not mean success.
          if (reply && gst_structure_has_field(reply, "error")) {
            GError* gerror = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
            error = gerror ? gerror->message : "the request failed";
            if (gerror) g_error_free(gerror);
          }
        }
        call->done(*connection, reply, error);
      },
      call, [](gpointer data) {
        takenCallbackData(data);
        delete static_cast<PromiseCall*>(data);
      });
}

}  // namespace

void EnginePeerConnection::setLivenessLimitsForTesting(IceLivenessLimits value) {
  std::lock_guard lock(limitsMutex());
  limits() = value;
}

// Builds the pipeline, configures webrtcbin, connects the signals and only then starts playing, so
// that no callback from the start is lost. On failure it returns null and sets `error`; when the
// start itself fails, the destructor's close() takes the pipeline down.
std::shared_ptr<EnginePeerConnection> EnginePeerConnection::make(const RtcConfiguration& configuration,
                                                                 std::shared_ptr<RtcPeerConnectionObserver> observer,
                                                                 std::string playbackLaunch, std::string& error) {
  std::shared_ptr<EnginePeerConnection> pc(new EnginePeerConnection());
  pc->observer_ = std::move(observer);
  pc->playbackLaunch_ = std::move(playbackLaunch);
  pc->pipeline_ = gst_pipeline_new(nullptr);
  pc->webrtc_ = makeElement("webrtcbin", "webrtc");
  if (!pc->webrtc_) {
    error = "webrtcbin is missing";
    gst_object_unref(pc->pipeline_);
    pc->pipeline_ = nullptr;
    return nullptr;
  }
  // A reference of our own next to the pipeline's: webrtc_ is still read after close() has
  // released the pipeline, by the description getters and by the destructor.
  gst_object_ref(pc->webrtc_);
  withoutPortMapping(pc->webrtc_);
  g_object_set(pc->webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 200, nullptr);
  g_object_set(pc->webrtc_, "ice-transport-policy",
               configuration.iceTransportPolicy == RtcIceTransportPolicy::relay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                                                                : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
               nullptr);
  int turnServers = 0;
  for (const RtcIceServer& server : configuration.iceServers) {
    for (const std::string& url : server.urls) {
      // A URL is tried as TURN first and as STUN second; one that neither function takes is passed
      // over. TURN servers add up, whereas "stun-server" is a single property, so the last STUN
      // URL stays.
      if (auto turn = turnServerUri(url, server.username, server.credential)) {
        gboolean added = FALSE;
        g_signal_emit_by_name(pc->webrtc_, "add-turn-server", turn->c_str(), &added);
        if (added) ++turnServers;
        // The URI holds the credential: the line names the server's place in the list only.
        else qorPrint("#call a TURN server of the configuration was refused (" + std::to_string(turnServers) + " taken)");
      } else if (auto stun = stunServerUri(url)) {
        g_object_set(pc->webrtc_, "stun-server", stun->c_str(), nullptr);
      }
    }
  }
  gst_bin_add(GST_BIN(pc->pipeline_), pc->webrtc_);
  GstBus* bus = gst_element_get_bus(pc->pipeline_);
  gst_bus_set_sync_handler(bus, &printPipelineErrors, nullptr, nullptr);
  gst_object_unref(bus);
  // The signals get the bare pointer, since a shared one would keep the connection alive through
  // its own element. close() therefore has to disconnect them before the object goes away.
  EnginePeerConnection* raw = pc.get();
  g_signal_connect(pc->webrtc_, "pad-added", G_CALLBACK(&EnginePeerConnection::padAdded), raw);
  g_signal_connect(pc->webrtc_, "on-ice-candidate", G_CALLBACK(&EnginePeerConnection::iceCandidate), raw);
  g_signal_connect(pc->webrtc_, "on-negotiation-needed", G_CALLBACK(&EnginePeerConnection::negotiationNeeded), raw);
  g_signal_connect(pc->webrtc_, "notify::ice-connection-state", G_CALLBACK(&EnginePeerConnection::notifyIceConnection), raw);
  g_signal_connect(pc->webrtc_, "notify::ice-gathering-state", G_CALLBACK(&EnginePeerConnection::notifyIceGathering), raw);
  g_signal_connect(pc->webrtc_, "notify::signaling-state", G_CALLBACK(&EnginePeerConnection::notifySignaling), raw);
  if (gst_element_set_state(pc->pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    error = "the peer connection does not start";
    return nullptr;
  }
  IceLivenessMonitor::watch(pc);
  return pc;
}

EnginePeerConnection::~EnginePeerConnection() {
  close();
  // Its ICE agent may still be giving up one of its relay allocations (ice_agent_linger.h).
  if (webrtc_) IceAgentLinger::hold(G_OBJECT(webrtc_));
}

// Runs `call` under deliveryMutex_, the same lock under which close() sets closed_: close() on
// another thread waits for a call in progress, and none starts afterwards. Since report() takes
// mutex_ inside such a call, calling deliver() with mutex_ held would reverse the order of the
// locks and could deadlock.
void EnginePeerConnection::deliver(const std::function<void()>& call) {
  std::lock_guard lock(deliveryMutex_);
  if (closed_) return;
  call();
}

// Stops deliveries first, then the feeds, the signals, the pipeline and at last the probes. Only
// the first call does the work; a connection whose webrtcbin could not be made has no pipeline and
// returns at once.
void EnginePeerConnection::close() {
  {
    std::lock_guard lock(deliveryMutex_);
    if (closed_ || !pipeline_) return;
    closed_ = true;
  }
  std::vector<Sender> senders;
  {
    // Emptying senders_ under the lock also tells a linkSenders() still at work that the
    // connection has closed: its index check fails and it removes its consumer itself.
    std::lock_guard lock(mutex_);
    senders.swap(senders_);
  }
  for (Sender& s : senders) {
    if (s.consumer) s.feed->remove(s.consumer);
    if (s.transceiver) gst_object_unref(s.transceiver);
    if (s.sink) gst_object_unref(s.sink);
  }
  g_signal_handlers_disconnect_by_data(webrtc_, this);
  // Going to NULL waits for the streaming threads, which may want mutex_ or deliveryMutex_ in
  // their callbacks, so neither lock is held here.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // Stopped, no streaming thread is inside a probe any more.
  std::vector<PacketProbe> probes;
  {
    std::lock_guard lock(mutex_);
    probes.swap(packetProbes_);
    // From here on watchPackets() and watchMedia() add nothing, so a late callback leaves no probe
    // behind that would write to a member of a destroyed object.
    probesRemoved_ = true;
  }
  for (PacketProbe& probe : probes) {
    if (probe.id) gst_pad_remove_probe(probe.pad, probe.id);
    gst_object_unref(probe.pad);
  }
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
}

// Reserves a place in the session for a local track; the encoding chain comes later, in
// linkSenders(), when the payload type is known. `feed` is kept as a plain pointer, and holding
// `track` in the Sender is what keeps it valid. False means that nothing was added.
bool EnginePeerConnection::addSender(RtcMediaType type, const std::string& trackId, MediaFeed& feed,
                                     std::shared_ptr<void> track, const std::vector<std::string>& streamIds) {
  if (closed_) return false;
  GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
  if (!sink) return false;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  const guint32 ssrc = newSsrc();
  if (transceiver) {
    GstCaps* caps = codecCaps(type, defaultPayload(type), ssrc);
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences", caps,
                 nullptr);
    gst_caps_unref(caps);
  }
  if (!streamIds.empty() && g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid"))
    g_object_set(sink, "msid", streamIds.front().c_str(), nullptr);
  Sender sender{type, transceiver, sink, false, streamIds.empty() ? std::string("default") : streamIds.front(),
                trackId, &feed, 0, std::move(track), nullptr, ssrc};
  std::lock_guard lock(mutex_);
  senders_.push_back(std::move(sender));
  return true;
}

bool EnginePeerConnection::addAudioTrack(std::shared_ptr<RtcAudioTrack> track, const std::vector<std::string>& streamIds) {
  auto local = std::dynamic_pointer_cast<LocalAudioTrack>(track);
  if (!local) return false;
  return addSender(RtcMediaType::audio, local->trackId(), local->feed(), local, streamIds);
}

bool EnginePeerConnection::addVideoTrack(std::shared_ptr<RtcVideoTrack> track, const std::vector<std::string>& streamIds) {
  auto local = std::dynamic_pointer_cast<EngineVideoTrack>(track);
  if (!local) return false;
  return addSender(RtcMediaType::video, local->trackId(), local->feed(), local, streamIds);
}

// Gives each sender not tried yet its encoding chain and subscribes that to the track's feed. The
// work is copied out under mutex_ and done without it, so that the lock is not held while elements
// are built and linked.
void EnginePeerConnection::linkSenders(const std::string* remoteOffer) {
  std::vector<SdpSection> offered;
  if (remoteOffer)
    for (SdpSection& section : sdpSections(*remoteOffer))
      if (!section.application) offered.push_back(std::move(section));
  // webrtcbin gives the offer's m-lines of a kind to our unassociated transceivers of that kind in
  // their order; the n-th sender of a kind takes the payload type of the n-th such m-line.
  const auto offeredPayload = [&](RtcMediaType type, unsigned nth) -> std::optional<int> {
    for (const SdpSection& section : offered) {
      if (section.type != type) continue;
      // Counts down over the sections of this kind: nth 1 skips the first and, now 0, stops at the
      // second. With senders audio and video and an offer whose video line gives VP8 the number
      // 120, the video sender has nth 0 and gets 120.
      if (nth-- > 0) continue;
      auto it = section.payloads.find(encodingName(type));
      if (it != section.payloads.end()) return it->second;
      return std::nullopt;
    }
    return std::nullopt;
  };
  struct Work {
    std::size_t index;
    Sender sender;  // a copy: the references stay owned by senders_
    int payload;
  };
  std::vector<Work> work;
  {
    std::lock_guard lock(mutex_);
    std::map<RtcMediaType, unsigned> seen;
    for (std::size_t i = 0; i < senders_.size(); ++i) {
      // Linked senders are counted too, else a sender added later would start again at the first
      // m-line of its kind.
      const unsigned nth = seen[senders_[i].type]++;
      if (senders_[i].linked) continue;
      senders_[i].linked = true;  // tried once: a chain that does not link is logged, not tried again
      work.push_back({i, senders_[i], offeredPayload(senders_[i].type, nth).value_or(defaultPayload(senders_[i].type))});
    }
  }
  for (Work& w : work) {
    auto input = linkSender(w.sender, w.payload);
    if (!input) continue;
    // The consumer holds `input` as well, so it stays valid for as long as the feed may push to
    // it.
    const auto consumer = w.sender.feed->add([input](GstSample* sample) { input->push(sample); });
    std::lock_guard lock(mutex_);
    if (w.index < senders_.size() && senders_[w.index].sink == w.sender.sink) {
      senders_[w.index].input = input;
      senders_[w.index].consumer = consumer;
    } else {
      w.sender.feed->remove(consumer);  // closed meanwhile
    }
  }
}

std::shared_ptr<SampleInput> EnginePeerConnection::linkSender(const Sender& sender, int payload) {
  std::string error;
  GstElement* bin = binFromLaunch(sendingChain(sender.type, payload, sender.ssrc), error);
  if (!bin) {
    qorPrint("#call a sending chain does not parse: " + error);
    return nullptr;
  }
  // addSender() set the preferences with the default number. If the offer uses another, say 120
  // instead of 96, they have to follow, or webrtcbin would not pair the transceiver with that
  // m-line.
  if (sender.transceiver && payload != defaultPayload(sender.type)) {
    GstCaps* caps = codecCaps(sender.type, payload, sender.ssrc);
    g_object_set(sender.transceiver, "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
  }
  gst_bin_add(GST_BIN(pipeline_), bin);
  GstPad* src = gst_element_get_static_pad(bin, "src");
  const bool linked = src && gst_pad_link(src, sender.sink) == GST_PAD_LINK_OK;
  if (src) gst_object_unref(src);
  if (!linked) {
    qorPrint("#call a sending chain does not link to its connection");
    gst_bin_remove(GST_BIN(pipeline_), bin);
    return nullptr;
  }
  GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "in");
  auto input = std::make_shared<SampleInput>(appsrc);
  gst_object_unref(appsrc);
  gst_element_sync_state_with_parent(bin);
  return input;
}

// Adds an m-line that only receives, so an offer can ask for media of a kind nobody here sends.
// The reference handed back is released at once; webrtcbin keeps its own.
void EnginePeerConnection::addReceiveOnly(RtcMediaType type) {
  GstCaps* caps = codecCaps(type);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
  gst_caps_unref(caps);
  if (transceiver) gst_object_unref(transceiver);
}

void EnginePeerConnection::offer(const RtcMediaConstraints& constraints, RtcSdpCompletion completion) {
  createDescription(true, constraints, std::move(completion));
}

void EnginePeerConnection::answer(const RtcMediaConstraints& constraints, RtcSdpCompletion completion) {
  createDescription(false, constraints, std::move(completion));
}

// Common path of offer() and answer(): links the senders, settles codecs and directions of the
// transceivers, then asks webrtcbin for the description. The promise turns the reply into text, or
// into an error, and deliver() hands it to `completion`. On a closed connection `completion` is
// not called.
void EnginePeerConnection::createDescription(bool offer, const RtcMediaConstraints& constraints,
                                             RtcSdpCompletion completion) {
  if (closed_) return;
  linkSenders(nullptr);
  std::set<RtcMediaType> present;
  {
    std::lock_guard lock(mutex_);
    for (const Sender& sender : senders_) present.insert(sender.type);
  }
  const bool wantAudio = constraints.value("OfferToReceiveAudio").value_or("") == "true";
  const bool wantVideo = constraints.value("OfferToReceiveVideo").value_or("") == "true";
  forEachTransceiver(webrtc_, [&](GstWebRTCRTPTransceiver* transceiver) {
    auto type = transceiverType(transceiver);
    if (!type) return;
    present.insert(*type);
    GstCaps* preferences = nullptr;
    g_object_get(transceiver, "codec-preferences", &preferences, nullptr);
    // Preferences that exist stay as they are, since they may hold the offered payload type and a
    // sender's ssrc.
    if (preferences) {
      gst_caps_unref(preferences);
    } else {
      GstCaps* caps = codecCaps(*type);
      g_object_set(transceiver, "codec-preferences", caps, nullptr);
      gst_caps_unref(caps);
    }
    if (offer) return;
    const std::string key = *type == RtcMediaType::audio ? "OfferToReceiveAudio" : "OfferToReceiveVideo";
    GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(transceiver, "direction", &direction, nullptr);
    // A "false" in the constraint switches off the m-line in our answer, unless it is sendrecv, as
    // addSender() makes the lines of our own tracks. An absent constraint refuses nothing.
    if (constraints.value(key).value_or("") == "false" && direction != GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV)
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
  });
  if (offer) {
    if (wantAudio && !present.count(RtcMediaType::audio)) addReceiveOnly(RtcMediaType::audio);
    if (wantVideo && !present.count(RtcMediaType::video)) addReceiveOnly(RtcMediaType::video);
  }
  const char* field = offer ? "offer" : "answer";
  GstPromise* promise = promiseFor(
      weak_from_this(), [completion = std::move(completion), field](
                            EnginePeerConnection& self, const GstStructure* reply, std::string error) {
        std::optional<RtcSessionDescription> made;
        GstWebRTCSessionDescription* description = nullptr;
        if (error.empty() && reply &&
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) && description) {
          gchar* text = gst_sdp_message_as_text(description->sdp);
          made = RtcSessionDescription{std::string(field) == "offer" ? RtcSdpType::offer : RtcSdpType::answer,
                                       withTrackIds(text ? text : "", self.sentTracks())};
          g_free(text);
          gst_webrtc_session_description_free(description);
        } else if (error.empty()) {
          error = std::string("no ") + field + " was made";
        }
        self.deliver([&] {
          if (completion) completion(made, error);
        });
      });
  g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
  gst_promise_unref(promise);
}

void EnginePeerConnection::setLocalDescription(const RtcSessionDescription& description, RtcResultCompletion completion) {
  setDescription(true, description, std::move(completion));
}

void EnginePeerConnection::setRemoteDescription(const RtcSessionDescription& description,
                                                RtcResultCompletion completion) {
  setDescription(false, description, std::move(completion));
}

// Parses the text, links senders if it is a remote offer, and hands it to webrtcbin. On success
// the state and the remote tracks are updated before `completion` runs, so a caller finds the
// receivers in place and onAddStream already called. A text that does not parse, or has no m-line,
// is reported at once, on the calling thread.
void EnginePeerConnection::setDescription(bool local, const RtcSessionDescription& description,
                                          RtcResultCompletion completion) {
  if (closed_) return;
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                   static_cast<guint>(description.sdp.size()), message) != GST_SDP_OK ||
      gst_sdp_message_medias_len(message) == 0) {
    gst_sdp_message_free(message);
    deliver([&] {
      if (completion) completion("the session description does not parse");
    });
    return;
  }
  // Answering, our senders send with the offer's payload types: webrtcbin pairs a sending
  // transceiver with an offered m-line only when their codecs agree, payload type included.
  if (!local && description.type == RtcSdpType::offer) linkSenders(&description.sdp);
  GstWebRTCSessionDescription* made = gst_webrtc_session_description_new(
      description.type == RtcSdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
  GstPromise* promise = promiseFor(
      weak_from_this(), [completion = std::move(completion), local, sdp = description.sdp](
                            EnginePeerConnection& self, const GstStructure*, std::string error) {
        if (error.empty()) self.described(local);
        if (error.empty() && !local) self.applyRemoteStreams(sdp);
        self.deliver([&] {
          if (completion) completion(error);
        });
      });
  g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description", made, promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(made);
}

// Starts the clock for checkLiveness() when both descriptions are set for the first time; a
// renegotiation does not restart it.
void EnginePeerConnection::described(bool local) {
  std::lock_guard lock(mutex_);
  (local ? hasLocal_ : hasRemote_) = true;
  if (hasLocal_ && hasRemote_ && negotiatedNs_ == 0) negotiatedNs_ = nowNs();
}

std::map<unsigned, SentTrack> EnginePeerConnection::sentTracks() const {
  std::map<unsigned, SentTrack> out;
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < senders_.size(); ++i) {
    const Sender& sender = senders_[i];
    guint mline = G_MAXUINT;
    if (sender.transceiver) g_object_get(sender.transceiver, "mlineindex", &mline, nullptr);
    // Before a description gave the transceiver its line, a new offer puts the senders first, in order.
    out[mline != G_MAXUINT ? mline : i] = {sender.streamId, sender.trackId};
  }
  return out;
}

// Makes a receiver for each sending m-line that has none yet and groups the tracks into streams.
// Keys are m-line indices, so data sections count too: audio, application, video give receivers 0
// and 2. Streams are announced after mutex_ is released and with their tracks in place; a track
// joining a known stream causes no second onAddStream.
void EnginePeerConnection::applyRemoteStreams(const std::string& sdp) {
  std::vector<std::shared_ptr<EngineMediaStream>> added;
  {
    std::lock_guard lock(mutex_);
    const auto sections = sdpSections(sdp);
    for (unsigned i = 0; i < sections.size(); ++i) {
      const SdpSection& section = sections[i];
      if (section.application || !section.sends) continue;
      // A line received before keeps its receiver, even when a renewed offer names its track anew (a
      // sender may name its tracks only once they send): webrtcbin goes on feeding the linked
      // stream, and a fresh track in its place would never hear it.
      auto existing = receivers_.find(i);
      if (existing != receivers_.end() && existing->second.type == section.type &&
          (existing->second.audio || existing->second.video))
        continue;
      Receiver receiver{section.type, nullptr, nullptr};
      if (section.type == RtcMediaType::audio)
        receiver.audio = std::make_shared<RemoteAudioTrack>(section.trackId);
      else
        receiver.video = std::make_shared<EngineVideoTrack>(nullptr, section.trackId);
      auto& stream = streams_[section.streamId];
      if (!stream) {
        stream = std::make_shared<EngineMediaStream>(section.streamId);
        added.push_back(stream);
      }
      if (receiver.audio) stream->add(std::static_pointer_cast<RtcAudioTrack>(receiver.audio));
      if (receiver.video) stream->add(std::static_pointer_cast<RtcVideoTrack>(receiver.video));
      receivers_[i] = std::move(receiver);
    }
  }
  for (auto& stream : added)
    deliver([&] {
      if (observer_) observer_->onAddStream(stream);
    });
}

void EnginePeerConnection::addIceCandidate(const RtcIceCandidate& candidate) {
  if (closed_) return;
  std::string line = candidate.sdp;
  // Accepts both spellings: "a=candidate:1 ..." becomes "candidate:1 ...", which is the form
  // passed on.
  if (line.rfind("a=", 0) == 0) line = line.substr(2);
  if (line.empty() || candidate.sdpMLineIndex < 0) return;  // the end of the remote candidates
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex), line.c_str());
}

std::optional<RtcSessionDescription> EnginePeerConnection::localDescription() const {
  return descriptionProperty(webrtc_, "local-description");
}

std::optional<RtcSessionDescription> EnginePeerConnection::remoteDescription() const {
  return descriptionProperty(webrtc_, "remote-description");
}

// A transceiver without a known kind is left out, and one whose m-line has no receiver comes out
// with null tracks. The objects are made anew at each call.
std::vector<std::shared_ptr<RtcTransceiver>> EnginePeerConnection::transceivers() const {
  std::vector<std::shared_ptr<RtcTransceiver>> out;
  forEachTransceiver(webrtc_, [&](GstWebRTCRTPTransceiver* transceiver) {
    auto type = transceiverType(transceiver);
    if (!type) return;
    guint mline = G_MAXUINT;
    gchar* mid = nullptr;
    g_object_get(transceiver, "mlineindex", &mline, "mid", &mid, nullptr);
    std::optional<std::string> midText;
    if (mid) midText = mid;
    g_free(mid);
    std::shared_ptr<RtcAudioTrack> audio;
    std::shared_ptr<RtcVideoTrack> video;
    {
      std::lock_guard lock(mutex_);
      if (auto it = receivers_.find(mline); it != receivers_.end()) {
        audio = it->second.audio;
        video = it->second.video;
      }
    }
    out.push_back(std::make_shared<EngineTransceiver>(*type, midText, audio, video));
  });
  return out;
}

// The state as last told to the observer, which can differ from webrtcbin's while the path is
// silent.
RtcIceConnectionState EnginePeerConnection::iceConnectionState() const {
  std::lock_guard lock(mutex_);
  return reported_;
}

// Passes a state on only when it differs from the last one. reported_ changes before the observer
// is called, so a question from inside the callback gets the new state.
void EnginePeerConnection::report(RtcIceConnectionState state) {
  deliver([&] {
    {
      std::lock_guard lock(mutex_);
      if (reported_ == state) return;
      reported_ = state;
    }
    if (observer_) observer_->onIceConnectionChange(state);
  });
}

// Compares the time since the last data with the limits. Say these are 5 s and 25 s: while
// webrtcbin is connected, 7 s of silence report disconnected, 25 s report failed, and fresh data
// then reports connected again. It keeps no timer, so a change shows only when the next call
// comes.
void EnginePeerConnection::checkLiveness() {
  IceLivenessLimits l;
  {
    std::lock_guard lock(limitsMutex());
    l = limits();
  }
  std::optional<RtcIceConnectionState> target;
  {
    std::lock_guard lock(mutex_);
    if (frozenFailed_) return;
    const auto now = nowNs();
    const bool up = webrtcState_ == RtcIceConnectionState::connected || webrtcState_ == RtcIceConnectionState::completed;
    const bool trying = webrtcState_ == RtcIceConnectionState::newState || webrtcState_ == RtcIceConnectionState::checking;
    const std::int64_t media = lastMediaNs_.load();
    // Once a remote stream has delivered a buffer, the media stamps alone count and other packets
    // no longer hide its silence; before that, any packet off the network does.
    const auto idle = std::chrono::nanoseconds(now - (media != 0 ? media : lastPacketNs_.load()));
    const bool silent = reported_ == RtcIceConnectionState::disconnected || reported_ == RtcIceConnectionState::failed;
    if (trying && negotiatedNs_ != 0 && std::chrono::nanoseconds(now - negotiatedNs_) >= l.failedAfter) {
      target = RtcIceConnectionState::failed;  // negotiated, never connected
      // Final: later calls stop at the top and notifyIceConnection() reports nothing more.
      frozenFailed_ = true;
    } else if (!up) {
      return;
    } else if (idle >= l.failedAfter) {
      if (reported_ != RtcIceConnectionState::failed) target = RtcIceConnectionState::failed;
    } else if (idle >= l.disconnectedAfter) {
      if (!silent) target = RtcIceConnectionState::disconnected;
    } else if (silent) {
      // Packets flow again on a path found silent (a relay or media server that stalled and came
      // back): connected again, whether the silence had lasted long enough to count as failed.
      target = RtcIceConnectionState::connected;
    }
  }
  if (target) report(*target);
}

// Finds the elements that bring packets in from the network, deep inside webrtcbin, and stamps
// what they put out. The search is repeated each time it is called, as transports may have been
// added since; a source that has a probe already is skipped.
void EnginePeerConnection::watchPackets() {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
  GValue item = G_VALUE_INIT;
  std::vector<GstElement*> found;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    const std::string kind = factory ? GST_OBJECT_NAME(factory) : "";
    if (kind == "nicesrc") found.push_back(element);
    // A side that only sends hears from the other through its receiver reports alone: they come
    // every second, well within the time that makes a silent path disconnected.
    if (kind == "rtpsession") g_object_set(element, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  std::lock_guard lock(mutex_);
  if (probesRemoved_) return;
  for (GstElement* element : found) {
    if (std::any_of(packetProbes_.begin(), packetProbes_.end(),
                    [&](const PacketProbe& probe) { return probe.source == element; }))
      continue;
    GstPad* pad = gst_element_get_static_pad(element, "src");
    if (!pad) continue;
    packetProbes_.push_back({element, pad, stampEachBuffer(pad, lastPacketNs_)});
  }
}

// Stamps the still encoded buffers of one remote stream. The pad gets a reference of its own
// because close() drops one for each entry.
void EnginePeerConnection::watchMedia(GstPad* pad) {
  std::lock_guard lock(mutex_);
  if (probesRemoved_) return;
  packetProbes_.push_back({nullptr, GST_PAD(gst_object_ref(pad)), stampEachBuffer(pad, lastMediaNs_)});
}

// Runs for each pad webrtcbin gains: finds the stream's kind, picks its receiver, and attaches a
// decoding chain that ends in the playback or in the video track.
void EnginePeerConnection::onPadAdded(GstPad* pad) {
  // The sink pads requested by addSender() raise the same signal and are ignored here.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  guint mline = G_MAXUINT;
  std::optional<RtcMediaType> type;
  if (transceiver) {
    g_object_get(transceiver, "mlineindex", &mline, nullptr);
    type = transceiverType(transceiver);
    gst_object_unref(transceiver);
  }
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    // The pad's own caps overrule the transceiver, which can be that of another kind for a bundled
    // stream.
    if (media) type = std::string(media) == "video" ? RtcMediaType::video : RtcMediaType::audio;
    gst_caps_unref(caps);
  }
  if (!type) return;
  std::shared_ptr<RemoteAudioTrack> audio;
  std::shared_ptr<EngineVideoTrack> video;
  {
    std::lock_guard lock(mutex_);
    if (Receiver* receiver = receiverFor(mline, *type)) {
      receiver->fed = true;
      audio = receiver->audio;
      video = receiver->video;
    }
  }
  if (!audio && !video) {
    qorPrint("#call a remote stream matches no m-line of its kind: dropped");
    drain(pad);
    return;
  }
  watchMedia(pad);
  // The level filter comes before the volume element, so the samples given to measure() do not
  // depend on the playback volume. For video, the sink keeps 2 frames at most and drops the
  // oldest, which favours current pictures over complete ones.
  const std::string chain =
      audio ? "queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! capsfilter name=level "
              "caps=audio/x-raw,format=S16LE ! volume name=volume ! " +
                  playbackLaunch_
            : "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! appsink name=out sync=false "
              "max-buffers=2 drop=true emit-signals=true";
  std::string error;
  GstElement* bin = binFromLaunch(chain, error);
  if (!bin) {
    qorPrint("#call a receiving chain does not parse: " + error);
    return;
  }
  gst_bin_add(GST_BIN(pipeline_), bin);
  if (audio) {
    GstElement* level = gst_bin_get_by_name(GST_BIN(bin), "level");
    GstPad* levelPad = gst_element_get_static_pad(level, "src");
    // The probe gets a shared pointer of its own on the heap, so the track lives at least as long
    // as the probe; the destroy function releases it.
    auto* probeData = new std::shared_ptr<RemoteAudioTrack>(audio);
    handOverCallbackData(probeData);
    gst_pad_add_probe(
        levelPad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer track) {
          takenCallbackData(track);
          (*static_cast<std::shared_ptr<RemoteAudioTrack>*>(track))->measure(GST_PAD_PROBE_INFO_BUFFER(info));
          return GST_PAD_PROBE_OK;
        },
        probeData, [](gpointer track) { delete static_cast<std::shared_ptr<RemoteAudioTrack>*>(track); });
    gst_object_unref(levelPad);
    gst_object_unref(level);
    GstElement* volume = gst_bin_get_by_name(GST_BIN(bin), "volume");
    audio->attachVolume(volume);
    gst_object_unref(volume);
  } else {
    GstElement* out = gst_bin_get_by_name(GST_BIN(bin), "out");
    auto* sampleData = new std::shared_ptr<EngineVideoTrack>(video);
    handOverCallbackData(sampleData);
    g_signal_connect_data(
        out, "new-sample",
        G_CALLBACK(+[](GstElement* sink, gpointer track) -> GstFlowReturn {
          takenCallbackData(track);
          if (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
            (*static_cast<std::shared_ptr<EngineVideoTrack>*>(track))->take(sample);
            gst_sample_unref(sample);
          }
          return GST_FLOW_OK;
        }),
        sampleData, [](gpointer track, GClosure*) { delete static_cast<std::shared_ptr<EngineVideoTrack>*>(track); },
        GConnectFlags(0));
    gst_object_unref(out);
  }
  // Started before the link, since data flows as soon as the pads are joined and a chain still in
  // NULL would refuse it.
  gst_element_sync_state_with_parent(bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK) qorPrint("#call a remote stream cannot be decoded");
  gst_object_unref(sink);
}

EnginePeerConnection::Receiver* EnginePeerConnection::receiverFor(unsigned mline, RtcMediaType type) {
  const auto matches = [&](const Receiver& r) { return r.type == type && (r.audio || r.video); };
  auto at = receivers_.find(mline);
  if (at != receivers_.end() && matches(at->second) && !at->second.fed) return &at->second;
  // webrtcbin hands a bundled stream whose SSRC the offer did not name to the first m-line's
  // transceiver, whatever its kind: the stream's caps tell its kind, and it goes to the first
  // receiver of that kind not fed yet.
  for (auto& [index, receiver] : receivers_)
    if (matches(receiver) && !receiver.fed) return &receiver;
  if (at != receivers_.end() && matches(at->second)) return &at->second;  // a line's renewed stream
  // The line belongs to the other kind: null tells onPadAdded() to drain the stream.
  if (at != receivers_.end() && (at->second.audio || at->second.video)) return nullptr;
  Receiver& made = receivers_[mline];
  made.type = type;
  const std::string trackId = std::to_string(mline);
  if (type == RtcMediaType::audio)
    made.audio = std::make_shared<RemoteAudioTrack>(trackId);
  else
    made.video = std::make_shared<EngineVideoTrack>(nullptr, trackId);
  return &made;
}

// Gives an unwanted stream somewhere to go, since an unlinked pad would return a flow error to the
// elements before it. With async off, the new sink does not make the pipeline wait for a first
// buffer.
void EnginePeerConnection::drain(GstPad* pad) {
  GstElement* sink = makeElement("fakesink", "drain");
  if (!sink) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline_), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* input = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, input);
  gst_object_unref(input);
}

void EnginePeerConnection::padAdded(GstElement*, GstPad* pad, gpointer self) {
  static_cast<EnginePeerConnection*>(self)->onPadAdded(pad);
}

void EnginePeerConnection::iceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
  auto* pc = static_cast<EnginePeerConnection*>(self);
  // sdpMid stays empty if there is no local description yet or it has no such line or mid.
  RtcIceCandidate made{candidate ? candidate : "", "", static_cast<int>(mline)};
  if (auto local = pc->localDescription()) {
    const auto sections = sdpSections(local->sdp);
    if (mline < sections.size() && sections[mline].mid) made.sdpMid = *sections[mline].mid;
  }
  pc->deliver([&] {
    if (pc->observer_) pc->observer_->onIceCandidate(made);
  });
}

void EnginePeerConnection::negotiationNeeded(GstElement*, gpointer self) {
  auto* pc = static_cast<EnginePeerConnection*>(self);
  pc->deliver([&] {
    if (pc->observer_) pc->observer_->onNegotiationNeeded();
  });
}

// Follows webrtcbin's state but lets the silence check have the last word. The cast relies on both
// enumerations having the same order.
void EnginePeerConnection::notifyIceConnection(GObject* webrtc, GParamSpec*, gpointer self) {
  auto* pc = static_cast<EnginePeerConnection*>(self);
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  const auto mapped = static_cast<RtcIceConnectionState>(state);
  const bool up = mapped == RtcIceConnectionState::connected || mapped == RtcIceConnectionState::completed;
  {
    std::lock_guard lock(pc->mutex_);
    if (up && pc->webrtcState_ != RtcIceConnectionState::connected &&
        pc->webrtcState_ != RtcIceConnectionState::completed)
      pc->lastPacketNs_ = nowNs();
    pc->webrtcState_ = mapped;
    // A path found silent stays disconnected (or failed) until packets flow again (checkLiveness).
    if (pc->frozenFailed_ || (up && (pc->reported_ == RtcIceConnectionState::disconnected ||
                                     pc->reported_ == RtcIceConnectionState::failed)))
      return;
  }
  if (up) pc->watchPackets();
  // webrtcbin may go from checking straight to completed; the connection was connected first.
  if (mapped == RtcIceConnectionState::completed && pc->iceConnectionState() != RtcIceConnectionState::completed)
    pc->report(RtcIceConnectionState::connected);
  pc->report(mapped);
}

void EnginePeerConnection::notifyIceGathering(GObject* webrtc, GParamSpec*, gpointer self) {
  auto* pc = static_cast<EnginePeerConnection*>(self);
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  pc->deliver([&] {
    if (pc->observer_) pc->observer_->onIceGatheringChange(static_cast<RtcIceGatheringState>(state));
  });
}

void EnginePeerConnection::notifySignaling(GObject* webrtc, GParamSpec*, gpointer self) {
  auto* pc = static_cast<EnginePeerConnection*>(self);
  GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
  g_object_get(webrtc, "signaling-state", &state, nullptr);
  // Indexed by GStreamer's value: 2, a local offer pending, gives haveLocalOffer. The table keeps
  // the two enumerations independent of each other, and a value past its end is ignored.
  static constexpr RtcSignalingState mapped[] = {RtcSignalingState::stable, RtcSignalingState::closed,
                                                 RtcSignalingState::haveLocalOffer, RtcSignalingState::haveRemoteOffer,
                                                 RtcSignalingState::haveLocalPranswer,
                                                 RtcSignalingState::haveRemotePranswer};
  const auto index = static_cast<std::size_t>(state);
  if (index >= std::size(mapped)) return;
  pc->deliver([&] {
    if (pc->observer_) pc->observer_->onSignalingChange(mapped[index]);
  });
}

}  // namespace quorvane::rtcengine
