// The REST client against baselines measured in the same run, on loopback against the local back
// end's Node double (HTTPS with the run's CA):
// - "chat/recent" with 40 conversations through QorNetworkController (performPostRequest, the
//   envelope, the answer-object hop) vs the same request on a bare network-layer session;
// - the profile-image upload of a QOR_BENCH_UPLOAD_MIB file (default 50 MiB) vs `curl -F` sending
//   the same file with the same token header, with the peak RSS growth of this process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "account/qor_network_controller.h"
#include "account/request_manager.h"
#include "bench_backend.h"
#include "bench_files.h"
#include "bench_memory.h"
#include "net/http_session.h"
#include "platform/dispatch.h"
#include "quorvane/qor_defaults.h"

namespace {
using namespace quorvane;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The seeded rows are addressed to this name and the curl baseline sends it as toUser, so it has
// to be the name that Setup signs in.
constexpr char kUser[] = "bench-user";

// Setup sizes the file with this and the upload benchmarks compute their throughput from it, so
// the variable must keep its value for the whole run.
std::size_t uploadMiB() { return qorbench::mebibytesFromEnv("QOR_BENCH_UPLOAD_MIB", 50); }

struct Setup {
  qorbench::BenchBackend backend;
  // Refers into backend, so it must stay declared after it; a copied Setup would still point at
  // the original's server.
  qortest::DevServer& server = backend.server;
  fs::path uploadFile;

  Setup() {
    backend.signIn(kUser);
    Json rows = Json::array();
    // One message from each of 40 different peers gives 40 conversations, the number both
    // recent-chat benchmarks require in the answer.
    for (int i = 0; i < 40; ++i) {
      const std::string peer = "bench-peer-" + std::to_string(i);
      backend.control("/control/users", {{"username", peer}});
      rows.push_back({{"id", "bench-msg-" + std::to_string(i)}, {"from", peer}, {"to", kUser},
                      {"content", {{"message", "hello " + std::to_string(i)}}}});
    }
    backend.control("/control/messages", {{"rows", rows}});
    uploadFile = backend.root.path() / "profile.jpg";
    std::ofstream out(uploadFile, std::ios::binary);
    // Written once per MiB, so the default of 50 makes a file of 52,428,800 bytes. The stream
    // closes when the constructor returns, which puts the whole file on disk before an upload
    // opens it.
    std::string block(1 << 20, 'p');
    for (std::size_t i = 0; i < uploadMiB(); ++i) out << block;
  }
};

Setup& setup() {
  // Built on the first call. The benchmarks call setup() ahead of their timing loops, so signing
  // in, seeding and writing the file are not timed.
  static Setup s;
  return s;
}

void BM_RecentChats_Client(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    // A fresh Completion per request. The callback holds it by reference, so the wait below must
    // end before the iteration does.
    qorbench::Completion w;
    account::QorNetworkController::shared().getRecentChats(1, 40, [&](bool success, std::optional<QorError>, ResultDict d) {
      const auto* list = d.data<AnyDict>() ? &d.data<AnyDict>()->at("chatList") : nullptr;
      w.finish(success && list && std::any_cast<AnyList>(list)->size() == 40);
    });
    if (!w.wait()) state.SkipWithError("recent chats failed");
  }
}

void BM_RecentChats_Baseline_BareSession(benchmark::State& state) {
  auto& s = setup();
  net::HttpSession session({});
  const std::string url = s.server.restBaseUrl() + "chat/recent?page=1&size=40";
  // Read after setup(), which signs the user in.
  const std::string token = QorDefaults::authtoken();
  for (auto _ : state) {
    qorbench::Completion w;
    net::HttpRequest r;
    r.url = url;
    r.setHeader("Authorization", token);
    r.setHeader("content-type", "application/json");
    session.send(std::move(r), platform::DispatchQueue::main(), [&](net::HttpResult result) {
      // With exceptions turned off, a malformed body gives a discarded value. The is_object() test
      // then fails before the body is indexed, and the iteration reports an error instead of
      // throwing.
      const auto body = Json::parse(result.response.body, nullptr, false);
      w.finish(result.ok() && body.is_object() && body["data"]["chatList"].size() == 40);
    });
    if (!w.wait()) state.SkipWithError("bare request failed");
  }
}

void BM_ProfileUpload_Client(benchmark::State& state) {
  auto& s = setup();
  long growth = 0;
  for (auto _ : state) {
    // Created before the upload starts, so the growth is that of this iteration; the largest one
    // is reported.
    qorbench::PeakRssGrowth rss;
    qorbench::Completion w;
    account::RequestManager::shared().uploadProfileImage(s.uploadFile.string(),
                                                         [&](bool success, std::optional<QorError>, ResultDict) { w.finish(success); });
    if (!w.wait()) state.SkipWithError("upload failed");
    growth = std::max(growth, rss.kib());
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  // Three iterations of the default 50 MiB give 157,286,400 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (uploadMiB() << 20)));
}

void BM_ProfileUpload_Baseline_CurlCommand(benchmark::State& state) {
  auto& s = setup();
  const std::string token = QorDefaults::authtoken();
  for (auto _ : state) {
    // The time includes starting the curl process. Its memory belongs to that child, so no growth
    // counter is reported here.
    auto [rc, out] = qortest::run({"curl", "-s", "-o", "/dev/null", "--cacert", s.server.caFile().string(), "-H",
                                   "Authorization: " + token, "-F", "type=profile", "-F", "toUser=" + std::string(kUser),
                                   "-F", "messageId=", "-F", "file=@" + s.uploadFile.string(),
                                   s.server.restBaseUrl() + "media/"});
    if (rc != 0) state.SkipWithError(out.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (uploadMiB() << 20)));
}

}  // namespace

// Wall time is used because much of a request is spent waiting for the back end, which CPU time
// would leave out.
BENCHMARK(BM_RecentChats_Client)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RecentChats_Baseline_BareSession)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ProfileUpload_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ProfileUpload_Baseline_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
