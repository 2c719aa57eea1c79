// Inbound XMPP stanzas through the receive path: libstrophe parses the stanza, the transport's
// conversion makes an XmlElement, the connection manager takes it (listener call), hops to
// "xmppBackgroundQueue" and routes it to a no-op inbound handler. Baseline, in the same run:
// libstrophe parsing the same stanzas alone (xmpp_stanza_new_from_string + release).
//
// Throughput: a batch of 1000 stanzas (half IQ results, half chat messages with an enciphered-size
// body) per iteration, waiting until the handler has seen the last one. Latency: one stanza, fed
// and waited for before the next.
#include <benchmark/benchmark.h>
#include <strophe.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench_inbound_stanzas.h"
#include "xmpp/strophe_bridge.h"
#include "xmpp/xmpp_connection_manager.h"

using namespace quorvane;

namespace {

// One libstrophe context for the bench thread (libstrophe is not thread-safe).
xmpp_ctx_t* strophe() {
  static xmpp_ctx_t* ctx = [] {
    xmppbridge::initializeStrophe();
    return xmpp_ctx_new(nullptr, nullptr);
  }();
  return ctx;
}

// The stream side: logged in, sends nothing, hands received stanzas to the manager.
class BenchTransport final : public XmppTransport {
 public:
  XmppTransportListener* listener = nullptr;
  void setListener(XmppTransportListener* l) override { listener = l; }
  bool connect(const XmppTransportSettings&) override { return false; }
  bool authenticate() override { return false; }
  void send(const XmlElement&) override {}
  void disconnect() override {}
  XmppStreamState state() const override { return XmppStreamState::authenticated; }
  bool serverSupportsStartTls() const override { return true; }
};

class NoOpHandler final : public XmppInboundHandler {
 public:
  std::atomic<std::uint64_t> seen{0};
  bool handleIq(const XmlElement&) override {
    seen.fetch_add(1, std::memory_order_release);
    return true;
  }
  void handleMessage(const XmlElement&) override { seen.fetch_add(1, std::memory_order_release); }
};

struct Path {
  BenchTransport* transport;
  std::shared_ptr<NoOpHandler> handler = std::make_shared<NoOpHandler>();
  std::unique_ptr<XMPPConnectionManager> manager;
  Path() {
    auto t = std::make_unique<BenchTransport>();
    transport = t.get();
    XmppEnvironment env;
    env.account = [] { return XmppAccount{"chat.example", 5222, "alice@chat.example", "Mobile-1", "", {}}; };
    manager = std::make_unique<XMPPConnectionManager>(std::move(t), env);
    manager->setInboundHandler(handler);
  }
  // What the transport does with each stanza libstrophe hands it.
  void receive(const std::string& xml) {
    xmpp_stanza_t* stanza = xmpp_stanza_new_from_string(strophe(), xml.c_str());
    transport->listener->transportDidReceive(*xmppbridge::toElement(stanza));
    xmpp_stanza_release(stanza);
  }
  void waitFor(std::uint64_t count) {
    while (handler->seen.load(std::memory_order_acquire) < count) std::this_thread::yield();
  }
};

void BM_Baseline_StropheParseBatch(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(1000);
  for (auto _ : state) {
    for (const auto& xml : stanzas) {
      xmpp_stanza_t* stanza = xmpp_stanza_new_from_string(strophe(), xml.c_str());
      benchmark::DoNotOptimize(stanza);
      xmpp_stanza_release(stanza);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stanzas.size()));
}
BENCHMARK(BM_Baseline_StropheParseBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_InboundThroughRouterBatch(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(1000);
  Path path;
  std::uint64_t expected = 0;
  for (auto _ : state) {
    for (const auto& xml : stanzas) path.receive(xml);
    expected += stanzas.size();
    path.waitFor(expected);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stanzas.size()));
}
BENCHMARK(BM_InboundThroughRouterBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Baseline_StropheParseOne(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(2);
  std::size_t i = 0;
  for (auto _ : state) {
    xmpp_stanza_t* stanza = xmpp_stanza_new_from_string(strophe(), stanzas[i++ % 2].c_str());
    benchmark::DoNotOptimize(stanza);
    xmpp_stanza_release(stanza);
  }
}
BENCHMARK(BM_Baseline_StropheParseOne)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Per-stanza latency: from the raw text to the handler's call on "xmppBackgroundQueue".
void BM_InboundLatencyOne(benchmark::State& state) {
  const auto stanzas = qorbench::makeInboundStanzas(2);
  Path path;
  std::uint64_t expected = 0;
  for (auto _ : state) {
    path.receive(stanzas[expected % 2]);
    path.waitFor(++expected);
  }
}
BENCHMARK(BM_InboundLatencyOne)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
