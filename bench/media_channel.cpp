// The media-server channel reading 10,000 "event" texts, each listing 8 publishers (the subscriber
// attaches they cause are dropped: no socket is open). Baseline: nlohmann's parse of the same texts
// alone. The channel is expected within 1.5× of the baseline.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "calls/media/websocket_channel.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"

using namespace quorvane;

namespace {

// The channel runs on the main queue: this thread pumps it.
const bool pumped = platform::MainLoop::setMode(platform::MainLoopMode::HostPumped);

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i) {
      nlohmann::json publishers = nlohmann::json::array();
      for (int p = 0; p < 8; ++p) {
        publishers.push_back({{"id", std::to_string(7000000000000000000LL + i * 8 + p)},
                              {"display", "user" + std::to_string(p) + "@chat.example"}});
      }
      out.push_back(nlohmann::json{{"vevor", "event"},
                                   {"session_id", 4294967297LL},
                                   {"sender", 4294967301LL + i},
                                   {"plugindata",
                                    {{"plugin", "vevor.plugin.videoroom"},
                                     {"data", {{"videoroom", "event"}, {"room", "1234567890"}, {"publishers", publishers}}}}}}
                        .dump());
    }
    return out;
  }();
  return all;
}

void BM_NlohmannParseOnly(benchmark::State& state) {
  const auto& all = texts();
  for (auto _ : state) {
    for (const auto& t : all) benchmark::DoNotOptimize(nlohmann::json::parse(t, nullptr, false));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMillisecond);

void BM_ChannelReadsEvents(benchmark::State& state) {
  const auto& all = texts();
  CallManager::shared().setOwnJID("user0@chat.example");
  auto channel = WebSocketChannel::make();
  for (auto _ : state) {
    platform::DispatchQueue::main().async([&] {
      for (const auto& t : all) channel->onSocketMessage(t);
    });
    platform::MainLoop::runUntilIdle();
  }
  benchmark::DoNotOptimize(pumped);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_ChannelReadsEvents)->Unit(benchmark::kMillisecond);

}  // namespace
