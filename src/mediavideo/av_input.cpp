#include "mediavideo/av_input.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <mutex>
#include <string>

#include "platform/debug_print.h"

namespace quorvane::av {
namespace {

// Self-contained containers only (no hls, concat, image sequences, dash manifests, ...).
constexpr const char* kDemuxers =
    "mov,matroska,avi,flv,mpegts,mpeg,ogg,asf,mp3,aac,wav,flac,amr,caf,ivf,h264,hevc,m4v,gif";

int interrupted(void* opaque) {
  return std::chrono::steady_clock::now() > static_cast<Deadline*>(opaque)->end ? 1 : 0;
}

bool isVideo(const AVStream* s) {
  return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

}  // namespace

FormatPtr openLocal(const std::filesystem::path& file, Deadline& deadline) {
  // FFmpeg's own messages (encoder statistics, warnings about damaged files) are not the host's
  // business; they show only with the library's debug print on.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(qorPrintEnabled() ? AV_LOG_WARNING : AV_LOG_QUIET); });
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
  if (best >= 0 && isVideo(fmt->streams[best])) return best;
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (isVideo(fmt->streams[i])) return int(i);
  return -1;
}

int videoStreamCount(AVFormatContext* fmt) {
  int n = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (isVideo(fmt->streams[i])) ++n;
  return n;
}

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

}  // namespace quorvane::av
