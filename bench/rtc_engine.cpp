// The call media engine (libquorvane_rtc.so.2) against bare GStreamer pipelines doing the same media
// work, in one run:
//
//   BM_SendVideo/<w>/<h>/<fps>        one peer connection sending the camera (videotestsrc, moving)
//                                     at a step's format for 10 s: the whole process's CPU (camera,
//                                     video source, VP8, DTLS-SRTP, ICE)
//   BM_Baseline_BareEncode/...        videotestsrc → vp8enc (the engine's settings) → rtpvp8pay →
//                                     fakesink for 10 s
//   BM_ReceiveVideo/<n>               n peer connections each receiving one 640×480@30 VP8 stream,
//                                     decoded to a frame sink, for 10 s
//   BM_Baseline_BareDecode/<n>        n pipelines appsrc → rtpvp8depay → vp8dec → I420 appsink fed
//                                     the same stream's RTP packets (encoded before), for 10 s
//   BM_Floor_BareWebrtcbinSend/...    the bare encode's source and encoder into a plain webrtcbin
//                                     (no engine) sending to the same far side for 10 s: what any
//                                     endpoint adds to the bare encode (ICE, DTLS-SRTP, RTCP)
//   BM_Floor_BareWebrtcbinReceive/<n> n plain webrtcbins each receiving the far side's 640×480@30
//                                     stream → rtpvp8depay → vp8dec → I420 appsink, for 10 s: the
//                                     bare decode plus ICE, DTLS-SRTP, RTCP and the jitter buffer
//   BM_PeerConnectionChurn            100 peer connections made, connected (audio sent) and
//                                     closed: resident size, threads and file descriptors after
//                                     the 10th and after the 100th (GStreamer's live objects are
//                                     not counted: the leaks tracer's live-object query races with
//                                     objects being finalised on other threads and crashed the run)
//
// The far side of every connection is this program run again as a child process (--far-peer),
// told what to do over a pipe, so that only our side's work is in the measured process. Both
// live in a private network namespace (root) and connect over host candidates; without the
// privilege they use the machine's interfaces. Counters: cpu_pct (process CPU time over wall
// time, %, one core = 100) and, per stream, cpu_pct_per_stream. Against the floors, ours shows
// what the engine itself costs beyond the work every WebRTC endpoint does.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gst/gst.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API  // webrtcbin's types: the engine builds on the same version
#include <gst/webrtc/webrtc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_memory.h"
#include "bench_process_cpu.h"
#include "bench_webrtcbin.h"
#include "rtc/rtc_engine_loader.h"
#include "rtcengine/ice_agent_options.h"
#include "support/private_network.h"
#include "support/rtc_completions.h"

extern char** environ;

