// Opening local media files with FFmpeg's demuxers, shared by the frame reader and the exporter.
//
// Only local files are opened, and only with demuxers of self-contained media containers: a
// playlist or concatenation file that names other files or network addresses is refused, so a
// file received from someone else cannot make us read anything but itself.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <filesystem>
#include <memory>

namespace quorvane::av {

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
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A point after which blocking reads of an opened file give up. The exporter pushes it forward
// while it makes progress.
struct Deadline {
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
};

// Opens a local file with the safe demuxers; `deadline` must outlive the context. Null when the
// path is not a regular file or no allowed demuxer reads it.
FormatPtr openLocal(const std::filesystem::path& file, Deadline& deadline);

// The index of the file's main video stream (cover pictures excluded), or -1.
int pickVideoStream(AVFormatContext* fmt);

// The number of video streams (cover pictures excluded).
int videoStreamCount(AVFormatContext* fmt);

// Clockwise degrees (0, 90, 180, 270) and mirroring that the stream's display matrix asks for.
void displayTransform(const AVStream* stream, int& degrees, bool& mirrored);

}  // namespace quorvane::av
