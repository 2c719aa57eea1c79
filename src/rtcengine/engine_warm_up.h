// The engine's one-time costs of a process, paid on a thread of their own at the engine's first use
// instead of inside the first call's set-up.
//
// The first DTLS element a process makes generates the certificate every connection of the process
// then shares (an RSA key: 0.1 to 0.6 s of one core, more under load). webrtcbin makes its DTLS
// elements while it creates the first offer or answer, on its own thread: the first call's offer
// waited for the key, which is most of what the first call took over the later ones. The first
// element of each plugin also loads that plugin. Made here, on a thread started when the engine
// first makes a factory or a tone (at the latest when the call screen shows the call), both are done
// by the time the call's media client starts; a connection made before that waits in webrtcbin for
// the certificate being generated (GStreamer's own lock), never for a second one.
#pragma once

namespace quorvane::rtcengine {

class EngineWarmUp {
 public:
  // Starts the warm-up once per process (later calls return at once). GStreamer is started.
  static void start();
};

}  // namespace quorvane::rtcengine