namespace {

using namespace quorvane;
using namespace std::chrono_literals;

constexpr auto kMeasured = 10s;
// The engine's VP8 settings (src/rtcengine/engine_peer_connection.cpp), for the bare pipelines.
constexpr const char* kVp8Encoder =
    "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=30 target-bitrate=800000 end-usage=cbr "
    "error-resilient=partitions ! rtpvp8pay pt=96 picture-id-mode=15-bit";
// A moving picture: VP8 spends on a still one next to nothing.
constexpr const char* kCameraSource = "videotestsrc is-live=true pattern=smpte horizontal-speed=4";
// The engine's VP8 transceivers' codec (src/rtcengine/engine_peer_connection.cpp), for the plain
// webrtcbins.
constexpr const char* kVp8RtpCaps =
    "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,rtcp-fb-nack-pli=(boolean)true,"
    "rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";

// The camera at a format, encoded and packed as the engine does; the launch ends in the payloader.
std::string encodedCamera(int width, int height, int fps) {
  return std::string(kCameraSource) + " ! video/x-raw,format=I420,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) + "/1 ! " + kVp8Encoder;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// SDP travels on one line: its line ends become '|', which no description holds.
std::string oneLine(std::string sdp) {
  std::string out;
  for (std::size_t i = 0; i < sdp.size(); ++i) {
    if (sdp[i] == '\r') continue;
    out += sdp[i] == '\n' ? '|' : sdp[i];
  }
  return out;
}
std::string sdpOf(const std::string& line) {
  std::string out;
  for (char c : line) out += c == '|' ? std::string("\r\n") : std::string(1, c);
  return out;
}

CallCamera camera(int width, int height, int fps) {
  return {.uniqueId = "bench",
          .name = "Bench camera",
          .position = CallCameraPosition::front,
          .launchDescription = kCameraSource,
          .formats = {{width, height, {{1, static_cast<double>(fps)}}}}};
}

RtcMediaSettings settings() {
  return {.audioCaptureLaunch = "audiotestsrc is-live=true wave=sine freq=440 volume=0.5",
          .audioPlaybackLaunch = "fakesink sync=false",
          .cameras = std::vector<CallCamera>{}};
}

std::shared_ptr<RtcPeerConnectionFactory> makeFactory() {
  RtcEngine* engine = RtcEngineLoader::open(QOR_BINARY_DIR "/libquorvane_rtc.so.2").engine;
  if (!engine) engine = RtcEngineLoader::shared();
  if (!engine) return nullptr;
  std::string error;
  return engine->createFactory(settings(), error);
}

std::optional<RtcSessionDescription> described(const std::function<void(RtcSdpCompletion)>& call) {
  std::string error;
  return qortest::waitForDescription(call, error);
}

bool applied(const std::function<void(RtcResultCompletion)>& call) { return qortest::waitForResult(call).empty(); }

// Candidates of one connection, written out as "cand <id> <m-line> <candidate>"; frames of its
// remote video counted.
class Observer : public RtcPeerConnectionObserver {
 public:
  Observer(int id, std::function<void(const std::string&)> send) : id_(id), send_(std::move(send)) {}
  void onIceCandidate(const RtcIceCandidate& c) override {
    send_("cand " + std::to_string(id_) + " " + std::to_string(c.sdpMLineIndex) + " " + c.sdp);
  }
  void onIceConnectionChange(RtcIceConnectionState state) override {
    if (state == RtcIceConnectionState::connected || state == RtcIceConnectionState::completed) connected = true;
  }
  void onAddStream(std::shared_ptr<RtcMediaStream> stream) override {
    for (const auto& track : stream->videoTracks()) track->addFrameSink([this](const VideoTrackFrame&) { ++frames; });
  }
  void onSignalingChange(RtcSignalingState) override {}
  void onIceGatheringChange(RtcIceGatheringState) override {}
  void onNegotiationNeeded() override {}

  std::atomic<bool> connected{false};
  std::atomic<int> frames{0};

 private:
  int id_;
  std::function<void(const std::string&)> send_;
};

struct Connection {
  std::shared_ptr<Observer> observer;
  std::shared_ptr<RtcPeerConnection> pc;
  std::shared_ptr<RtcVideoSource> source;
  std::shared_ptr<RtcCameraCapturer> capturer;
};

// --- The far side: answers offers, sends or receives as told, reports its frame counts. ---------

int farPeer() {
  auto factory = makeFactory();
  if (!factory) return 1;
  std::mutex outMutex;
  const auto send = [&](const std::string& line) {
    std::lock_guard lock(outMutex);
    std::cout << line << "\n" << std::flush;
  };
  std::map<int, Connection> connections;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op;
    int id = 0;
    in >> op >> id;
    if (op == "quit") break;
    if (op == "new") {  // new <id> <send|recv> <w> <h> <fps>
      std::string role;
      int w = 0, h = 0, fps = 0;
      in >> role >> w >> h >> fps;
      Connection c;
      c.observer = std::make_shared<Observer>(id, send);
      c.pc = factory->createPeerConnection({}, {}, c.observer);
      if (role == "send") {
        c.source = factory->createVideoSource();
        c.capturer = factory->createCameraCapturer(c.source);
        c.capturer->startCapture(camera(w, h, fps), camera(w, h, fps).formats[0], fps, [](bool, std::string) {});
        c.pc->addVideoTrack(factory->createVideoTrack(c.source, "ARDAMSv0"), {"ARDAMS"});
      }
      connections[id] = std::move(c);
    } else if (op == "offer") {  // offer <id> <sdp>; answered with "answer <id> <sdp>"
      std::string sdp;
      std::getline(in >> std::ws, sdp);
      auto& pc = connections[id].pc;
      std::optional<RtcSessionDescription> answer;
      if (pc && applied([&](RtcResultCompletion c) { pc->setRemoteDescription({RtcSdpType::offer, sdpOf(sdp)}, c); }))
        answer = described([&](RtcSdpCompletion c) { pc->answer({}, c); });
      if (answer) applied([&](RtcResultCompletion c) { pc->setLocalDescription(*answer, c); });
      send("answer " + std::to_string(id) + " " + (answer ? oneLine(answer->sdp) : std::string()));
    } else if (op == "cand") {  // cand <id> <m-line> <candidate>
      int mline = 0;
      std::string candidate;
      in >> mline;
      std::getline(in >> std::ws, candidate);
      if (auto& pc = connections[id].pc) pc->addIceCandidate({candidate, "", mline});
    } else if (op == "frames") {
      auto it = connections.find(id);
      send("frames " + std::to_string(id) + " " + std::to_string(it != connections.end() && it->second.observer
                                                                    ? it->second.observer->frames.load()
                                                                    : 0));
    } else if (op == "close") {
      auto it = connections.find(id);
      if (it == connections.end()) continue;
      if (it->second.capturer) it->second.capturer->stopCapture(nullptr);
      if (it->second.pc) it->second.pc->close();
      connections.erase(it);
      send("closed " + std::to_string(id));
    }
  }
  for (auto& [id, c] : connections) {
    if (c.capturer) c.capturer->stopCapture(nullptr);
    if (c.pc) c.pc->close();
  }
  return 0;
}

// --- The measuring side. ------------------------------------------------------------------------

// The far peer process: lines to it, and its replies collected by a reader thread.
class FarPeer {
 public:
  static FarPeer& shared() {
    static FarPeer peer;
    return peer;
  }
  bool running() const { return pid_ > 0; }

