// Media messages (QorMessenger), each against a baseline in the same run:
// - sending a document of QOR_BENCH_DOCUMENT_MIB MiB (default 1024): sendDocumentMessage up to
//   the listener's answer (the checks, the copy into the document folder, its enciphered sibling,
//   the stored rows, the recent chat; the upload then goes to a port that keeps it, no server),
//   with the peak RSS growth of this process, against `cp` of the same file plus
//   `openssl enc -aes-256-cbc -a -A` of the copy (the enciphered sibling's cipher, key length and
//   base64 form). The file is generated (not sparse: a sparse file would let `cp` skip its holes)
//   in a folder under the build tree, as is the device root; each run's copies are removed
//   outside the timing, and the folder when the benchmark exits.
// - 10,000 progress callbacks of an upload (uploadingProgress: the row's progress written, the
//   record handed to the host on the main queue) until the host heard the last, against 10,000
//   bare MessageManager::updateMediaProgress calls of the same row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_chat_database.h"
#include "bench_files.h"
#include "bench_memory.h"
#include "bench_process_cpu.h"
#include "child_process.h"
#include "contacts/roster_manager.h"
#include "database/message_manager.h"
#include "messaging/media_transfer_port.h"
#include "quorvane/chat_manager.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_messenger.h"
#include "quorvane/qor_utils_files.h"
#include "support/message_events_recorder.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

const std::string kBob = "bob@chat.example";
constexpr int kProgressCalls = 10000;

std::size_t documentMiB() { return qorbench::mebibytesFromEnv("QOR_BENCH_DOCUMENT_MIB", 1024); }

// Keeps the upload hand-over (no server) and answers that the device is online.
class KeptUploads : public MediaTransferPort {
 public:
  void uploadFile(const ChatMessage&) override { ++uploads; }
  bool isConnectedToInternet() override { return true; }
  std::atomic<int> uploads{0};
};

// The host: counts the progress reports.
class Host : public qortest::MessageEventsRecorder {
 public:
  std::atomic<int> progress{0};
  void onMediaProgressChanged(const ChatMessage&, float) override { ++progress; }
};

// The work folder under the build tree (beside this executable), removed at exit.
const fs::path& workFolder() {
  static const fs::path folder = [] {
    const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / ("media-messages-" + std::to_string(getpid()));
    fs::create_directories(dir);
    static std::string made = dir.string();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    return dir;
  }();
  return folder;
}

struct World {
  fs::path document;
  std::shared_ptr<KeptUploads> port = std::make_shared<KeptUploads>();
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::string progressMessageId;

  World() {
    // The device root (database, media folders) under the build tree too.
    ::setenv("TMPDIR", workFolder().c_str(), 1);
    qorbench::emptyChatDatabase("qor-bench-media-messages");
    QorDefaults::setBaseURL("https://api.chat.example/");
    QorDefaults::setMyXmppPassword("secret");
    QorDefaults::setIV("0123456789abcdef");
    QorDefaults::setEnableFileEncryption(true);
    QorDatabaseController::shared().rosterManager().saveContact({ProfileDetails(kBob)}, ChatType::singleChat, false,
                                                                 ContactType::live);
    MediaTransferPort::setForTesting(port);
    QorMessenger::shared().setMessageEventsDelegate(host);
    // The message whose upload reports progress: a small document.
    const fs::path small = workFolder() / "small.txt";
    std::ofstream(small) << "a small document";
    progressMessageId = send(small).value_or("");
    if (progressMessageId.empty()) std::abort();
  }

  // Sends the file as a document; the message id once the listener said success.
  static std::optional<std::string> send(const fs::path& file) {
    MediaData data;
    data.fileURL = file.string();
    std::optional<std::string> id;
    QorMessenger::sendDocumentMessage(kBob, data, std::nullopt,
                                      [&](bool ok, std::optional<QorError>, std::optional<ChatMessage> m) {
                                        if (ok && m) id = m->messageId;
                                      });
    return id;
  }

