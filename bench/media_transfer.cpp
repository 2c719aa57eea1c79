// Media transfer against baselines measured in the same run, on loopback against the local back
// end's Node double (HTTPS with the run's CA), on one QOR_BENCH_MEDIA_MIB file (default 1024 MiB):
// - upload through MediaManager (queue, uploader, multipart streamed from disk) vs `curl -F` with
//   the same form and headers;
// - download through MediaManager::downloadFile vs `curl -o` with the same headers;
// - the enciphered sibling (MediaUtils::encryptFile) vs `openssl enc -aes-256-cbc -a -A`, and its
//   deciphering (QorEncryption::decryptFile) vs `openssl enc -d`.
// Ours report the peak RSS growth of this process and the progress callbacks per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "bench_backend.h"
#include "bench_files.h"
#include "bench_memory.h"
#include "quorvane/media_manager.h"
#include "quorvane/media_utils.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "quorvane/qor_utils_files.h"

namespace {
using namespace quorvane;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each benchmark obtains one lazily built Setup, which signs in a user, writes the test file and
// uploads it once through curl to get the token that downloads ask for. The MediaManager
// benchmarks go through measureTransfers, which starts a transfer and blocks on the shared Waiter
// until a delegate callback ends it. The curl and openssl baselines run as child processes on the
// same file, so they report throughput but no memory growth. File encryption is a global flag,
// switched on around the encryptFile calls and off again for whatever runs next.
constexpr char kUser[] = "bench-media";

// Sizes both the generated file and the byte counts behind the throughput, so the variable must
// keep one value for the whole run.
std::size_t mediaMiB() { return qorbench::mebibytesFromEnv("QOR_BENCH_MEDIA_MIB", 1024); }

// Hears the outcome of one transfer; counts progress calls.
class Waiter : public QorMediaDelegate {
 public:
  void uploadingProgress(float, const std::shared_ptr<ChatMessage>&) override { ++progress; }
  void uploadSucceeded(const std::shared_ptr<ChatMessage>&, const std::map<std::string, std::any>&) override { finish(true); }
  // An error also ends the wait, with its texts dropped, so a failed transfer makes wait() return
  // false instead of leaving the benchmark blocked.
  void uploadWithError(const std::string&, const std::string&) override { finish(false); }
  void downloadingProgress(float, const std::shared_ptr<ChatMessage>&) override { ++progress; }
  void downloadSucceeded(const std::shared_ptr<ChatMessage>&, const std::string& path, const std::string&) override {
    // Stored before finish(), because the waiting benchmark reads the path as soon as wait()
    // returns.
    written = path;
    finish(true);
  }
  void downloadWithError(const std::string&, const std::string&, int) override { finish(false); }

  // Clears only the counter; written keeps the last downloaded path until another download
  // succeeds.
  void reset() { progress = 0; }
  bool wait() { return completion.wait(); }
  // Atomic so that callbacks may count on another thread while the benchmark thread resets and
  // reads it.
  std::atomic<long> progress{0};
  std::string written;

 private:
  void finish(bool success) { completion.finish(success); }
  qorbench::Completion completion;
};

struct Setup {
  // Must stay the first member: members are initialised in declaration order, and root and server
  // bind to parts of it.
  qorbench::BenchBackend backend;
  qortest::TempDir& root = backend.root;
  qortest::DevServer& server = backend.server;
  fs::path file;
  std::string token;
  std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();

  Setup() {
    // Comes before the seed upload, since headers() puts the current auth token on that request.
    backend.signIn(kUser);
    QorDefaults::setIV("0123456789abcdef");
    file = *QorUtils::attachmentsDocumentDirectory(MessageType::document) / "big.bin";
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Repeats every 251 bytes with values 0 to 250: index 0 gives 1, index 1 gives 8, index 36
    // gives 253 % 251 = 2. The file is neither constant nor aligned to powers of two.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 7 + 1) % 251);
    for (std::size_t i = 0; i < mediaMiB(); ++i) out << block;
    // Flushes the buffered tail to disk before curl opens the file by its path.
    out.close();
    MediaManager::shared().setQorMediaDelegate(waiter);
    // The seed goes through curl rather than MediaManager, so the downloads do not depend on the
    // upload path being measured.
    auto [rc, answer] = curlUpload("seed");
    // A JSON object without /data/fileToken yields an empty token.
    token = Json::parse(answer, nullptr, false).value("/data/fileToken"_json_pointer, "");
  }