  void send(const std::string& line) {
    std::lock_guard lock(writeMutex_);
    const std::string text = line + "\n";
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = ::write(toChild_, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  // The next reply that starts with `prefix`, waiting up to `limit`.
  std::optional<std::string> reply(const std::string& prefix, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (auto it = replies_.begin(); it != replies_.end(); ++it)
        if (it->rfind(prefix, 0) == 0) {
          found = *it;
          replies_.erase(it);
          return true;
        }
      return false;
    });
    return found;
  }
  void onCandidate(std::function<void(int id, int mline, const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    candidateHandler_ = std::move(handler);
  }

 private:
  FarPeer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe", flag = "--far-peer";
    char* argv[] = {self.data(), flag.data(), nullptr};
    if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    reader_ = std::thread([this] { read(); });
  }
  ~FarPeer() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    send("quit");
    ::close(toChild_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
  }
  void read() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (line.rfind("cand ", 0) == 0) {
          std::istringstream in(line.substr(5));
          int id = 0, mline = 0;
          std::string candidate;
          in >> id >> mline;
          std::getline(in >> std::ws, candidate);
          std::function<void(int, int, const std::string&)> handler;
          {
            std::lock_guard lock(mutex_);
            handler = candidateHandler_;
          }
          if (handler) handler(id, mline, candidate);
          continue;
        }
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(line));
        cv_.notify_all();
      }
    }
  }

  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  std::thread reader_;
  std::mutex writeMutex_, mutex_;
  std::condition_variable cv_;
  std::vector<std::string> replies_;
  std::function<void(int, int, const std::string&)> candidateHandler_;
};

// The frames the far side's connection `id` has decoded.
int farFrames(int id) {
  FarPeer::shared().send("frames " + std::to_string(id));
  auto r = FarPeer::shared().reply("frames " + std::to_string(id) + " ");
  return r ? std::atoi(r->c_str() + r->rfind(' ') + 1) : 0;
}

// Closes the far side's connection `id` and waits until it is closed.
void closeFarSide(int id) {
  FarPeer::shared().send("close " + std::to_string(id));
  FarPeer::shared().reply("closed " + std::to_string(id));
}

// The answer's description in the far side's reply to our offer "offer <id> <sdp>".
std::string answerSdp(const std::string& reply) { return sdpOf(reply.substr(reply.find(' ', 7) + 1)); }

// Our connections by id, so that the far side's candidates find theirs.
class Connections {
 public:
  Connections() {
    FarPeer::shared().onCandidate([this](int id, int mline, const std::string& candidate) {
      std::shared_ptr<RtcPeerConnection> pc;
      {
        std::lock_guard lock(mutex_);
        if (auto it = pcs_.find(id); it != pcs_.end()) pc = it->second;
      }
      if (pc) pc->addIceCandidate({candidate, "", mline});
    });
  }
  ~Connections() { FarPeer::shared().onCandidate(nullptr); }

