#include "rtcengine/engine_warm_up.h"

#include <gst/gst.h>

#include <mutex>
#include <thread>

namespace quorvane::rtcengine {
namespace {

// The elements whose first making in a process is slow: the DTLS decoder first (the process's
// certificate, the longest), then the plugins of a connection's own elements (its DTLS and SRTP
// transport, ICE) and of its sending and receiving chains.
constexpr const char* kElements[] = {"dtlsdec",   "dtlssrtpenc", "dtlssrtpdec", "webrtcbin",   "nicesrc",
                                     "nicesink",  "vp8enc",      "vp8dec",      "opusenc",     "opusdec",
                                     "rtpvp8pay", "rtpopuspay",  "rtpvp8depay", "rtpopusdepay"};

void warmUp() {
  for (const char* name : kElements) {
    if (GstElement* element = gst_element_factory_make(name, nullptr)) gst_object_unref(element);
  }
}

// The warm-up thread; joined when the process ends, so that no GStreamer or OpenSSL work is under
// way while their state goes (a warm-up still running holds the exit for the rest of it).
struct WarmUpThread {
  std::once_flag once;
  std::mutex mutex;
  std::thread thread;
  ~WarmUpThread() {
    std::lock_guard lock(mutex);
    if (thread.joinable()) thread.join();
  }
};

WarmUpThread& warmUpThread() {
  static WarmUpThread t;
  return t;
}

}  // namespace

void EngineWarmUp::start() {
  WarmUpThread& t = warmUpThread();
  std::call_once(t.once, [&t] {
    std::lock_guard lock(t.mutex);
    t.thread = std::thread(&warmUp);
  });
}

}  // namespace quorvane::rtcengine
