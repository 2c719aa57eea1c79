// The network layer against baselines measured in the same run, on loopback against the Node test
// servers (tests/support/net/):
// - download of a large file (QOR_BENCH_NET_MIB, default 1024 MiB) vs `curl -o`, with the peak
//   RSS growth of this process;
// - multipart upload of the same size vs `curl -F`;
// - 10,000 small JSON requests over one kept-alive connection vs a bare libcurl easy-handle loop,
//   sent by a thread that waits for each answer, and chained on the answer queue;
// - Socket.IO: 100,000 emits with ack, all in flight, vs the npm socket.io-client in Node.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <functional>
#include <mutex>

#include "bench_files.h"
#include "bench_memory.h"
#include "net/http_client.h"
#include "net/socketio.h"
#include "platform/dispatch.h"
#include "support/node_server.h"
#include "support/test_support.h"

namespace {
using namespace quorvane;
using namespace quorvane::net;
namespace fs = std::filesystem;

// The upload file, the download URL and the byte counts all take their size from here, so the
// reported rates hold only if each call gives the same answer during the run.
std::size_t sizeMiB() { return qorbench::mebibytesFromEnv("QOR_BENCH_NET_MIB", 1024); }

// What the benchmarks share: both Node servers, their ports and the file to upload. tmp is
// declared first so that it is destroyed last, after the servers that were given its path.
struct Servers {
  qortest::TempDir tmp;
  int httpPort = 0;
  int ioPort = 0;
  std::unique_ptr<qortest::NodeServer> http;
  std::unique_ptr<qortest::NodeServer> io;
  fs::path uploadFile;

  // Each server on ports of its own, picked again when another process took one first.
  Servers() {
    // The port is assigned inside the callback because a retry runs it again. httpPort then holds
    // the port of the attempt that succeeded, which url() relies on.
    http = qortest::startOnFreshPorts([&] {
      httpPort = qortest::freeLoopbackPort();
      return std::make_unique<qortest::NodeServer>(tmp.path(), "http_server.js",
                                                   std::vector<std::string>{"--port", std::to_string(httpPort)});
    });
    io = qortest::startOnFreshPorts([&] {
      ioPort = qortest::freeLoopbackPort();
      return std::make_unique<qortest::NodeServer>(tmp.path(), "socketio_server.js",
                                                   std::vector<std::string>{"--port", std::to_string(ioPort)});
    });
    // Written in 1 MiB blocks, so the string in memory stays at 1,048,576 bytes whatever the file
    // size. With the default of 1024 the file is 1,073,741,824 bytes.
    uploadFile = tmp.path() / "upload.bin";
    std::ofstream out(uploadFile, std::ios::binary);
    std::string block(1 << 20, 'u');
    for (std::size_t i = 0; i < sizeMiB(); ++i) out << block;
  }
  // The path must bring its own leading slash, since none is put after the port.
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort) + path; }
};

// Built on the first call and kept until the process exits. The benchmarks call this before their
// timing loop, so starting the servers and writing the file are not measured.
Servers& servers() {
  static Servers s;
  return s;
}

// Turns the asynchronous send into a blocking call. The handler refers to locals of this frame,
// which is sound because the function returns only once result is set. There is no timeout, and a
// call from the queue that delivers the answer would block that answer forever.
HttpResult sendAndWait(HttpRequest r) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<HttpResult> result;
  HttpClient::shared().send(std::move(r), platform::DispatchQueue::serial("netBench"), [&](HttpResult res) {
    std::lock_guard lock(m);
    result = std::move(res);
    // Notified with the mutex still held, so the waiter cannot return and destroy cv while this
    // call is using it.
    cv.notify_one();
  });
  std::unique_lock lock(m);
  // The predicate covers an answer that arrives before the wait begins: result is already set and
  // the wait ends at once.
  cv.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

void BM_Download_Client(benchmark::State& state) {
  auto& s = servers();
  const auto dest = s.tmp.path() / "download.bin";
  long growth = 0;
  for (auto _ : state) {
    qorbench::PeakRssGrowth rss;
    HttpRequest r;
    r.url = s.url("/blob?size=" + std::to_string(sizeMiB() << 20));
    r.destination = dest;
    auto result = sendAndWait(r);
    if (!result.ok()) state.SkipWithError(result.detail.c_str());
    // The counter keeps the worst iteration, not the average or the last one. kib() is in KiB, so
    // 8192 is reported below as 8.0 MiB.
    growth = std::max(growth, rss.kib());
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (sizeMiB() << 20)));
}

