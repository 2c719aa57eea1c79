// Media preparation against the command-line tools doing the same work, in the same run, on the
// same files:
//   compressVideo of a 30 s 1080p clip (best, low) vs `ffmpeg` with the same scale, codec and rate
//   settings; uncompressed vs `ffmpeg -c copy`;
//   compressImage of a 24-megapixel JPEG at best vs `vips copy in.jpg out.jpg[Q=75]`;
//   processDocument of a 1 GiB file vs `cp`, with the peak resident size against a child that
//   only starts (counter peak_rss_MB; the growth is the difference);
//   groupByMonth of 100k messages vs a stable sort of the same messages by sent time.
// Every operation of ours that the tools are compared with runs in a fresh child process (start-up
// included, as for the tools).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "child_process.h"
#include "platform/locations.h"
#include "quorvane/file_utils.h"
#include "quorvane/media_utils.h"

namespace {
namespace fs = std::filesystem;
using namespace quorvane;

std::string selfPath;
using qorbench::runChild;

fs::path workDir() { return qorbench::workDir("qor-bench-prep-"); }

const fs::path& clip30s() {
  static fs::path file = [] {
    fs::path f = workDir() / "1080p30s.mp4";
    runChild({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=30", "-f", "lavfi", "-i",
              "sine=f=440:d=30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
              f.string()});
    return f;
  }();
  return file;
}

const fs::path& photo24mp() {
  static const fs::path file = qorbench::madeOnce(workDir() / "24mp.jpg", qorbench::photo24mpArgs());
  return file;
}

const fs::path& gibFile() {
  static fs::path file = [] {
    fs::path f = workDir() / "big.pdf";
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    for (auto& c : block) c = char(random());
    std::ofstream out(f, std::ios::binary);
    for (int i = 0; i < 1024; ++i) {
      block[0] = char(i);
      out.write(block.data(), std::streamsize(block.size()));
    }
    return f;
  }();
  return file;
}

void useRoot() { platform::Locations::setDeviceRoot(workDir() / "root"); }

void clearRoot() {
  std::error_code ec;
  fs::remove_all(workDir() / "root", ec);
}

int childVideo(const std::string& quality, const fs::path& file) {
  useRoot();
  MediaQuality q = quality == "best" ? MediaQuality::best : quality == "low" ? MediaQuality::low : MediaQuality::uncompressed;
  std::promise<bool> done;
  MediaUtils::compressVideo(file, q, [&](bool ok, auto, auto, auto, double, double) { done.set_value(ok); });
  return done.get_future().get() ? 0 : 1;
}

int childImage(const fs::path& file) {
  useRoot();
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return MediaUtils::compressImage(bytes, MediaQuality::best) ? 0 : 1;
}

int childDocument(const fs::path& file) {
  useRoot();
  bool ok = false;
  MediaUtils::processDocument(file, 2048, [&](bool success, auto, double, auto, auto) { ok = success; });
  return ok ? 0 : 1;
}

int childStart() {
  useRoot();
  return MediaUtils::attachmentsDocumentDirectory(MessageType::document) ? 0 : 1;
}

void timedChild(benchmark::State& state, const std::vector<std::string>& argv) {
  qorbench::timedChild(state, argv, clearRoot);
  clearRoot();
}

std::string out(const std::string& name) { return (workDir() / name).string(); }

void BM_CompressVideo_Best_Child(benchmark::State& s) { timedChild(s, {selfPath, "--child-video", "best", clip30s()}); }
void BM_Baseline_CompressVideo_Best_Ffmpeg(benchmark::State& s) {
  timedChild(s, {"ffmpeg", "-nostdin", "-y", "-i", clip30s(), "-map", "0:v:0", "-map", "0:a:0", "-vf",
                 "scale=1280:720:flags=bicubic", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt",
                 "yuv420p", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", out("best.mp4")});
}
void BM_CompressVideo_Low_Child(benchmark::State& s) { timedChild(s, {selfPath, "--child-video", "low", clip30s()}); }
void BM_Baseline_CompressVideo_Low_Ffmpeg(benchmark::State& s) {
  timedChild(s, {"ffmpeg", "-nostdin", "-y", "-i", clip30s(), "-map", "0:v:0", "-map", "0:a:0", "-vf",
                 "scale=320:180:flags=bicubic", "-c:v", "libx264", "-preset", "veryfast", "-crf", "30", "-pix_fmt",
                 "yuv420p", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart", out("low.mp4")});
}
void BM_CompressVideo_Uncompressed_Child(benchmark::State& s) {
  timedChild(s, {selfPath, "--child-video", "uncompressed", clip30s()});
}
void BM_Baseline_CompressVideo_Uncompressed_FfmpegCopy(benchmark::State& s) {
  timedChild(s, {"ffmpeg", "-nostdin", "-y", "-i", clip30s(), "-map", "0:v:0", "-map", "0:a:0", "-c", "copy",
                 "-movflags", "+faststart", out("copy.mp4")});
}
void BM_CompressImage_24MP_Best_Child(benchmark::State& s) { timedChild(s, {selfPath, "--child-image", photo24mp()}); }
void BM_Baseline_CompressImage_24MP_VipsCopyQ75(benchmark::State& s) {
  timedChild(s, {"vips", "copy", photo24mp(), out("vips.jpg[Q=75,strip]")});
}
// Before each copy, the previous copy is removed and the disk cache flushed: otherwise a copy
// starts behind the writeback of the gigabyte the one before left dirty, and pays for it.
void settledForCopy() {
  clearRoot();
  std::error_code ec;
  fs::remove(out("copy.pdf"), ec);
  ::sync();
}
void BM_ProcessDocument_1GiB_Child(benchmark::State& s) {
  qorbench::timedChild(s, {selfPath, "--child-document", gibFile()}, settledForCopy);
  settledForCopy();
}
void BM_Baseline_ProcessDocument_1GiB_Cp(benchmark::State& s) {
  qorbench::timedChild(s, {"cp", gibFile(), out("copy.pdf")}, settledForCopy);
  settledForCopy();
}
void BM_Baseline_ChildStartOnly(benchmark::State& s) { timedChild(s, {selfPath, "--child-start"}); }

std::vector<ChatMessage> messages100k() {
  std::vector<ChatMessage> list(100000);
  std::mt19937_64 random(11);
  const double start = 1.6e15, span = 3 * 365 * 86400e6;  // three years of microseconds
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].messageId = "m" + std::to_string(i);
    list[i].messageSentTime = start + double(random() % std::uint64_t(span));
  }
  return list;
}

void BM_GroupByMonth_100k(benchmark::State& state) {
  auto list = messages100k();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = list;
    state.ResumeTiming();
    benchmark::DoNotOptimize(FileUtils::groupByMonth(std::move(copy)));
  }
}
void BM_Baseline_StableSortBySentTime_100k(benchmark::State& state) {
  auto list = messages100k();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = list;
    state.ResumeTiming();
    std::stable_sort(copy.begin(), copy.end(),
                     [](const ChatMessage& a, const ChatMessage& b) { return a.messageSentTime > b.messageSentTime; });
    benchmark::DoNotOptimize(copy);
  }
}

// The child-process cases run first, while this process is still small: a child's peak resident
// size starts from its parent's high-water mark at the moment it is started.
#define CHILD(name, n) BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(n)
CHILD(BM_Baseline_ChildStartOnly, 5);
CHILD(BM_ProcessDocument_1GiB_Child, 3);
CHILD(BM_Baseline_ProcessDocument_1GiB_Cp, 3);
CHILD(BM_CompressImage_24MP_Best_Child, 5);
CHILD(BM_Baseline_CompressImage_24MP_VipsCopyQ75, 5);
CHILD(BM_CompressVideo_Uncompressed_Child, 3);
CHILD(BM_Baseline_CompressVideo_Uncompressed_FfmpegCopy, 3);
CHILD(BM_CompressVideo_Low_Child, 3);
CHILD(BM_Baseline_CompressVideo_Low_Ffmpeg, 3);
CHILD(BM_CompressVideo_Best_Child, 3);
CHILD(BM_Baseline_CompressVideo_Best_Ffmpeg, 3);
BENCHMARK(BM_GroupByMonth_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_StableSortBySentTime_100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  selfPath = fs::canonical("/proc/self/exe").string();
  if (argc >= 2) {
    std::string mode = argv[1];
    if (mode == "--child-video" && argc == 4) return childVideo(argv[2], argv[3]);
    if (mode == "--child-image" && argc == 3) return childImage(argv[2]);
    if (mode == "--child-document" && argc == 3) return childDocument(argv[2]);
    if (mode == "--child-start") return childStart();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  return 0;
}