  // Makes connection `id` (tracks added by `prepare`), tells the far side its role, negotiates
  // (we offer) and waits until ICE is connected.
  std::shared_ptr<Observer> connect(RtcPeerConnectionFactory& factory, int id, const std::string& farRole,
                                    const RtcMediaConstraints& constraints,
                                    const std::function<void(RtcPeerConnection&)>& prepare) {
    auto observer = std::make_shared<Observer>(id, [](const std::string& line) { FarPeer::shared().send(line); });
    auto pc = factory.createPeerConnection({}, {}, observer);
    if (!pc) return nullptr;
    {
      std::lock_guard lock(mutex_);
      pcs_[id] = pc;
      observers_[id] = observer;
    }
    prepare(*pc);
    FarPeer::shared().send("new " + std::to_string(id) + " " + farRole);
    auto offer = described([&](RtcSdpCompletion c) { pc->offer(constraints, c); });
    if (!offer || !applied([&](RtcResultCompletion c) { pc->setLocalDescription(*offer, c); })) return nullptr;
    FarPeer::shared().send("offer " + std::to_string(id) + " " + oneLine(offer->sdp));
    auto answer = FarPeer::shared().reply("answer " + std::to_string(id) + " ");
    if (!answer) return nullptr;
    if (!applied([&](RtcResultCompletion c) { pc->setRemoteDescription({RtcSdpType::answer, answerSdp(*answer)}, c); }))
      return nullptr;
    if (!waitUntil([&] { return observer->connected.load(); }, 20s)) return nullptr;
    return observer;
  }
  void close(int id) {
    std::shared_ptr<RtcPeerConnection> pc;
    {
      std::lock_guard lock(mutex_);
      pc = pcs_[id];
      pcs_.erase(id);
      observers_.erase(id);
    }
    if (pc) pc->close();
    closeFarSide(id);
  }

 private:
  std::mutex mutex_;
  std::map<int, std::shared_ptr<RtcPeerConnection>> pcs_;
  std::map<int, std::shared_ptr<Observer>> observers_;
};