  // The generated document, made on first use (a byte pattern; reading it costs what reading a
  // real file costs).
  const fs::path& bigDocument() {
    if (document.empty()) {
      document = workFolder() / "big.bin";
      std::ofstream out(document, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 7 + 1) % 251);
      for (std::size_t i = 0; i < documentMiB(); ++i) out << block;
    }
    return document;
  }
};

World& world() {
  static World w;
  return w;
}

// Whether the disk holds another four copies of the document (copy, enciphered sibling, and room).
bool roomFor(benchmark::State& state, const fs::path& folder) {
  const auto free = fs::space(folder).available;
  if (free > 4 * (documentMiB() << 20)) return true;
  state.SkipWithError(("not enough free disk for the document's copies: " + std::to_string(free >> 20) + " MiB").c_str());
  return false;
}

// The document folder's copies of big.bin (the copy and its enciphered sibling).
void removeCopies() {
  const auto folder = QorUtils::attachmentsDocumentDirectory(MessageType::document);
  if (!folder) return;
  for (const auto& entry : fs::directory_iterator(*folder)) {
    if (entry.path().filename().string().find("big") != std::string::npos) fs::remove(entry.path());
  }
}

void BM_SendDocument(benchmark::State& state) {
  auto& w = world();
  const fs::path& file = w.bigDocument();
  if (!roomFor(state, workFolder())) return;
  long growth = 0;
  for (auto _ : state) {
    qorbench::PeakRssGrowth rss;
    if (!World::send(file)) state.SkipWithError("the document was not sent");
    growth = std::max(growth, rss.kib());
    state.PauseTiming();
    removeCopies();
    state.ResumeTiming();
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (documentMiB() << 20)));
}

void BM_SendDocument_Baseline_CpAndOpensslEnc(benchmark::State& state) {
  auto& w = world();
  const fs::path& file = w.bigDocument();
  if (!roomFor(state, workFolder())) return;
  const fs::path copy = workFolder() / "cp-big.bin";
  const fs::path enciphered = workFolder() / "cp-big.bin.enc";
  for (auto _ : state) {
    const auto [cpSeconds, cpMB] = qorbench::runChild({"cp", file.string(), copy.string()});
    const auto [encSeconds, encMB] = qorbench::runChild({"openssl", "enc", "-aes-256-cbc", "-K", qorbench::kOpensslKeyHex, "-iv", qorbench::kOpensslIvHex,
                                                         "-a", "-A", "-in", copy.string(), "-out", enciphered.string()});
    if (cpSeconds < 0 || encSeconds < 0) state.SkipWithError("cp or openssl failed");
    state.PauseTiming();
    fs::remove(copy);
    fs::remove(enciphered);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (documentMiB() << 20)));
}

void BM_ProgressCallbacks10000(benchmark::State& state) {
  auto& w = world();
  auto message = ChatManager::getMessageOfId(w.progressMessageId);
  if (!message) {
    state.SkipWithError("no stored message");
    return;
  }
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    w.host->progress = 0;
    cpu.start();
    for (int i = 0; i < kProgressCalls; ++i)
      QorMessenger::shared().uploadingProgress(static_cast<float>(i % 100) + 0.5f, *message);
    while (w.host->progress < kProgressCalls) std::this_thread::sleep_for(std::chrono::microseconds(200));
    cpu.stop();
  }
  cpu.report(state);
  state.SetItemsProcessed(state.iterations() * kProgressCalls);
}

void BM_ProgressCallbacks10000_Baseline_UpdateMediaProgress(benchmark::State& state) {
  auto& w = world();
  auto& messages = QorDatabaseController::shared().messageManager();
  qorbench::ProcessCpu cpu;
  for (auto _ : state) {
    cpu.start();
    for (int i = 0; i < kProgressCalls; ++i)
      messages.updateMediaProgress(w.progressMessageId, static_cast<float>(i % 100) + 0.5f);
    cpu.stop();
  }
  cpu.report(state);
  state.SetItemsProcessed(state.iterations() * kProgressCalls);
}

}  // namespace

BENCHMARK(BM_SendDocument_Baseline_CpAndOpensslEnc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SendDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProgressCallbacks10000_Baseline_UpdateMediaProgress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProgressCallbacks10000)->Unit(benchmark::kMillisecond)->UseRealTime();