  // Arguments rather than bare headers: the list ends with --cacert and the run's CA file, which
  // curl needs to accept the server's certificate.
  std::vector<std::string> headers(const std::string& id) const {
    return {"-H", "Authorization: " + QorDefaults::authtoken(), "-H", "messageID: " + id, "--cacert",
            server.caFile().string()};
  }
  // Serves both the seed and the upload baseline; returns curl's exit code and its output, which
  // holds the server's answer.
  std::pair<int, std::string> curlUpload(const std::string& id) const {
    std::vector<std::string> argv = {"curl", "-s", "-F", "file=big.bin", "-F", "file=@" + file.string(), "-F",
                                     "type=chat", "-F", "toUser=bob", "-F", "messageId=" + id};
    for (const auto& h : headers(id)) argv.push_back(h);
    argv.push_back(server.restBaseUrl() + "media/");
    return qortest::run(argv);
  }
  // One shape serves both directions: the local path names the file to upload, and the token names
  // the stored file to download. The caller supplies a distinct id for each transfer.
  ChatMessage message(const std::string& id) const {
    ChatMessage m;
    m.messageId = id;
    m.messageType = MessageType::document;
    m.chatUserJid = "bob@" + server.domain();
    m.mediaChatMessage = std::make_shared<MediaChatMessage>();
    m.mediaChatMessage->mediaLocalStoragePath = file.string();
    m.mediaChatMessage->mediaFileName = "big.bin";
    m.mediaChatMessage->mediaFileUrl = token;
    return m;
  }
};

Setup& setup() {
  // Built on the first call, which each benchmark makes before its timed loop, so writing and
  // seeding the file is not measured.
  static Setup s;
  return s;
}

// Expects the largest growth of a single iteration but progress and seconds summed over all of
// them: 2048 KiB is shown as 2 MiB, and 300 callbacks in 2 s as 150 per second. Zero seconds gives
// a rate of 0 instead of a division by zero.
void finishCounters(benchmark::State& state, long growthKiB, long progress, double seconds) {
  state.counters["rss_growth_MiB"] = static_cast<double>(growthKiB) / 1024.0;
  state.counters["progress_per_s"] = seconds > 0 ? static_cast<double>(progress) / seconds : 0;
  // With 1024 MiB and 3 iterations this is 3 * 1073741824 = 3221225472 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mediaMiB() << 20)));
}

// Runs one transfer per iteration (start(n) begins it; the delegate hears its end) and reports
// the peak RSS growth and the progress callbacks per second.
template <class Start>
void measureTransfers(benchmark::State& state, Setup& s, Start start, bool removeWritten) {
  long growth = 0, progress = 0;
  double seconds = 0;
  int n = 0;
  for (auto _ : state) {
    qorbench::PeakRssGrowth rss;
    // Reset before start(), or callbacks that arrive early in the transfer would be lost from the
    // count.
    s.waiter->reset();
    const auto t0 = std::chrono::steady_clock::now();
    start(++n);
    if (!s.waiter->wait()) state.SkipWithError("transfer failed");
    // Taken right after the wait, so the rate of callbacks excludes the clean-up below.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    progress += s.waiter->progress;
    growth = std::max(growth, rss.kib());
    if (removeWritten) {
      // Deleting the download stays out of the timing, and copies of the file do not pile up
      // between iterations.
      state.PauseTiming();
      fs::remove(s.waiter->written);
      state.ResumeTiming();
    }
  }
  finishCounters(state, growth, progress, seconds);
}

void BM_Upload_MediaManager(benchmark::State& state) {
  auto& s = setup();
  // The counter n starts at 1, giving the ids up-1, up-2 and so on, so no two iterations share a
  // message id.
  measureTransfers(state, s, [&](int n) { MediaManager::shared().uploadFile(s.message("up-" + std::to_string(n))); }, false);
}

void BM_Upload_Baseline_CurlCommand(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto [rc, out] = s.curlUpload("curl-up");
    if (rc != 0) state.SkipWithError(out.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mediaMiB() << 20)));
}

void BM_Download_MediaManager(benchmark::State& state) {
  auto& s = setup();
  // Each iteration fetches the seed's token under a new message id; the final true has the written
  // file deleted afterwards.
  measureTransfers(
      state, s,
      [&](int n) { MediaManager::shared().downloadFile(s.message("down-" + std::to_string(n)), nullptr, nullptr); },
      true);
}