// One connection without the engine: a plain webrtcbin in a pipeline of its own, set up as the
// engine sets up its connections here (max-bundle, 200 ms of jitter buffer, no STUN or TURN
// server, host candidates). Its candidates go to the far side's connection of the same id; each
// remote stream is decoded to a counted I420 frame sink, as the engine decodes one.
class BareWebrtcbin {
 public:
  explicit BareWebrtcbin(int id) : id_(id) {
    gst_init(nullptr, nullptr);
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc_) return;
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 200, nullptr);
    rtcengine::withoutPortMapping(webrtc_);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&BareWebrtcbin::iceCandidate), this);
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(&BareWebrtcbin::iceConnectionChanged), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&BareWebrtcbin::padAdded), this);
  }
  ~BareWebrtcbin() {
    if (webrtc_) g_signal_handlers_disconnect_by_data(webrtc_, this);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  BareWebrtcbin(const BareWebrtcbin&) = delete;
  BareWebrtcbin& operator=(const BareWebrtcbin&) = delete;

  bool made() const { return webrtc_ != nullptr; }

  // Sends what `launch` makes (VP8 in RTP, payload type 96, from synchronisation source `ssrc`) on a
  // send-only video transceiver. The source is named in the codec so that the offer lists it, as
  // the engine's offers do.
  bool send(const std::string& launch, guint32 ssrc) {
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    if (!sink) return false;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      GstCaps* caps = gst_caps_from_string((std::string(kVp8RtpCaps) + ",ssrc=(uint)" + std::to_string(ssrc)).c_str());
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", caps,
                   nullptr);
      gst_caps_unref(caps);
      gst_object_unref(transceiver);
    }
    bool linked = false;
    if (GstElement* bin = gst_parse_bin_from_description(launch.c_str(), TRUE, nullptr)) {
      gst_bin_add(GST_BIN(pipeline_), bin);
      GstPad* src = gst_element_get_static_pad(bin, "src");
      linked = src && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
      if (src) gst_object_unref(src);
    }
    gst_object_unref(sink);
    return linked;
  }

  // A receive-only video transceiver, for the far side's stream.
  bool receiveVideo() {
    GstCaps* caps = gst_caps_from_string(kVp8RtpCaps);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
    gst_caps_unref(caps);
    if (!transceiver) return false;
    gst_object_unref(transceiver);
    return true;
  }

  bool start() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

  // The offer, once set as the local description.
  std::optional<std::string> offer() {
    GstStructure* reply = qorbench::emitAndWait(webrtc_, "create-offer", nullptr);
    GstWebRTCSessionDescription* made = nullptr;
    if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made, nullptr);
    if (reply) gst_structure_free(reply);
    if (!made) return std::nullopt;
    const bool set = described("set-local-description", made);
    gchar* text = gst_sdp_message_as_text(made->sdp);
    std::optional<std::string> out;
    if (set && text) out = text;
    g_free(text);
    gst_webrtc_session_description_free(made);
    return out;
  }

  // Sets the far side's answer; false when it does not parse or webrtcbin refuses it.
  bool answered(const std::string& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    if (sdp.empty() || gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                                    static_cast<guint>(sdp.size()), message) != GST_SDP_OK) {
      gst_sdp_message_free(message);
      return false;
    }
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    const bool set = described("set-remote-description", answer);
    gst_webrtc_session_description_free(answer);
    return set;
  }

  void addCandidate(int mline, std::string candidate) {
    if (candidate.rfind("a=", 0) == 0) candidate.erase(0, 2);
    if (candidate.empty() || mline < 0) return;  // the end of the far side's candidates
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
  }

  std::atomic<bool> connected{false};
  std::atomic<int> frames{0};

 private:
  bool described(const char* signal, GstWebRTCSessionDescription* description) {
    GstStructure* reply = qorbench::emitAndWait(webrtc_, signal, description);
    const bool refused = reply && gst_structure_has_field(reply, "error");
    if (reply) gst_structure_free(reply);
    return !refused;
  }

  static void iceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
    FarPeer::shared().send("cand " + std::to_string(static_cast<BareWebrtcbin*>(self)->id_) + " " +
                           std::to_string(mline) + " " + (candidate ? candidate : ""));
  }
  static void iceConnectionChanged(GObject* webrtc, GParamSpec*, gpointer self) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
      static_cast<BareWebrtcbin*>(self)->connected = true;
  }
  // Only video is negotiated: every stream the far side sends is decoded as VP8.
  static void padAdded(GstElement*, GstPad* pad, gpointer raw) {
    auto* self = static_cast<BareWebrtcbin*>(raw);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* bin = gst_parse_bin_from_description(
        "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! appsink name=out sync=false "
        "max-buffers=2 drop=true emit-signals=true",
        TRUE, nullptr);
    if (!bin) return;
    gst_bin_add(GST_BIN(self->pipeline_), bin);
    GstElement* out = gst_bin_get_by_name(GST_BIN(bin), "out");
    g_signal_connect(out, "new-sample", G_CALLBACK(+[](GstElement* sink, gpointer counter) -> GstFlowReturn {
                       if (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) gst_sample_unref(sample);
                       ++*static_cast<std::atomic<int>*>(counter);
                       return GST_FLOW_OK;
                     }),
                     &self->frames);
    gst_object_unref(out);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }

  int id_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
};

// Our plain webrtcbins by id, negotiated with the far side as Connections negotiates the engine's.
class BareConnections {
 public:
  BareConnections() {
    FarPeer::shared().onCandidate([this](int id, int mline, const std::string& candidate) {
      std::shared_ptr<BareWebrtcbin> bare;
      {
        std::lock_guard lock(mutex_);
        if (auto it = made_.find(id); it != made_.end()) bare = it->second;
      }
      if (bare) bare->addCandidate(mline, candidate);
    });
  }
  ~BareConnections() {
    FarPeer::shared().onCandidate(nullptr);
    std::vector<int> ids;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, bare] : made_) ids.push_back(id);
    }
    for (int id : ids) close(id);
  }
  BareConnections(const BareConnections&) = delete;
  BareConnections& operator=(const BareConnections&) = delete;

  // Makes connection `id` (its media set up by `prepare`), tells the far side its role, negotiates
  // (we offer) and waits until ICE is connected; null when a step fails. Closed with this object.
  std::shared_ptr<BareWebrtcbin> connect(int id, const std::string& farRole,
                                         const std::function<bool(BareWebrtcbin&)>& prepare) {
    auto bare = std::make_shared<BareWebrtcbin>(id);
    {
      std::lock_guard lock(mutex_);
      made_[id] = bare;
    }
    FarPeer::shared().send("new " + std::to_string(id) + " " + farRole);
    if (!bare->made() || !prepare(*bare) || !bare->start()) return nullptr;
    auto offer = bare->offer();
    if (!offer) return nullptr;
    FarPeer::shared().send("offer " + std::to_string(id) + " " + oneLine(*offer));
    auto answer = FarPeer::shared().reply("answer " + std::to_string(id) + " ");
    if (!answer || !bare->answered(answerSdp(*answer))) return nullptr;
    if (!waitUntil([&] { return bare->connected.load(); }, 20s)) return nullptr;
    return bare;
  }

 private:
  void close(int id) {
    std::shared_ptr<BareWebrtcbin> bare;
    {
      std::lock_guard lock(mutex_);
      bare = std::move(made_[id]);
      made_.erase(id);
    }
    bare.reset();  // stopped before the far side closes
    closeFarSide(id);
  }

  std::mutex mutex_;
  std::map<int, std::shared_ptr<BareWebrtcbin>> made_;
};

