// Thumbnails: a 24-megapixel JPEG fitted into the chat bubble box (compressImage) and the first
// frame of a 1080p video as a Base64 JPEG (generateThumbImage), each against the library's own
// command-line tool doing the same work in the same run (`vips thumbnail`, `ffmpeg -frames:v 1`).
//
// Time: our operation in process, our operation in a fresh child process (start-up included, as
// for the tools), and the tool. Peak memory: the child's maximum resident size (counter
// peak_rss_MB), for our child and for the tool alike.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "quorvane/qor_utils_media.h"

namespace {
namespace fs = std::filesystem;
using namespace quorvane;

std::string selfPath;
using qorbench::runChild;
using qorbench::timedChild;

fs::path workDir() { return qorbench::workDir("qor-bench-media-"); }

const fs::path& bigJpeg() {
  static const fs::path file = qorbench::madeOnce(workDir() / "24mp.jpg", qorbench::photo24mpArgs());
  return file;
}

const fs::path& video1080() {
  static fs::path file = [] {
    fs::path f = workDir() / "1080p.mp4";
    runChild({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-t", "3", "-c:v", "libx264",
              "-pix_fmt", "yuv420p", "-metadata:s:v:0", "rotate=90", f.string()});
    return f;
  }();
  return file;
}

bool compressOnce(const fs::path& file) {
  auto image = QorImage::fromFile(file);
  if (!image) return false;
  auto out = QorUtils::compressImage(*image);
  return out.jpegData(0.5).has_value() && out.width() <= 250;
}

bool frameOnce(const fs::path& file) { return QorUtils::generateThumbImage(file).has_value(); }

void BM_Jpeg24MP_CompressImage_InProcess(benchmark::State& state) {
  if (!compressOnce(bigJpeg())) return state.SkipWithError("no fixture");
  for (auto _ : state) benchmark::DoNotOptimize(compressOnce(bigJpeg()));
}
void BM_Jpeg24MP_CompressImage_Child(benchmark::State& state) {
  timedChild(state, {selfPath, "--child-compress", bigJpeg().string()});
}
void BM_Baseline_Jpeg24MP_VipsThumbnail(benchmark::State& state) {
  timedChild(state, {"vips", "thumbnail", bigJpeg().string(), (workDir() / "vips-out.jpg[Q=50]").string(), "250",
                     "--height", "320"});
}
void BM_Video1080p_GenerateThumbImage_InProcess(benchmark::State& state) {
  if (!frameOnce(video1080())) return state.SkipWithError("no fixture");
  for (auto _ : state) benchmark::DoNotOptimize(frameOnce(video1080()));
}
void BM_Video1080p_GenerateThumbImage_Child(benchmark::State& state) {
  timedChild(state, {selfPath, "--child-frame", video1080().string()});
}
void BM_Baseline_Video1080p_FfmpegFirstFrame(benchmark::State& state) {
  timedChild(state, {"ffmpeg", "-nostdin", "-y", "-i", video1080().string(), "-frames:v", "1", "-q:v", "5",
                     (workDir() / "ffmpeg-out.jpg").string()});
}

// The child-process cases run first, while this process is still small: a child's peak resident
// size starts from its parent's high-water mark at the moment it is started.
BENCHMARK(BM_Jpeg24MP_CompressImage_Child)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Baseline_Jpeg24MP_VipsThumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Video1080p_GenerateThumbImage_Child)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Baseline_Video1080p_FfmpegFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Jpeg24MP_CompressImage_InProcess)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Video1080p_GenerateThumbImage_InProcess)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  selfPath = fs::canonical("/proc/self/exe").string();
  if (argc == 3 && std::string(argv[1]) == "--child-compress") return compressOnce(argv[2]) ? 0 : 1;
  if (argc == 3 && std::string(argv[1]) == "--child-frame") return frameOnce(argv[2]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  return 0;
}