void BM_Download_Baseline_CurlCommand(benchmark::State& state) {
  auto& s = servers();
  const auto dest = s.tmp.path() / "download-curl.bin";
  for (auto _ : state) {
    // Starting the curl process is part of the measured time. No memory counter is reported,
    // because the transfer happens in a child process and not in this one.
    auto [rc, out] = qortest::run({"curl", "-s", "-o", dest.string(), s.url("/blob?size=" + std::to_string(sizeMiB() << 20))});
    if (rc != 0) state.SkipWithError(out.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (sizeMiB() << 20)));
}

void BM_Upload_Client(benchmark::State& state) {
  auto& s = servers();
  long growth = 0;
  for (auto _ : state) {
    qorbench::PeakRssGrowth rss;
    HttpRequest r;
    r.method = HttpMethod::post;
    r.url = s.url("/upload");
    // The field name "file" and the file name match what curl's -F sends in the baseline, so both
    // post the same form.
    r.addFile("file", s.uploadFile, "upload.bin");
    auto result = sendAndWait(r);
    if (!result.ok()) state.SkipWithError(result.detail.c_str());
    growth = std::max(growth, rss.kib());
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (sizeMiB() << 20)));
}

void BM_Upload_Baseline_CurlCommand(benchmark::State& state) {
  auto& s = servers();
  for (auto _ : state) {
    auto [rc, out] = qortest::run(
        {"curl", "-s", "-o", "/dev/null", "-F", "file=@" + s.uploadFile.string(), s.url("/upload")});
    if (rc != 0) state.SkipWithError(out.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (sizeMiB() << 20)));
}

constexpr int kSmallRequests = 10'000;