int nextId() {
  static std::atomic<int> id{0};
  return ++id;
}

// The process's CPU over `kMeasured` of wall time, as a percentage of one core.
double cpuPercentOver() {
  const auto begun = std::chrono::steady_clock::now();
  const double before = qorbench::processCpuMicroseconds();
  std::this_thread::sleep_for(kMeasured);
  const double used = qorbench::processCpuMicroseconds() - before;
  const double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count();
  return 100.0 * used / wall;
}

void BM_SendVideo(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            fps = static_cast<int>(state.range(2));
  auto factory = makeFactory();
  if (!factory || !FarPeer::shared().running()) return state.SkipWithError("the engine or the far peer is missing");
  Connections connections;
  auto source = factory->createVideoSource();
  auto capturer = factory->createCameraCapturer(source);
  capturer->startCapture(camera(w, h, fps), camera(w, h, fps).formats[0], fps, [](bool, std::string) {});
  auto track = factory->createVideoTrack(source, "ARDAMSv0");
  const int id = nextId();
  auto observer = connections.connect(*factory, id, "recv 0 0 0", {}, [&](RtcPeerConnection& pc) {
    pc.addVideoTrack(track, {"ARDAMS"});
  });
  if (!observer || !waitUntil([&] { return farFrames(id) > 2 * fps; }, 20s)) {
    connections.close(id);
    capturer->stopCapture(nullptr);
    return state.SkipWithError("the far side decodes no frame");
  }
  double cpu = 0;
  int farBefore = farFrames(id);
  for (auto _ : state) cpu = cpuPercentOver();
  const double farRate = (farFrames(id) - farBefore) / std::chrono::duration<double>(kMeasured).count();
  state.counters["cpu_pct"] = cpu;
  state.counters["far_fps"] = farRate;
  connections.close(id);
  capturer->stopCapture(nullptr);
}

