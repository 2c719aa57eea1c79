/*
 * Helpers around GStreamer's C API that make and link elements, derive levels and blank or
 * unstamped copies from samples, and report pipeline errors. The only state kept between calls is
 * the name counter and the outcome of the one initialisation. Elements, samples and buffers
 * returned belong to the caller. The hand-over functions work in pairs on one address: the giving
 * thread releases it before the taking thread acquires it.
 */
#include "rtcengine/gst_support.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/debug_print.h"

#if defined(__SANITIZE_THREAD__)
// GCC announces the sanitizer with this macro, Clang through __has_feature. The latter is tested
// in a nested #if, because a preprocessor that lacks it cannot parse the call.
#define QOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOR_THREAD_SANITIZER 1
#endif
#endif
#ifdef QOR_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace quorvane::rtcengine {

GstElement* makeElement(const char* factory, const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  // Names must be unique within a bin. One atomic counter serves all prefixes and threads, so
  // asking for "a" and then "b" gives "a-0" and "b-1".
  const std::string name = prefix + "-" + std::to_string(counter.fetch_add(1));
  GstElement* element = gst_element_factory_make(factory, name.c_str());
  if (!element) qorPrint(std::string("#call the GStreamer element ") + factory + " is missing");
  return element;
}

bool hasElement(const char* factory) {
  GstElementFactory* found = gst_element_factory_find(factory);
  if (!found) return false;
  gst_object_unref(found);
  return true;
}

bool startGStreamer(std::string& error) {
  static std::once_flag once;
  static std::string& initError = *new std::string();  // never destroyed: read while exiting too
  // Concurrent first callers wait here until the initialisation has ended, so initError is read
  // only after its one write and needs no lock.
  std::call_once(once, [] {
    GError* gerror = nullptr;
    if (!gst_init_check(nullptr, nullptr, &gerror)) {
      initError = std::string("GStreamer does not start: ") + (gerror ? gerror->message : "unknown");
      if (gerror) g_error_free(gerror);
    }
  });
  if (initError.empty()) return true;
  error = initError;
  return false;
}

GstElement* binFromLaunch(const std::string& launch, std::string& error) {
  GError* parseError = nullptr;
  GstElement* bin = gst_parse_bin_from_description(launch.c_str(), TRUE, &parseError);
  // The parser can return a partly built bin together with an error; that counts as failure, and
  // the partial bin is dropped.
  if (!bin || parseError) {
    error = parseError ? parseError->message : "the launch description does not parse";
    if (parseError) g_error_free(parseError);
    if (bin) gst_object_unref(bin);
    return nullptr;
  }
  return bin;
}

// The elements must already share a bin. Links made before a failing one stay in place, and a list
// of one element or none succeeds.
bool linkChain(std::initializer_list<GstElement*> elements) {
  GstElement* previous = nullptr;
  for (GstElement* e : elements) {
    if (previous && !gst_element_link(previous, e)) return false;
    previous = e;
  }
  return true;
}

double levelDbS16(GstBuffer* buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return -127;
  // Two bytes per sample; an odd last byte is ignored.
  const std::size_t count = map.size / 2;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t s;
    std::memcpy(&s, map.data + 2 * i, 2);
    sum += static_cast<double>(s) * s;
  }
  gst_buffer_unmap(buffer, &map);
  // Returns before the logarithm, which has no finite value for zero.
  if (count == 0 || sum == 0) return -127;
  // Full scale is 32768: samples all at 16384 give an RMS of 0.5, and 20 * log10(0.5) is about -6
  // dB.
  const double rms = std::sqrt(sum / static_cast<double>(count)) / 32768.0;
  return std::max(-127.0, 20 * std::log10(rms));
}

GstSample* blankSampleLike(GstSample* like) {
  GstBuffer* original = gst_sample_get_buffer(like);
  GstCaps* caps = gst_sample_get_caps(like);
  if (!original || !caps) return nullptr;
  GstBuffer* blank = gst_buffer_new_allocate(nullptr, gst_buffer_get_size(original), nullptr);
  GstMapInfo map;
  if (!gst_buffer_map(blank, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(blank);
    return nullptr;
  }
  GstVideoInfo video;
  if (gst_video_info_from_caps(&video, caps) && GST_VIDEO_INFO_FORMAT(&video) == GST_VIDEO_FORMAT_I420) {
    // Luma fills the buffer up to the offset of plane 1, and both chroma planes follow. Black is
    // luma 16 with neutral chroma 128; zeros throughout would show as green. At 640x480 that is
    // 307,200 bytes of 16, then 153,600 of 128. The bounds keep the writes inside a buffer shorter
    // than its caps imply.
    const gsize ySize = GST_VIDEO_INFO_PLANE_OFFSET(&video, 1);
    std::memset(map.data, 16, std::min<gsize>(ySize, map.size));
    if (map.size > ySize) std::memset(map.data + ySize, 128, map.size - ySize);
  } else {
    std::memset(map.data, 0, map.size);  // signed integer and float silence alike
  }
  gst_buffer_unmap(blank, &map);
  // Copies flags and time stamps but no memory, so the blank takes the original's place in the
  // stream without its content.
  gst_buffer_copy_into(blank, original, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0, -1);
  GstSample* sample = gst_sample_new(blank, caps, nullptr, nullptr);
  gst_buffer_unref(blank);
  return sample;
}

GstBuffer* unstampedBuffer(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) return nullptr;
  // The sample's buffer is shared with other consumers, so the stamps are cleared on a copy of its
  // own.
  GstBuffer* copy = gst_buffer_copy_deep(buffer);
  GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
  return copy;
}

void handOverCallbackData(const void* data) {
#ifdef QOR_THREAD_SANITIZER
  // The address serves only as the key that pairs this release with the later acquire; the data
  // itself is not touched.
  if (data) __tsan_release(const_cast<void*>(data));
#else
  (void)data;
#endif
}

void takenCallbackData(const void* data) {
#ifdef QOR_THREAD_SANITIZER
  if (data) __tsan_acquire(const_cast<void*>(data));
#else
  (void)data;
#endif
}

void handOverToPipeline(GstBuffer* buffer) { handOverCallbackData(buffer); }

void takenFromPipeline(GstSample* sample) {
  if (sample) takenCallbackData(gst_sample_get_buffer(sample));
}

// Runs on whichever thread posts the message, often a streaming thread, so it should stay brief.
GstBusSyncReply printPipelineErrors(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    qorPrint(std::string("#call media pipeline error from ") + GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) + ": " +
             (error ? error->message : "unknown"));
    if (error) g_error_free(error);
  }
  // A dropped message is the handler's to free; kept, it would keep its source element (and so
  // the whole pipeline) alive.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

void setIfPresent(GObject* object, const char* property, int value) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  if (!spec) return;
  // g_object_set is variadic and reads an argument of the property's own type, so the value must
  // be passed at exactly that width: a plain int for a 64-bit property would be misread.
  // Properties of types not listed are left as they are.
  if (G_IS_PARAM_SPEC_ENUM(spec) || G_IS_PARAM_SPEC_INT(spec))
    g_object_set(object, property, value, nullptr);
  else if (G_IS_PARAM_SPEC_UINT(spec))
    g_object_set(object, property, static_cast<guint>(value), nullptr);
  else if (G_IS_PARAM_SPEC_UINT64(spec))
    g_object_set(object, property, static_cast<guint64>(value), nullptr);
  else if (G_IS_PARAM_SPEC_BOOLEAN(spec))
    g_object_set(object, property, static_cast<gboolean>(value != 0), nullptr);
}

}  // namespace quorvane::rtcengine