void BM_Download_Baseline_CurlCommand(benchmark::State& state) {
  auto& s = setup();
  const fs::path dest = s.root.path() / "curl-download.bin";
  for (auto _ : state) {
    std::vector<std::string> argv = {"curl", "-s", "-o", dest.string()};
    for (const auto& h : s.headers("curl-down")) argv.push_back(h);
    argv.push_back(s.server.restBaseUrl() + "media/" + s.token);
    auto [rc, out] = qortest::run(argv);
    if (rc != 0) state.SkipWithError(out.c_str());
    state.PauseTiming();
    // Removed untimed, so each curl run creates its output anew instead of overwriting the
    // previous one.
    fs::remove(dest);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mediaMiB() << 20)));
}

void BM_Encipher_MediaUtils(benchmark::State& state) {
  auto& s = setup();
  QorDefaults::setEnableFileEncryption(true);
  long growth = 0;
  for (auto _ : state) {
    qorbench::PeakRssGrowth rss;
    auto made = MediaUtils::encryptFile(s.file.parent_path(), "big.bin", MessageType::document);
    // The second part of the result is the key that deciphering needs, so an empty one counts as
    // failure.
    if (!made || made->second.empty()) state.SkipWithError("encipher failed");
    growth = std::max(growth, rss.kib());
  }
  QorDefaults::setEnableFileEncryption(false);
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mediaMiB() << 20)));
}

void BM_Encipher_Baseline_OpensslCommand(benchmark::State& state) {
  auto& s = setup();
  const fs::path out = s.root.path() / "openssl.b64";
  for (auto _ : state) {
    auto [rc, text] = qortest::run({"openssl", "enc", "-aes-256-cbc", "-K", qorbench::kOpensslKeyHex, "-iv", qorbench::kOpensslIvHex, "-a", "-A", "-in",
                                    s.file.string(), "-out", out.string()});
    if (rc != 0) state.SkipWithError(text.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mediaMiB() << 20)));
}

void BM_Decipher_QorEncryption(benchmark::State& state) {
  auto& s = setup();
  QorDefaults::setEnableFileEncryption(true);
  auto made = MediaUtils::encryptFile(s.file.parent_path(), "big.bin", MessageType::document);
  // Only the preparation needs the flag; the loop below hands decryptFile the key directly.
  QorDefaults::setEnableFileEncryption(false);
  if (!made || made->second.empty()) {
    state.SkipWithError("encipher failed");
    return;
  }
  const fs::path work = s.file.parent_path() / "work.bin";
  long growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration deciphers a fresh copy, so it starts from the same enciphered bytes whatever
    // decryptFile did to work.bin before.
    fs::copy_file(made->first, work, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    // Created after the copy, so the growth covers deciphering alone.
    qorbench::PeakRssGrowth rss;
    auto plain = QorEncryption::decryptFile(work.parent_path(), "work.bin", made->second);
    if (!plain.first) state.SkipWithError("decipher failed");
    growth = std::max(growth, rss.kib());
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mediaMiB() << 20)));
}

void BM_Decipher_Baseline_OpensslCommand(benchmark::State& state) {
  auto& s = setup();
  const fs::path in = s.root.path() / "openssl.b64", out = s.root.path() / "openssl.plain";
  // The encipher baseline leaves this file behind when it ran earlier; a filtered run that skips
  // it has to produce the input here, outside the timing.
  if (!fs::exists(in)) {
    qortest::run({"openssl", "enc", "-aes-256-cbc", "-K", qorbench::kOpensslKeyHex, "-iv", qorbench::kOpensslIvHex, "-a", "-A", "-in", s.file.string(),
                  "-out", in.string()});
  }
  for (auto _ : state) {
    auto [rc, text] = qortest::run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", qorbench::kOpensslKeyHex, "-iv", qorbench::kOpensslIvHex, "-a", "-A",
                                    "-in", in.string(), "-out", out.string()});
    if (rc != 0) state.SkipWithError(text.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (mediaMiB() << 20)));
}

}  // namespace

// Wall-clock time is used throughout because much of the work happens in child processes or off
// the benchmark thread, which its CPU time would miss. The fixed 3 iterations keep the library
// from repeating large transfers to find a count.
BENCHMARK(BM_Upload_MediaManager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Upload_Baseline_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Download_MediaManager)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Download_Baseline_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Encipher_MediaUtils)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Encipher_Baseline_OpensslCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Decipher_QorEncryption)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Decipher_Baseline_OpensslCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