// The same encode without the engine: a live test source at the format, VP8 with the engine's
// settings, packed, dropped.
void BM_Baseline_BareEncode(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            fps = static_cast<int>(state.range(2));
  gst_init(nullptr, nullptr);
  const std::string launch = encodedCamera(w, h, fps) + " ! fakesink sync=false";
  GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
  if (!pipeline) return state.SkipWithError("the bare pipeline does not parse");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::this_thread::sleep_for(2s);  // as the engine's far side waits for its first frames
  double cpu = 0;
  for (auto _ : state) cpu = cpuPercentOver();
  state.counters["cpu_pct"] = cpu;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

void BM_ReceiveVideo(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  auto factory = makeFactory();
  if (!factory || !FarPeer::shared().running()) return state.SkipWithError("the engine or the far peer is missing");
  Connections connections;
  const RtcMediaConstraints video{.mandatory = {{"OfferToReceiveVideo", "true"}}, .optional = {}};
  std::vector<std::pair<int, std::shared_ptr<Observer>>> made;
  for (int i = 0; i < streams; ++i) {
    const int id = nextId();
    auto observer = connections.connect(*factory, id, "send 640 480 30", video, [](RtcPeerConnection&) {});
    made.emplace_back(id, observer);
    if (!observer) break;
  }
  const bool flowing = waitUntil([&] {
    for (auto& [id, observer] : made)
      if (!observer || observer->frames < 60) return false;
    return true;
  }, 20s);
  if (!flowing) {
    for (auto& [id, observer] : made) connections.close(id);
    return state.SkipWithError("a remote stream decodes no frame here");
  }
  int before = 0;
  for (auto& [id, observer] : made) before += observer->frames;
  double cpu = 0;
  for (auto _ : state) cpu = cpuPercentOver();
  int after = 0;
  for (auto& [id, observer] : made) after += observer->frames;
  state.counters["cpu_pct"] = cpu;
  state.counters["cpu_pct_per_stream"] = cpu / streams;
  state.counters["fps_per_stream"] = (after - before) / std::chrono::duration<double>(kMeasured).count() / streams;
  for (auto& [id, observer] : made) connections.close(id);
}

// The RTP packets of 10 s of the far side's stream (the same source, format and encoder), by frame.
const std::vector<std::vector<GstBuffer*>>& encodedStream() {
  static const std::vector<std::vector<GstBuffer*>> frames = [] {
    std::vector<std::vector<GstBuffer*>> out;
    gst_init(nullptr, nullptr);
    const std::string launch =
        "videotestsrc pattern=smpte horizontal-speed=4 num-buffers=300 ! "
        "video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! " +
        std::string(kVp8Encoder) + " ! appsink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstClockTime last = GST_CLOCK_TIME_NONE;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (out.empty() || GST_BUFFER_PTS(buffer) != last) out.emplace_back();
      last = GST_BUFFER_PTS(buffer);
      out.back().push_back(gst_buffer_ref(buffer));
      gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
  }();
  return frames;
}

// n decode pipelines fed the stream's packets at 30 frames a second.
void BM_Baseline_BareDecode(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const auto& frames = encodedStream();
  if (frames.empty()) return state.SkipWithError("nothing was encoded");
  std::vector<GstElement*> pipelines;
  std::vector<GstElement*> sources;
  std::atomic<int> decoded{0};
  for (int i = 0; i < streams; ++i) {
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=in is-live=true format=time caps=\"application/x-rtp,media=video,encoding-name=VP8,"
        "payload=96,clock-rate=90000\" ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! "
        "appsink name=out sync=false max-buffers=2 drop=true emit-signals=true",
        nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_signal_connect(sink, "new-sample", G_CALLBACK(+[](GstElement* s, gpointer counter) -> GstFlowReturn {
                       if (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(s))) gst_sample_unref(sample);
                       ++*static_cast<std::atomic<int>*>(counter);
                       return GST_FLOW_OK;
                     }),
                     &decoded);
    gst_object_unref(sink);
    sources.push_back(gst_bin_get_by_name(GST_BIN(pipeline), "in"));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    pipelines.push_back(pipeline);
  }
  double cpu = 0;
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    const auto begun = std::chrono::steady_clock::now();
    for (std::size_t f = 0; feeding && f < frames.size(); ++f) {
      std::this_thread::sleep_until(begun + std::chrono::microseconds(33333 * f));
      for (GstElement* src : sources)
        for (GstBuffer* packet : frames[f]) gst_app_src_push_buffer(GST_APP_SRC(src), gst_buffer_ref(packet));
    }
  });
  for (auto _ : state) cpu = cpuPercentOver();
  feeding = false;
  feeder.join();
  state.counters["cpu_pct"] = cpu;
  state.counters["cpu_pct_per_stream"] = cpu / streams;
  state.counters["fps_per_stream"] = decoded / std::chrono::duration<double>(kMeasured).count() / streams;
  for (std::size_t i = 0; i < pipelines.size(); ++i) {
    gst_element_set_state(pipelines[i], GST_STATE_NULL);
    gst_object_unref(sources[i]);
    gst_object_unref(pipelines[i]);
  }
}

// The floor of BM_SendVideo: the bare encode's source and encoder at the step's format straight into
// a plain webrtcbin, negotiated with and sent to the same far side: the bare encode plus what any
// endpoint must do to send it (ICE, DTLS-SRTP, RTCP), without the engine.
void BM_Floor_BareWebrtcbinSend(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            fps = static_cast<int>(state.range(2));
  if (!FarPeer::shared().running()) return state.SkipWithError("the far peer is missing");
  BareConnections connections;
  const int id = nextId();
  guint32 ssrc = 0;
  while (ssrc == 0) ssrc = g_random_int();
  // The payloader, last in the encoded camera's launch, sends from `ssrc`, as the engine's does.
  const std::string launch = encodedCamera(w, h, fps) + " ssrc=" + std::to_string(ssrc) + " ! capsfilter caps=\"" +
                             kVp8RtpCaps + ",ssrc=(uint)" + std::to_string(ssrc) + "\"";
  auto bare = connections.connect(id, "recv 0 0 0", [&](BareWebrtcbin& b) { return b.send(launch, ssrc); });
  if (!bare || !waitUntil([&] { return farFrames(id) > 2 * fps; }, 20s))
    return state.SkipWithError("the far side decodes no frame");
  double cpu = 0;
  const int farBefore = farFrames(id);
  for (auto _ : state) cpu = cpuPercentOver();
  state.counters["cpu_pct"] = cpu;
  state.counters["far_fps"] = (farFrames(id) - farBefore) / std::chrono::duration<double>(kMeasured).count();
}

