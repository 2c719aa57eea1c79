// Web login's connection against a baseline measured in the same run, on loopback against the
// local back end's web-login socket (TLS with the run's CA): getSocketId() until its answer, with
// a new connection each time (then reset()), vs the npm package socket.io-client in Node opening a
// new connection and receiving "id" the same number of times.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "bench_backend.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/web_logins_manager.h"
#include "support/node_server.h"
#include "support/test_support.h"

namespace {
using namespace quorvane;

constexpr int kConnections = 20;

struct Setup {
  qorbench::BenchBackend backend;
  qortest::DevServer& server = backend.server;
  Setup() {
    QorDefaults::setSignalServerUrl(server.socketUrl());
    QorDefaults::setWebCAFile(server.caFile().string());
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_GetSocketId_Client(benchmark::State& state) {
  setup();
  auto& m = WebLoginsManager::shared();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnections; ++i) {
      std::mutex mutex;
      std::condition_variable cv;
      int answers = 0;
      bool ok = false;
      m.getSocketId([&](bool success, const std::string&) {
        std::lock_guard lock(mutex);
        ok = success;
        ++answers;
        cv.notify_one();
      });
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return answers > 0; });
      lock.unlock();
      m.reset();
      if (!ok) {
        state.SkipWithError("getSocketId failed");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}

void BM_GetSocketId_Baseline_NodeClient(benchmark::State& state) {
  auto& s = setup();
  const std::string modules = std::string(QOR_SOURCE_DIR) + "/devserver/node/node_modules";
  ::setenv("NODE_PATH", modules.c_str(), 1);
  for (auto _ : state) {
    auto [rc, out] = qortest::run({"node", (qortest::netScriptsDir() / "weblogin_bench_client.js").string(), "--url",
                                   s.server.socketUrl(), "--ca", s.server.caFile().string(), "--count",
                                   std::to_string(kConnections)});
    const auto at = out.find("elapsed_ms ");
    if (rc != 0 || at == std::string::npos) {
      state.SkipWithError(out.c_str());
      break;
    }
    state.SetIterationTime(std::atof(out.c_str() + at + 11) / 1000.0);
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}

BENCHMARK(BM_GetSocketId_Client)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_GetSocketId_Baseline_NodeClient)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
