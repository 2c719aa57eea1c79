/*
 * Converts one video file into an MPEG-4 file by moving packets from an input through up to two
 * tracks, picture and sound, into one muxer. A track either copies its packets or sends them
 * through decoder, converter and encoder; sound also passes a FIFO, because decoder and encoder
 * frames differ in length. All streams must be set up before the header is written, and decoders,
 * FIFO and encoders must be drained before the trailer. Steps report failure as a non-empty error
 * string, which ends the export, and the output file is removed unless the whole run succeeded.
 */
#include "mediavideo/av_export.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/debug_print.h"
#include "mediavideo/av_input.h"

namespace quorvane::native {
namespace {

using namespace av;

// What a preset comes to in encoder terms. A lower crf means better quality and a larger file.
// With `copy` set, the size and crf go unused, since the picture is not encoded.
struct PresetSettings {
  int boxLong = 0;   // 0: keep the size
  int boxShort = 0;
  int crf = 23;
  int audioBitRate = 128000;
  bool copy = false;
};

PresetSettings settingsOf(VideoExportPreset preset) {
  switch (preset) {
    case VideoExportPreset::box1280x720: return {1280, 720, 23, 128000, false};
    case VideoExportPreset::box960x540: return {960, 540, 23, 128000, false};
    case VideoExportPreset::box640x360: return {640, 360, 26, 96000, false};
    case VideoExportPreset::box320x180: return {320, 180, 30, 64000, false};
    case VideoExportPreset::highestQuality: return {0, 0, 18, 192000, false};
    case VideoExportPreset::passthrough: return {0, 0, 0, 0, true};
  }
  // Reached only by a value outside the enumeration; the defaults then keep the size and
  // re-encode.
  return {};
}

std::string avError(int rc) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, text, sizeof text);
  return text;
}

struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
  // swr_free wants the address of a pointer and clears it; the parameter's own copy serves for
  // that.
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// The output file: closed (and, unless kept, removed) when dropped.
struct Output {
  AVFormatContext* ctx = nullptr;
  std::filesystem::path path;
  bool keep = false;
  ~Output() {
    if (ctx) {
      // The I/O context must be closed before the format context that points to it is freed. After
      // a successful export `pb` is already null, because exportAll closed it.
      if (ctx->pb) avio_closep(&ctx->pb);
      avformat_free_context(ctx);
    }
    std::error_code ec;
    if (!keep && !path.empty()) std::filesystem::remove(path, ec);
  }
};

// Rounds down to an even number, at least 2: 853.3 becomes 852 and 1.5 becomes 2. YUV 4:2:0 stores
// colour at half width and height, and the H.264 encoder refuses odd sizes for it.
int even(double v) { return std::max(2, int(std::floor(v / 2)) * 2); }

// Carries the rotation or mirroring over as metadata. The pixels are never turned here, so without
// the matrix a phone video shot upright would play lying on its side. The matrix is nine 32-bit
// values; anything shorter is ignored.
void copyDisplayMatrix(const AVStream* from, AVStream* to) {
  size_t size = 0;
  const uint8_t* side = av_stream_get_side_data(from, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!side || size < 9 * sizeof(int32_t)) return;
  if (uint8_t* copy = av_stream_new_side_data(to, AV_PKT_DATA_DISPLAYMATRIX, size)) std::memcpy(copy, side, size);
}

// One export, used once: the constructor only stores the request, and run() does the work and
// decides the fate of the output file.
class Exporter {
 public:
  Exporter(const std::filesystem::path& input, const std::filesystem::path& output, VideoExportPreset preset,
           const std::atomic<bool>* cancelled)
      : input_(input), settings_(settingsOf(preset)), cancelled_(cancelled) {
    out_.path = output;
  }

  VideoExportResult run() {
    VideoExportResult result;
    std::string error = exportAll();
    // Cancellation is looked at first, so it wins over an error it may have caused, and even over
    // an export that had just finished. `keep` stays false in both failing branches, so the file
    // goes when the Exporter does.
    if (isCancelled()) {
      result.status = VideoExportStatus::cancelled;
      result.error = "cancelled";
    } else if (!error.empty()) {
      result.error = error;
      qorPrint("#media video export failed: " + error);
    } else {
      out_.keep = true;
      result.status = VideoExportStatus::completed;
      result.outputPath = out_.path;
    }
    return result;
  }

