/*
 * Reads single pictures and basic facts out of a video file. videoFrameAt opens the file, seeks to
 * a key frame, decodes forward to the time asked for and converts that picture to RGB; the other
 * two functions look only at stream information. Nothing is kept between calls: each opens the
 * file anew with its own deadline, which must outlive the opened file and is therefore declared
 * first.
 */
#include "mediavideo/av_frames.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "mediavideo/av_input.h"

namespace quorvane::native {
namespace {

using namespace av;

// Bounds the work on one picture. When it is reached, the latest picture decoded so far is used.
constexpr int kMaxPackets = 20000;

// Converts to tightly packed RGB with square pixels by changing the width only: 1440 × 1080 with a
// pixel ratio of 4:3 becomes 1920 × 1080. The widened size is checked again, since an extreme
// ratio could make it unusable.
std::optional<DecodedVideoFrame> toRgb(const AVFrame* frame, AVRational sar) {
  int w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0 || frame->format < 0 || av_image_check_size(w, h, 0, nullptr) < 0) return std::nullopt;
  int dw = w;
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) dw = std::max(1, int(std::lround(double(w) * sar.num / sar.den)));
  if (av_image_check_size(dw, h, 0, nullptr) < 0) return std::nullopt;
  SwsContext* sws = sws_getContext(w, h, AVPixelFormat(frame->format), dw, h, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  if (!sws) return std::nullopt;
  std::vector<std::uint8_t> pixels(std::size_t(dw) * h * 3);
  uint8_t* dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {dw * 3, 0, 0, 0};
  int rows = sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
  sws_freeContext(sws);
  if (rows != h) return std::nullopt;
  DecodedVideoFrame out;
  out.width = dw;
  out.height = h;
  out.rgb = std::move(pixels);
  return out;
}

}  // namespace

std::optional<DecodedVideoFrame> videoFrameAt(const std::filesystem::path& file, double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  Deadline deadline;
  FormatPtr fmt = openLocal(file, deadline);
  if (!fmt) return std::nullopt;
  int index = pickVideoStream(fmt.get());
  // Often the container's header already names the streams; the slower probing, which reads
  // packets, is done only when it shows no video.
  if (index < 0 && avformat_find_stream_info(fmt.get(), nullptr) >= 0) index = pickVideoStream(fmt.get());
  if (index < 0) return std::nullopt;
  AVStream* stream = fmt->streams[index];
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (int(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::nullopt;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return std::nullopt;
  ctx->thread_count = 0;
  ctx->thread_type = FF_THREAD_SLICE;  // frame threads would delay the first picture
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;

  // A later picture: jump to the key frame before it, then decode up to it.
  int64_t target = AV_NOPTS_VALUE;
  // At zero or below, no target is set and the first decoded picture is taken.
  if (seconds > 0) {
    double ticks = seconds / av_q2d(stream->time_base);
    // Stream times need not begin at 0. For 2.5 s at 1/90000 and a start of 3000 the target is
    // 225000 + 3000 = 228000.
    if (stream->start_time != AV_NOPTS_VALUE) ticks += double(stream->start_time);
    // Keeps the value inside the 64-bit range, where the conversion would otherwise be undefined;
    // a larger time leaves the target unset.
    if (ticks < 9e18) target = int64_t(ticks);
    if (target != AV_NOPTS_VALUE && av_seek_frame(fmt.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(fmt.get(), index, 0, AVSEEK_FLAG_BACKWARD);
  }

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  FramePtr last(av_frame_alloc());
  if (!packet || !frame || !last) return std::nullopt;
  bool got = false, draining = false, ended = false;
  for (int n = 0; !got && !ended && n < kMaxPackets; ++n) {
    if (!draining) {
      int rc = av_read_frame(fmt.get(), packet.get());
      if (rc < 0) {
        // The end of the file and a read error are treated alike: nothing more is read, and the
        // null packet makes the decoder hand out the pictures it still holds.
        draining = true;
        avcodec_send_packet(ctx.get(), nullptr);
      } else {
        if (packet->stream_index == index) avcodec_send_packet(ctx.get(), packet.get());
        av_packet_unref(packet.get());
      }
    }
    for (;;) {
      int rc = avcodec_receive_frame(ctx.get(), frame.get());
      if (rc == AVERROR(EAGAIN) && !draining) break;  // feed another packet
      if (rc != 0) {
        ended = true;  // nothing more will come
        break;
      }
      int64_t pts = frame->best_effort_timestamp;
      // The target of a move must be empty, so the previous picture is released first. `last` thus
      // always holds the newest one.
      av_frame_unref(last.get());
      av_frame_move_ref(last.get(), frame.get());
      // Pictures between the key frame and the target are decoded only because later ones build on
      // them; the first at or after the target ends the search.
      if (target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= target) {
        got = true;
        break;
      }
    }
  }
  // A clip shorter than the time asked for gives its last picture.
  if (!last->data[0]) return std::nullopt;
  // The picture's own pixel ratio goes before the one noted for the stream.
  AVRational sar = last->sample_aspect_ratio.num ? last->sample_aspect_ratio : stream->sample_aspect_ratio;
  auto image = toRgb(last.get(), sar);
  if (!image) return std::nullopt;
  // Rotation and mirroring are only reported beside the pixels, which stay as they were decoded;
  // the caller has to apply them.
  displayTransform(stream, image->degrees, image->mirrored);
  return image;
}

// A file that cannot be opened or read gives 0, just like one without video.
int videoStreamCount(const std::filesystem::path& file) {
  Deadline deadline;
  FormatPtr fmt = openLocal(file, deadline);
  if (!fmt) return 0;
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return 0;
  return av::videoStreamCount(fmt.get());
}

// Tries the cheapest answer first: the duration from the header, then the one found by probing,
// then the longest single stream. The container counts in microseconds, so 12500000 gives 12.5; a
// stream counts in its own time base, so 450000 at 1/90000 gives 5.
std::optional<double> mediaDurationSeconds(const std::filesystem::path& file) {
  Deadline deadline;
  FormatPtr fmt = openLocal(file, deadline);
  if (!fmt) return std::nullopt;
  if (fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0) {
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return std::nullopt;
  }
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) return double(fmt->duration) / AV_TIME_BASE;
  double longest = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0) longest = std::max(longest, s->duration * av_q2d(s->time_base));
  }
  if (longest > 0) return longest;
  return std::nullopt;
}

}  // namespace quorvane::native