void BM_SmallJson_Client(benchmark::State& state) {
  auto& s = servers();
  for (auto _ : state) {
    for (int i = 0; i < kSmallRequests; ++i) {
      HttpRequest r;
      r.method = HttpMethod::post;
      r.url = s.url("/json");
      r.setBody(R"({"i":1})", "application/json");
      auto result = sendAndWait(std::move(r));
      if (!result.ok()) {
        state.SkipWithError(result.detail.c_str());
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

// The same requests as library code sends them: from a block of a serial queue, the answer on that
// queue, the next request sent from the answer (no thread waits for each answer).
void BM_SmallJson_Client_FromQueue(benchmark::State& state) {
  auto& s = servers();
  auto& queue = platform::DispatchQueue::serial("netBench");
  const std::string url = s.url("/json");
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string error;
    // A std::function, because a lambda cannot call itself by name. The answers hold it by
    // reference, so it must outlive the whole chain; the wait on done below ensures that.
    std::function<void(int)> sendFrom = [&](int i) {
      HttpRequest r;
      r.method = HttpMethod::post;
      r.url = url;
      r.setBody(R"({"i":1})", "application/json");
      // i is captured by value, since the call of sendFrom that owns it has returned by the time a
      // later answer arrives.
      HttpClient::shared().send(std::move(r), queue, [&, i](HttpResult result) {
        // The chain ends at the first failure or after the last request: for i = 9999, i + 1 is
        // 10,000 and nothing more is sent. Only that final answer takes the lock and wakes the
        // benchmark thread.
        if (result.ok() && i + 1 < kSmallRequests) {
          sendFrom(i + 1);
          return;
        }
        std::lock_guard lock(m);
        if (!result.ok()) error = result.detail;
        done = true;
        cv.notify_one();
      });
    };
    queue.async([&] { sendFrom(0); });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

// libcurl write callback. It stores as many spaces as bytes received instead of the bytes
// themselves. It must return the full size * count, as libcurl treats any other number as a write
// error and fails the transfer.
size_t discard(char*, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(size * count, ' ');
  return size * count;
}

void BM_SmallJson_Baseline_CurlEasyLoop(benchmark::State& state) {
  auto& s = servers();
  // One handle serves all the requests, which lets libcurl reuse its connection. The header list
  // is not copied by libcurl, so it is freed only after the last transfer.
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::string url = s.url("/json");
  for (auto _ : state) {
    for (int i = 0; i < kSmallRequests; ++i) {
      std::string body;
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, R"({"i":1})");
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
      // Set again for each request because body is a new string each time, and the previous
      // pointer would refer to a destroyed one.
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(easy) != CURLE_OK) {
        state.SkipWithError("curl failed");
        break;
      }
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

constexpr int kEmits = 100'000;

void BM_SocketIOEmitWithAck_Client(benchmark::State& state) {
  auto& s = servers();
  auto& queue = platform::DispatchQueue::serial("netBenchSocketIO");
  std::mutex m;
  std::condition_variable cv;
  bool connected = false;
  int acked = 0;
  SocketIoClient::Handlers h;
  h.onConnect = [&](const std::string&, const nlohmann::json&) {
    std::lock_guard lock(m);
    connected = true;
    cv.notify_all();
  };
  auto io = std::make_unique<SocketIoClient>(queue, "http://127.0.0.1:" + std::to_string(s.ioPort), h);
  io->joinNamespace("/");
  io->connect();
  {
    // Connecting is waited for before the timing loop, so the handshake is not part of the result.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return connected; });
  }
  for (auto _ : state) {
    {
      // Locked in a block of its own: the same thread takes this mutex again below to wait, and
      // std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(m);
      acked = 0;
    }
    const auto start = std::chrono::steady_clock::now();
    // All the emits are issued from one block on the client's queue, without waiting between them.
    // The block and the ack handlers refer only to variables declared outside the loop, so they
    // stay valid across iterations.
    queue.async([&] {
      for (int i = 0; i < kEmits; ++i) {
        io->emit("/", "echo", nlohmann::json::array({i}), [&](bool, const nlohmann::json&) {
          std::lock_guard lock(m);
          // Only the ack that brings the count to 100,000 wakes the waiting thread; the earlier
          // ones just count.
          if (++acked == kEmits) cv.notify_all();
        });
      }
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return acked == kEmits; });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The client is destroyed on its own queue, after the blocks already waiting there. sync holds
  // this function until that is done, while the mutex and counters its handlers refer to still
  // exist.
  queue.sync([&] { io.reset(); });
  state.SetItemsProcessed(state.iterations() * kEmits);
}

void BM_SocketIOEmitWithAck_Baseline_NodeClient(benchmark::State& state) {
  auto& s = servers();
  // The child process inherits NODE_PATH, through which Node finds modules that are not installed
  // beside the script.
  const std::string modules = std::string(QOR_SOURCE_DIR) + "/devserver/node/node_modules";
  ::setenv("NODE_PATH", modules.c_str(), 1);
  for (auto _ : state) {
    auto [rc, out] = qortest::run({"node", (qortest::netScriptsDir() / "socketio_bench_client.js").string(), "--url",
                                   "http://127.0.0.1:" + std::to_string(s.ioPort), "--count",
                                   std::to_string(kEmits)});
    const auto at = out.find("elapsed_ms ");
    if (rc != 0 || at == std::string::npos) {
      state.SkipWithError(out.c_str());
      break;
    }
    // The script's own measurement is used, so Node's startup is left out. The prefix "elapsed_ms
    // " is 11 characters long and atof stops after the number: "elapsed_ms 2500" gives 2.5
    // seconds.
    state.SetIterationTime(std::atof(out.c_str() + at + 11) / 1000.0);
  }
  state.SetItemsProcessed(state.iterations() * kEmits);
}

// Real time, because the benchmark thread mostly sleeps while other threads or processes do the
// work, and its CPU time would miss that.
BENCHMARK(BM_Download_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Download_Baseline_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Upload_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Upload_Baseline_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SmallJson_Client)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SmallJson_Client_FromQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SmallJson_Baseline_CurlEasyLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Manual time takes the seconds given to SetIterationTime, here and in the Node baseline, instead
// of the library's own clock.
BENCHMARK(BM_SocketIOEmitWithAck_Client)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SocketIOEmitWithAck_Baseline_NodeClient)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
