// The receive path with stream management's acknowledgements sent only after the stanzas are
// handled, against the same path on a stream without stream management, in the same run.
//
// The real stream end to end: a scripted server on loopback (tests/integration/xmpp's, TLS with a
// test CA) logs the client in and sends the inbound benchmark's stanzas (bench_inbound_stanzas.h,
// 1000 a batch and a ping, in one write); the client's relay scans them, libstrophe parses them, the transport
// numbers them, the connection manager hops to "xmppBackgroundQueue" and routes them to a no-op
// inbound handler, then reports them handled to the transport, which answers the server's <r/>.
// Each batch ends with a ping from the server. An iteration ends when the server has read:
// - baseline (the server offers no stream management): the ping's answer, which leaves after
//   every stanza before it was handled (one serial queue);
// - with stream management: the acknowledgement that counts every stanza of the batch and the
//   ping (h = 1001 a batch), the server asking with <r/> once at the end of the batch (/1000), or
//   after every stanza (/1, the most a server can ask).
// - the floor of /1: the /1 batch to a client without stream management, which parses the
//   requests and answers none (what the requests cost any client).
// process_cpu_us: the CPU time of the whole process a batch (the client's threads and the
// server's, which are the same in both).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_inbound_stanzas.h"
#include "bench_process_cpu.h"
#include "integration/xmpp/scripted_xmpp_server.h"
#include "support/devserver.h"
#include "support/test_support.h"
#include "xmpp/libstrophe_transport.h"
#include "xmpp/xmpp_connection_manager.h"

using namespace quorvane;

namespace {

constexpr int kBatch = 1000;
constexpr char kSmFeature[] = "<sm xmlns='urn:xmpp:sm:3'/>";

class NoOpHandler final : public XmppInboundHandler {
 public:
  bool handleIq(const XmlElement&) override { return true; }
  void handleMessage(const XmlElement&) override {}
};

// One logged-in client of the scripted server; the benchmark's thread plays the server's side
// once the login is done (the script's thread waits meanwhile).
class Session {
 public:
  explicit Session(bool streamManagement)
      : caFile_(qortest::makeCertificates(dir_.path(), "Quorvane Bench CA", {"localhost"})), server_(dir_.path()) {
    server_.serveOne(
        [this, streamManagement](qortest::ScriptPeer& peer) {
          bool ok = peer.logIn(1, false, streamManagement ? kSmFeature : "");
          if (ok && streamManagement)
            ok = peer.readUntil("<enable").has_value() && peer.send("<enabled xmlns='urn:xmpp:sm:3'/>");
          std::unique_lock lock(mutex_);
          peer_ = ok ? &peer : nullptr;
          loggedIn_ = true;
          changed_.notify_all();
          changed_.wait(lock, [&] { return finished_; });
          peer_ = nullptr;
        },
        /*resetAtEnd=*/false);
    auto transport = std::make_unique<LibstropheTransport>();
    transport_ = transport.get();
    XmppEnvironment env;
    env.account = [port = server_.port(), ca = caFile_] {
      return XmppAccount{"localhost", port, "alice@localhost", "Mobile-abcdef12", "secret", ca};
    };
    manager_ = std::make_unique<XMPPConnectionManager>(std::move(transport), env);
    manager_->setInboundHandler(std::make_shared<NoOpHandler>());
    manager_->connect();
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return loggedIn_; });
    }
    qortest::waitUntil(
        [&] {
          return transport_->state() == XmppStreamState::authenticated &&
                 (!streamManagement || transport_->streamManagementEnabled());
        },
        std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the login's own traffic settles
  }
  ~Session() {
    manager_->invalidateReconnectionTimer();
    manager_.reset();
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    server_.join();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The server's side of the stream; null when the login failed.
  qortest::ScriptPeer* peer() {
    std::lock_guard lock(mutex_);
    return transport_->state() == XmppStreamState::authenticated ? peer_ : nullptr;
  }

 private:
  qortest::TempDir dir_;
  std::filesystem::path caFile_;
  qortest::ScriptedXmppServer server_;
  LibstropheTransport* transport_ = nullptr;
  std::unique_ptr<XMPPConnectionManager> manager_;
  std::mutex mutex_;
  std::condition_variable changed_;
  qortest::ScriptPeer* peer_ = nullptr;
  bool loggedIn_ = false;
  bool finished_ = false;
};

// The batch as the server writes it: the stanzas, with <r/> after every `requestEvery` of them
// (0: none).
std::string batchText(int requestEvery) {
  std::string text;
  const auto stanzas = qorbench::makeInboundStanzas(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    text += stanzas[static_cast<std::size_t>(i)];
    if (requestEvery > 0 && (i + 1) % requestEvery == 0 && i + 1 < kBatch) text += "<r xmlns='urn:xmpp:sm:3'/>";
  }
  return text;
}

std::string pingId(std::int64_t n) { return "bp" + std::to_string(n) + "x"; }

std::string ping(std::int64_t n) {
  return "<iq type='get' id='" + pingId(n) + "' from='localhost' to='alice@localhost/Mobile-abcdef12'>"
         "<ping xmlns='urn:xmpp:ping'/></iq>";
}

// Batches (with a request after every `requestEvery` stanzas) to a client without stream
// management; an iteration ends when the server reads the ping's answer.
void receiveWithoutStreamManagement(benchmark::State& state, int requestEvery) {
  Session session(false);
  qortest::ScriptPeer* peer = session.peer();
  if (!peer) return state.SkipWithError("the client did not log in");
  const std::string batch = batchText(requestEvery);
  qorbench::ProcessCpu cpu;
  std::int64_t n = 0;
  for (auto _ : state) {
    cpu.start();
    ++n;
    if (!peer->send(batch + ping(n)) || !peer->readUntil(pingId(n)))
      return state.SkipWithError("the stream ended");
    cpu.stop();
  }
  cpu.report(state);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Baseline_ReceiveWithoutStreamManagement(benchmark::State& state) { receiveWithoutStreamManagement(state, 0); }
BENCHMARK(BM_Baseline_ReceiveWithoutStreamManagement)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of /1: the same stream with a request after every stanza, to a client that did not
// enable stream management. It reads, scans and parses the 999 requests and answers none, so
// ours over this is what answering costs; this over the baseline is what the server's requests
// cost any client.
void BM_Floor_RequestsToAClientWithoutStreamManagement(benchmark::State& state) {
  receiveWithoutStreamManagement(state, 1);
}
BENCHMARK(BM_Floor_RequestsToAClientWithoutStreamManagement)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReceiveAckedAfterHandling(benchmark::State& state) {
  Session session(true);
  qortest::ScriptPeer* peer = session.peer();
  if (!peer) return state.SkipWithError("the client did not log in");
  const std::string batch = batchText(static_cast<int>(state.range(0)));
  qorbench::ProcessCpu cpu;
  std::int64_t n = 0;
  for (auto _ : state) {
    cpu.start();
    ++n;
    const std::string ack = "h='" + std::to_string(n * (kBatch + 1)) + "'";
    if (!peer->send(batch + ping(n) + "<r xmlns='urn:xmpp:sm:3'/>") || !peer->readUntil(ack))
      return state.SkipWithError("the stream ended or the acknowledgement did not come");
    cpu.stop();
  }
  cpu.report(state);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ReceiveAckedAfterHandling)->Arg(1000)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
