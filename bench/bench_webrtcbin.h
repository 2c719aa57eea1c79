// Driving a plain webrtcbin from a benchmark's own thread, for the baselines that do a call's media
// work without the library:
//
//   GstStructure* reply = qorbench::emitAndWait(webrtc, "create-offer", nullptr);
//   ...
//   if (reply) gst_structure_free(reply);
#pragma once

#include <gst/gst.h>

namespace qorbench {

// The reply of a webrtcbin action signal that answers through a promise, waited for: a copy the
// caller frees, or null when the signal replied without one (set-local-description and
// set-remote-description on success) or was interrupted. Never on webrtcbin's own thread.
inline GstStructure* emitAndWait(GstElement* webrtc, const char* signal, gpointer argument) {
  GstPromise* promise = gst_promise_new();
  if (argument) g_signal_emit_by_name(webrtc, signal, argument, promise);
  else g_signal_emit_by_name(webrtc, signal, nullptr, promise);
  GstStructure* reply = nullptr;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED && gst_promise_get_reply(promise))
    reply = gst_structure_copy(gst_promise_get_reply(promise));
  gst_promise_unref(promise);
  return reply;
}

}  // namespace qorbench