// The floor of BM_ReceiveVideo: n plain webrtcbins, each receiving the far side's 640×480@30 stream
// and decoding it as the bare decode does: the bare decode plus what any endpoint must do to
// receive it (ICE, DTLS-SRTP, RTCP, the jitter buffer), without the engine.
void BM_Floor_BareWebrtcbinReceive(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  if (!FarPeer::shared().running()) return state.SkipWithError("the far peer is missing");
  BareConnections connections;
  std::vector<std::shared_ptr<BareWebrtcbin>> made;
  for (int i = 0; i < streams; ++i) {
    auto bare = connections.connect(nextId(), "send 640 480 30", [](BareWebrtcbin& b) { return b.receiveVideo(); });
    if (!bare) return state.SkipWithError("a plain webrtcbin does not connect to the far side");
    made.push_back(std::move(bare));
  }
  const auto decoded = [&] {
    int n = 0;
    for (const auto& bare : made) n += bare->frames;
    return n;
  };
  const bool flowing = waitUntil([&] {
    for (const auto& bare : made)
      if (bare->frames < 60) return false;
    return true;
  }, 20s);
  if (!flowing) return state.SkipWithError("a remote stream decodes no frame here");
  double cpu = 0;
  const int before = decoded();
  for (auto _ : state) cpu = cpuPercentOver();
  state.counters["cpu_pct"] = cpu;
  state.counters["cpu_pct_per_stream"] = cpu / streams;
  state.counters["fps_per_stream"] = (decoded() - before) / std::chrono::duration<double>(kMeasured).count() / streams;
}

long countEntries(const char* folder) {
  long n = 0;
  if (DIR* d = opendir(folder)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

void BM_PeerConnectionChurn(benchmark::State& state) {
  auto factory = makeFactory();
  if (!factory || !FarPeer::shared().running()) return state.SkipWithError("the engine or the far peer is missing");
  Connections connections;
  auto audio = factory->createAudioTrack(factory->createAudioSource({}), "ARDAMSa0");
  struct Counts {
    long rssKiB, threads, fds;
  };
  const auto counts = [] {
    std::this_thread::sleep_for(500ms);  // connections' threads end after close returns
    return Counts{qorbench::statusKiB("VmRSS:"), countEntries("/proc/self/task"), countEntries("/proc/self/fd")};
  };
  Counts tenth{}, hundredth{};
  int failed = 0;
  for (auto _ : state) {
    for (int i = 1; i <= 100; ++i) {
      const int id = nextId();
      if (!connections.connect(*factory, id, "recv 0 0 0", {}, [&](RtcPeerConnection& pc) {
            pc.addAudioTrack(audio, {"ARDAMS"});
          }))
        ++failed;
      connections.close(id);
      if (i == 10) tenth = counts();
    }
    hundredth = counts();
  }
  state.counters["failed"] = failed;
  state.counters["rss_growth_kib"] = static_cast<double>(hundredth.rssKiB - tenth.rssKiB);
  state.counters["threads_10"] = static_cast<double>(tenth.threads);
  state.counters["threads_100"] = static_cast<double>(hundredth.threads);
  state.counters["fds_10"] = static_cast<double>(tenth.fds);
  state.counters["fds_100"] = static_cast<double>(hundredth.fds);
}

// The steps' formats, landscape as the camera gives them: high, medium, low, poor.
void steps(benchmark::internal::Benchmark* b) {
  b->Args({1280, 720, 24})->Args({640, 480, 20})->Args({320, 240, 16})->Args({240, 160, 14});
}

BENCHMARK(BM_Baseline_BareEncode)->Apply(steps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SendVideo)->Apply(steps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Baseline_BareDecode)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ReceiveVideo)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Floor_BareWebrtcbinSend)->Apply(steps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Floor_BareWebrtcbinReceive)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PeerConnectionChurn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--far-peer") return farPeer();
  qortest::enterPrivateNetwork();  // before any thread; the far peer is started in it
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FarPeer::shared();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
