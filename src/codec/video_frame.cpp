#include "codec/video_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/debug_print.h"
#include "codec/image_codec.h"

namespace quorvane {
namespace {

// Self-contained containers only (no hls, concat, image sequences, dash manifests, ...).
constexpr const char* kDemuxers =
    "mov,matroska,avi,flv,mpegts,mpeg,ogg,asf,mp3,aac,wav,flac,amr,caf,ivf,h264,hevc,m4v,gif";
constexpr auto kOpenDeadline = std::chrono::seconds(20);
constexpr int kMaxPackets = 20000;

struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;

struct Deadline {
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + kOpenDeadline;
};

int interrupted(void* opaque) {
  return std::chrono::steady_clock::now() > static_cast<Deadline*>(opaque)->end ? 1 : 0;
}

// Opens a local file with the safe demuxers; `deadline` must outlive the context.
FormatPtr openLocal(const std::filesystem::path& file, Deadline& deadline) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return nullptr;
  raw->interrupt_callback.callback = interrupted;
  raw->interrupt_callback.opaque = &deadline;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kDemuxers, 0);
  // "file:" keeps a name with a colon from being read as another protocol.
  std::string url = "file:" + std::filesystem::absolute(file, ec).string();
  int rc = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return nullptr;  // avformat_open_input frees the context on failure
  return FormatPtr(raw);
}

int pickVideoStream(AVFormatContext* fmt) {
  int best = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  auto usable = [&](int i) {
    return i >= 0 && fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
  };
  if (usable(best)) return best;
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (usable(int(i))) return int(i);
  return -1;
}

// Clockwise degrees (0, 90, 180, 270) and mirroring the display matrix asks for.
void displayTransform(const AVStream* stream, int& degrees, bool& mirrored) {
  degrees = 0;
  mirrored = false;
  size_t size = 0;
  const uint8_t* side = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!side || size < 9 * sizeof(int32_t)) return;
  const auto* matrix = reinterpret_cast<const int32_t*>(side);
  mirrored = int64_t(matrix[0]) * matrix[4] - int64_t(matrix[1]) * matrix[3] < 0;
  double theta = -av_display_rotation_get(matrix);
  if (std::isnan(theta)) return;
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  degrees = int(std::lround(theta / 90)) % 4 * 90;
}

std::optional<QorImage> toImage(const AVFrame* frame, AVRational sar) {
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
  return QorImage::fromPixels(dw, h, 3, std::move(pixels));
}

std::optional<QorImage> upright(const QorImage& image, int degrees, bool mirrored) {
  if (degrees == 0 && !mirrored) return image;
  try {
    vips::VImage out = image.impl().image;
    if (mirrored) out = out.flip(VIPS_DIRECTION_HORIZONTAL);
    if (degrees == 90) out = out.rot(VIPS_ANGLE_D90);
    if (degrees == 180) out = out.rot(VIPS_ANGLE_D180);
    if (degrees == 270) out = out.rot(VIPS_ANGLE_D270);
    auto impl = std::make_shared<QorImage::Impl>();
    impl->pixels = image.impl().pixels;
    impl->image = out.copy_memory();
    return QorImage(std::move(impl));
  } catch (const vips::VError& e) {
    qorPrint(std::string("#media rotating a frame failed: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace

std::optional<QorImage> firstVideoFrame(const std::filesystem::path& file) {
  if (!ensureVips()) return std::nullopt;
  Deadline deadline;
  FormatPtr fmt = openLocal(file, deadline);
  if (!fmt) return std::nullopt;
  int index = pickVideoStream(fmt.get());
  if (index < 0 && avformat_find_stream_info(fmt.get(), nullptr) >= 0) index = pickVideoStream(fmt.get());
  if (index < 0) return std::nullopt;
  AVStream* stream = fmt->streams[index];
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (int(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;

  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::nullopt;
  std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return std::nullopt;
  ctx->thread_count = 0;
  ctx->thread_type = FF_THREAD_SLICE;  // frame threads would delay the first picture
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return std::nullopt;
  bool got = false, draining = false;
  for (int n = 0; !got && n < kMaxPackets; ++n) {
    if (!draining) {
      int rc = av_read_frame(fmt.get(), packet.get());
      if (rc < 0) {
        draining = true;
        avcodec_send_packet(ctx.get(), nullptr);
      } else {
        if (packet->stream_index == index) avcodec_send_packet(ctx.get(), packet.get());
        av_packet_unref(packet.get());
      }
    }
    int rc = avcodec_receive_frame(ctx.get(), frame.get());
    if (rc == 0) got = true;
    else if (rc == AVERROR_EOF || (draining && rc != AVERROR(EAGAIN))) break;
    else if (draining && rc == AVERROR(EAGAIN)) break;
  }
  if (!got) return std::nullopt;
  AVRational sar = frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio : stream->sample_aspect_ratio;
  auto image = toImage(frame.get(), sar);
  if (!image) return std::nullopt;
  int degrees;
  bool mirrored;
  displayTransform(stream, degrees, mirrored);
  return upright(*image, degrees, mirrored);
}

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

}  // namespace quorvane