 private:
  // State of one stream on its way through. `in` of -1 means there is no such track. For a copied
  // track the codecs and converters stay null.
  struct Track {
    int in = -1;           // input stream index
    AVStream* out = nullptr;
    CodecPtr dec, enc;
    std::unique_ptr<SwsContext, SwsDeleter> sws;
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
    int64_t nextPts = AV_NOPTS_VALUE;  // video: last pts written; audio: next sample's pts
    bool copy = false;                 // packets copied unchanged
  };

  // Only a clear yes counts: the query can also answer 0 for no or a negative value for unknown,
  // and both are treated as not carried.
  bool carried(const Track& t) const {
    return avformat_query_codec(out_.ctx->oformat, in_->streams[t.in]->codecpar->codec_id, FF_COMPLIANCE_NORMAL) == 1;
  }

  // A null flag means the export cannot be cancelled.
  bool isCancelled() const { return cancelled_ && cancelled_->load(std::memory_order_relaxed); }

  // Does the whole export in order and returns an empty string on success. An early return needs
  // no cleanup, as the members release what they own.
  std::string exportAll() {
    in_ = openLocal(input_, deadline_);
    if (!in_) return "the file cannot be opened as a video";
    if (avformat_find_stream_info(in_.get(), nullptr) < 0) return "the file's streams cannot be read";
    video_.in = pickVideoStream(in_.get());
    if (video_.in < 0) return "the file has no video stream";
    audio_.in = av_find_best_stream(in_.get(), AVMEDIA_TYPE_AUDIO, -1, video_.in, nullptr, 0);
    // Not finding sound gives a negative error code; it is reduced to -1 and is not an error, the
    // video is then exported silent.
    if (audio_.in < 0) audio_.in = -1;
    // Packets of the other streams (subtitles, data, further tracks) are dropped by the demuxer
    // before they reach the read loop.
    for (unsigned i = 0; i < in_->nb_streams; ++i)
      if (int(i) != video_.in && int(i) != audio_.in) in_->streams[i]->discard = AVDISCARD_ALL;

    std::error_code ec;
    // The explicit "file:" keeps FFmpeg from taking a path with a colon in it for some other
    // protocol.
    std::string url = "file:" + std::filesystem::absolute(out_.path, ec).string();
    if (avformat_alloc_output_context2(&out_.ctx, nullptr, "mp4", url.c_str()) < 0 || !out_.ctx)
      return "no MPEG-4 writer";
    video_.copy = settings_.copy;
    if (auto e = video_.copy ? copyStream(video_) : openVideo(); !e.empty()) return e;
    if (audio_.in >= 0) {
      // Sound an MPEG-4 file cannot carry is re-encoded also when the picture is copied; sound
      // that cannot be decoded is left out rather than failing the video.
      audio_.copy = settings_.copy && carried(audio_);
      if (auto e = audio_.copy ? copyStream(audio_) : openAudio(); !e.empty()) {
        // Once the output stream exists it cannot be taken out of the muxer again, so a failure
        // after that point has to fail the export. Before it, the track is simply reset, and its
        // `in` of -1 makes the loop and the drain below pass over it.
        if (audio_.out) return e;
        qorPrint("#media the sound is left out: " + e);
        in_->streams[audio_.in]->discard = AVDISCARD_ALL;
        audio_ = Track{};
      }
    }

    int rc = avio_open(&out_.ctx->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return "the output cannot be written: " + avError(rc);
    // Set right after the file is created and before media goes in, so that only the owner can
    // read it. A file system that refuses is tolerated: `ec` is not looked at.
    std::filesystem::permissions(out_.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    AVDictionary* options = nullptr;
    // Has the index moved to the front of the file when the trailer is written, so that playback
    // can begin before the whole file has arrived.
    av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(out_.ctx, &options);
    av_dict_free(&options);
    if (rc < 0) return "the output header cannot be written: " + avError(rc);

    PacketPtr packet(av_packet_alloc());
    if (!packet) return "out of memory";
    for (;;) {
      if (isCancelled()) return "cancelled";
      // The deadline is moved on before each read, so it limits a single stalled read and not the
      // length of the export.
      deadline_.end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      rc = av_read_frame(in_.get(), packet.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) return "reading the input failed: " + avError(rc);
      std::string e;
      if (packet->stream_index == video_.in) e = video_.copy ? copyPacket(video_, packet.get()) : decode(video_, packet.get());
      else if (packet->stream_index == audio_.in) e = audio_.copy ? copyPacket(audio_, packet.get()) : decode(audio_, packet.get());
      av_packet_unref(packet.get());
      if (!e.empty()) return e;
    }
    // The end of input: a null packet makes each decoder and encoder give up the frames it still
    // holds. Leaving this out would cut off the last moments of the video.
    if (!video_.copy)
      if (auto e = decode(video_, nullptr); !e.empty()) return e;
    if (audio_.in >= 0 && !audio_.copy)
      if (auto e = decode(audio_, nullptr); !e.empty()) return e;
    rc = av_write_trailer(out_.ctx);
    if (rc < 0) return "finishing the output failed: " + avError(rc);
    // Closed here and not left to the destructor, because buffered data may be written only now
    // and a full disk must still turn into an error.
    rc = avio_closep(&out_.ctx->pb);
    if (rc < 0) return "closing the output failed: " + avError(rc);
    return "";
  }

  std::string copyStream(Track& t) {
    AVStream* ist = in_->streams[t.in];
    if (!carried(t)) return std::string("an MPEG-4 file cannot carry ") + avcodec_get_name(ist->codecpar->codec_id);
    t.out = avformat_new_stream(out_.ctx, nullptr);
    if (!t.out || avcodec_parameters_copy(t.out->codecpar, ist->codecpar) < 0) return "out of memory";
    // The tag belongs to the input's container; zero lets the MPEG-4 muxer choose its own, where a
    // foreign one could make it refuse the header.
    t.out->codecpar->codec_tag = 0;
    t.out->time_base = ist->time_base;
    t.out->sample_aspect_ratio = ist->sample_aspect_ratio;
    if (ist->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) copyDisplayMatrix(ist, t.out);
    return "";
  }

  std::string copyPacket(Track& t, AVPacket* packet) {
    // Writing the header may have changed the output stream's time base, so it is read per packet
    // and not assumed to equal the input's.
    av_packet_rescale_ts(packet, in_->streams[t.in]->time_base, t.out->time_base);
    packet->stream_index = t.out->index;
    // The byte position refers to the input file and means nothing in the output.
    packet->pos = -1;
    int rc = av_interleaved_write_frame(out_.ctx, packet);
    return rc < 0 ? "writing a packet failed: " + avError(rc) : "";
  }

  // Shared by both tracks. It touches no output stream, so a failure here leaves exportAll free to
  // drop the sound.
  std::string openDecoder(Track& t) {
    AVStream* ist = in_->streams[t.in];
    const AVCodec* codec = avcodec_find_decoder(ist->codecpar->codec_id);
    if (!codec) return std::string("no decoder for ") + avcodec_get_name(ist->codecpar->codec_id);
    t.dec.reset(avcodec_alloc_context3(codec));
    if (!t.dec || avcodec_parameters_to_context(t.dec.get(), ist->codecpar) < 0) return "out of memory";
    // Zero lets FFmpeg choose the number of threads.
    t.dec->thread_count = 0;
    t.dec->pkt_timebase = ist->time_base;
    if (avcodec_open2(t.dec.get(), codec, nullptr) < 0) return "the decoder cannot start";
    return "";
  }

  // Sets up decoder, H.264 encoder and output stream. The scaler is not made here but with the
  // first frame, whose size and pixel format are then known for certain.
  std::string openVideo() {
    if (auto e = openDecoder(video_); !e.empty()) return e;
    AVStream* ist = in_->streams[video_.in];
    int w = video_.dec->width, h = video_.dec->height;
    if (w <= 0 || h <= 0 || av_image_check_size(w, h, 0, nullptr) < 0) return "the video has no usable size";
    double scale = 1;
    if (settings_.boxLong > 0) {
      int longSide = std::max(w, h), shortSide = std::min(w, h);
      // The box applies to the long and short side, so it fits upright videos too, and 1.0
      // prevents enlarging. For 1280 × 720, a 1080 × 1920 video scales by 0.667 to 720 × 1280; one
      // of 1600 × 1200 has factors 0.8 and 0.6, takes the smaller and becomes 960 × 720.
      scale = std::min({1.0, double(settings_.boxLong) / longSide, double(settings_.boxShort) / shortSide});
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return "no H.264 encoder";
    video_.enc.reset(avcodec_alloc_context3(codec));
    if (!video_.enc) return "out of memory";
    AVCodecContext* enc = video_.enc.get();
    enc->width = even(w * scale);
    enc->height = even(h * scale);
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // Same ticks as the input stream, so videoFrame can pass decoded timestamps on without
    // converting them.
    enc->time_base = ist->time_base;
    enc->framerate = av_guess_frame_rate(in_.get(), ist, nullptr);
    enc->sample_aspect_ratio = video_.dec->sample_aspect_ratio;
    enc->thread_count = 0;
    // MPEG-4 keeps the codec's parameter sets in the file header and not in the stream; the flag
    // has to be set before the encoder is opened.
    if (out_.ctx->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set_int(&options, "crf", settings_.crf, 0);
    int rc = avcodec_open2(enc, codec, &options);
    av_dict_free(&options);
    if (rc < 0) return "the H.264 encoder cannot start: " + avError(rc);
    video_.out = avformat_new_stream(out_.ctx, nullptr);
    // The parameters are taken after opening, because only then does the encoder have its header
    // data.
    if (!video_.out || avcodec_parameters_from_context(video_.out->codecpar, enc) < 0) return "out of memory";
    video_.out->time_base = enc->time_base;
    video_.out->sample_aspect_ratio = enc->sample_aspect_ratio;
    copyDisplayMatrix(ist, video_.out);
    return "";
  }

  // Sets up decoder, AAC encoder, resampler and FIFO, and adds the output stream last, so that a
  // failure before that can still be answered by leaving the sound out.
  std::string openAudio() {
    if (auto e = openDecoder(audio_); !e.empty()) return e;
    AVCodecContext* dec = audio_.dec.get();
    if (dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0) return "the audio has no usable format";
    // Some files tell only the number of channels. The resampler needs to know which is which, so
    // the usual layout for that number is assumed.
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      int n = dec->ch_layout.nb_channels;
      av_channel_layout_uninit(&dec->ch_layout);
      av_channel_layout_default(&dec->ch_layout, n);
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return "no AAC encoder";
    audio_.enc.reset(avcodec_alloc_context3(codec));
    if (!audio_.enc) return "out of memory";
    AVCodecContext* enc = audio_.enc.get();
    int rate = 48000;
    // The list ends with 0. The input's rate is kept when the encoder supports it, for instance
    // 44100; a rate such as 192000 falls back to 48000.
    for (const int* r = codec->supported_samplerates; r && *r; ++r)
      if (*r == dec->sample_rate) rate = dec->sample_rate;
    enc->sample_rate = rate;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // Mono stays mono, and anything above two channels is mixed down to stereo.
    av_channel_layout_default(&enc->ch_layout, std::min(dec->ch_layout.nb_channels, 2));
    enc->bit_rate = settings_.audioBitRate;
    enc->time_base = AVRational{1, rate};
    if (out_.ctx->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(enc, codec, nullptr);
    if (rc < 0) return "the AAC encoder cannot start: " + avError(rc);
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &dec->ch_layout,
                            dec->sample_fmt, dec->sample_rate, 0, nullptr) < 0 || !swr)
      return "the audio cannot be converted";
    audio_.swr.reset(swr);
    if (swr_init(swr) < 0) return "the audio cannot be converted";
    // The size is only a start; the FIFO grows when more is written.
    audio_.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, std::max(enc->frame_size, 1)));
    if (!audio_.fifo) return "out of memory";
    audio_.out = avformat_new_stream(out_.ctx, nullptr);
    if (!audio_.out || avcodec_parameters_from_context(audio_.out->codecpar, enc) < 0) return "out of memory";
    audio_.out->time_base = enc->time_base;
    return "";
  }

  // Sends a packet (null: the end) to the track's decoder and carries every frame on.
  std::string decode(Track& t, const AVPacket* packet) {
    int rc = avcodec_send_packet(t.dec.get(), packet);
    if (rc < 0 && rc != AVERROR_EOF) {
      if (packet) return "";  // a damaged packet is skipped, as players do
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) return "out of memory";
    for (;;) {
      rc = avcodec_receive_frame(t.dec.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) return "decoding failed: " + avError(rc);
      std::string e = &t == &video_ ? videoFrame(frame.get()) : audioFrame(frame.get());
      av_frame_unref(frame.get());
      if (!e.empty()) return e;
    }
    if (!packet) {
      // The order matters: the remaining samples must reach the encoder before the null frame,
      // after which it accepts nothing more.
      if (&t == &audio_) {
        if (auto e = drainFifo(true); !e.empty()) return e;
      }
      return encode(t, nullptr);
    }
    return "";
  }

  // Scales one picture to the encoder's size and format, gives it a time and encodes it. A frame
  // without a usable size or format is skipped.
  std::string videoFrame(AVFrame* in) {
    AVCodecContext* enc = video_.enc.get();
    if (in->width <= 0 || in->height <= 0 || in->format < 0) return "";
    // The call either returns the old context or frees it and makes a new one, so a change of size
    // in mid-stream is handled. release() gives up ownership first; otherwise the old context
    // could be freed twice.
    video_.sws.reset(sws_getCachedContext(video_.sws.release(), in->width, in->height, AVPixelFormat(in->format),
                                          enc->width, enc->height, enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                          nullptr));
    if (!video_.sws) return "the picture cannot be scaled";
    FramePtr out(av_frame_alloc());
    if (!out) return "out of memory";
    out->format = enc->pix_fmt;
    out->width = enc->width;
    out->height = enc->height;
    if (av_frame_get_buffer(out.get(), 0) < 0) return "out of memory";
    sws_scale(video_.sws.get(), in->data, in->linesize, 0, in->height, out->data, out->linesize);
    int64_t pts = in->best_effort_timestamp;
    // The encoder needs rising times; a frame without one follows the previous.
    if (pts == AV_NOPTS_VALUE || (video_.nextPts != AV_NOPTS_VALUE && pts <= video_.nextPts))
      pts = video_.nextPts == AV_NOPTS_VALUE ? 0 : video_.nextPts + 1;
    video_.nextPts = pts;
    out->pts = pts;
    out->sample_aspect_ratio = enc->sample_aspect_ratio;
    return encode(video_, out.get());
  }

  std::string audioFrame(AVFrame* in) {
    AVCodecContext* enc = audio_.enc.get();
    // Only the first frame's time is taken from the input, to keep the offset to the picture;
    // after that drainFifo counts samples. A start of 500 in milliseconds becomes 24000 at 48000
    // Hz.
    if (audio_.nextPts == AV_NOPTS_VALUE) {
      int64_t start = in->best_effort_timestamp;
      audio_.nextPts = start == AV_NOPTS_VALUE
                           ? 0
                           : av_rescale_q(start, in_->streams[audio_.in]->time_base, AVRational{1, enc->sample_rate});
    }
    // An upper bound that includes samples the resampler still holds from earlier calls.
    int capacity = swr_get_out_samples(audio_.swr.get(), in->nb_samples);
    if (capacity <= 0) return "";
    uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, enc->ch_layout.nb_channels, capacity, enc->sample_fmt,
                                           0) < 0)
      return "out of memory";
    int n = swr_convert(audio_.swr.get(), planes, capacity, const_cast<const uint8_t**>(in->extended_data),
                        in->nb_samples);
    int rc = n > 0 ? av_audio_fifo_write(audio_.fifo.get(), reinterpret_cast<void**>(planes), n) : 0;
    // All planes lie in one allocation that begins at planes[0]; the pointer array is a second
    // one. Both are freed before the results are checked, so no error path leaks them.
    av_freep(&planes[0]);
    av_freep(&planes);
    if (n < 0) return "the audio cannot be converted";
    if (rc < n) return "out of memory";
    return drainFifo(false);
  }

  // Encodes whole frames from the FIFO; at the end also the rest (a shorter last frame).
  std::string drainFifo(bool end) {
    AVCodecContext* enc = audio_.enc.get();
    int frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
    // A null input asks the resampler for what it held back while converting.
    if (end && audio_.swr) {
      // Samples still inside the resampler.
      uint8_t** planes = nullptr;
      if (av_samples_alloc_array_and_samples(&planes, nullptr, enc->ch_layout.nb_channels, frameSize * 4,
                                             enc->sample_fmt, 0) >= 0) {
        int n = swr_convert(audio_.swr.get(), planes, frameSize * 4, nullptr, 0);
        if (n > 0) av_audio_fifo_write(audio_.fifo.get(), reinterpret_cast<void**>(planes), n);
        av_freep(&planes[0]);
        av_freep(&planes);
      }
    }
    // With frames of 1024 and 2500 samples waiting, two frames go out and 452 samples stay for the
    // next call; at the end these form the short last frame.
    while (av_audio_fifo_size(audio_.fifo.get()) >= frameSize || (end && av_audio_fifo_size(audio_.fifo.get()) > 0)) {
      int n = std::min(frameSize, av_audio_fifo_size(audio_.fifo.get()));
      FramePtr frame(av_frame_alloc());
      if (!frame) return "out of memory";
      frame->nb_samples = n;
      frame->format = enc->sample_fmt;
      frame->sample_rate = enc->sample_rate;
      if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
        return "out of memory";
      if (av_audio_fifo_read(audio_.fifo.get(), reinterpret_cast<void**>(frame->data), n) < n) return "out of memory";
      frame->pts = audio_.nextPts == AV_NOPTS_VALUE ? 0 : audio_.nextPts;
      // The encoder's time base is one tick per sample, so the time advances by the number of
      // samples.
      audio_.nextPts = frame->pts + n;
      if (auto e = encode(audio_, frame.get()); !e.empty()) return e;
    }
    return "";
  }

  // Sends one frame (null: the end) and writes every packet the encoder has ready. No packet is
  // normal: encoders hold frames back, and EAGAIN just means more input is needed.
  std::string encode(Track& t, const AVFrame* frame) {
    int rc = avcodec_send_frame(t.enc.get(), frame);
    if (rc < 0 && rc != AVERROR_EOF) return "encoding failed: " + avError(rc);
    PacketPtr packet(av_packet_alloc());
    if (!packet) return "out of memory";
    for (;;) {
      rc = avcodec_receive_packet(t.enc.get(), packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return "";
      if (rc < 0) return "encoding failed: " + avError(rc);
      av_packet_rescale_ts(packet.get(), t.enc->time_base, t.out->time_base);
      packet->stream_index = t.out->index;
      // The muxer takes over the packet's data and leaves the packet blank, so it can be used for
      // the next round. It also orders picture and sound by time, holding packets back as needed.
      rc = av_interleaved_write_frame(out_.ctx, packet.get());
      if (rc < 0) return "writing a packet failed: " + avError(rc);
    }
  }

  std::filesystem::path input_;
  PresetSettings settings_;
  const std::atomic<bool>* cancelled_;
  Deadline deadline_;
  FormatPtr in_;  // declared before out_: closed after the output
  Output out_;
  Track video_, audio_;
};

}  // namespace

VideoExportResult exportVideo(const std::filesystem::path& input, const std::filesystem::path& output,
                              VideoExportPreset preset, const std::atomic<bool>* cancelled) {
  return Exporter(input, output, preset, cancelled).run();
}

}  // namespace quorvane::native
