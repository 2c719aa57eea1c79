// Small GStreamer helpers of the engine: elements, samples, audio levels, black frames.
#pragma once

#include <gst/gst.h>

#include <string>

namespace quorvane::rtcengine {

// Where call audio plays when the host names no playback description.
inline constexpr char kDefaultPlaybackLaunch[] = "autoaudiosink";

// Starts GStreamer once per process; false (and `error`, the same each time) when it cannot.
bool startGStreamer(std::string& error);

// A new element of `factory` with a unique name made of `prefix`, or null (logged) when the
// element is not installed.
GstElement* makeElement(const char* factory, const std::string& prefix);
// Whether the element factory is installed.
bool hasElement(const char* factory);
// A bin parsed from a launch description with its one free pad ghosted; null (and `error`)
// when it does not parse.
GstElement* binFromLaunch(const std::string& launch, std::string& error);
// Links each element to the next; false at the first that does not link.
bool linkChain(std::initializer_list<GstElement*> elements);
// The RMS level of interleaved S16 samples in dB below full scale, -127 for silence.
double levelDbS16(GstBuffer* buffer);
// A sample like `like` (same caps and size) whose picture is black (I420) or whose sound is
// silence (any raw audio); the caller owns it.
GstSample* blankSampleLike(GstSample* like);
// A copy of the sample's buffer without time stamps, for a pipeline with another clock.
GstBuffer* unstampedBuffer(GstSample* sample);
// A buffer pushed into a pipeline on one thread comes out of its sink on another, handed over
// under GLib's own futex-based locks, which ThreadSanitizer does not see; these two tell it of
// that hand-over (no effect in other builds).
void handOverToPipeline(GstBuffer* buffer);
void takenFromPipeline(GstSample* sample);
// The same for the data of a signal handler or pad probe: made on one thread, given to GLib, read
// by the callback on a streaming thread.
void handOverCallbackData(const void* data);
void takenCallbackData(const void* data);
// A bus sync handler that prints each error message (with the element's name) and drops (frees)
// every message: the engine's pipelines run without a main loop.
GstBusSyncReply printPipelineErrors(GstBus* bus, GstMessage* message, gpointer);
// Sets a property only where the element has it (versions differ).
void setIfPresent(GObject* object, const char* property, int value);

}  // namespace quorvane::rtcengine
