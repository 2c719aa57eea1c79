// The call signalling client against baselines measured in the same run, on loopback against the
// local back end's socket.io server (TLS with the run's CA):
// - connectToSignalServer() until socketIdCreated (then disconnectFromSocketServer()), 20 times,
//   vs the npm package socket.io-client in Node opening a new connection and receiving "id" as
//   often;
// - a call "message" round trip between two connections of the library joined to one room
//   (SignalServerManager::shared() sends, sharedForLink() answers from its delegate), 200 one
//   after the other, vs two socket.io-client connections in Node doing the same;
// - a minute of an open, idle connection: the process's thread wake-ups (context switches of all
//   its threads) and the connection's TCP bytes both ways (`ss`), vs the same minute of the
//   process without a connection;
// - joining a call by link as far as its preview: CallManager::subscribeToCallEvents (the room
//   looked up by its link on the REST server, then followed on the link connection) until
//   onSubscribeSuccess, 20 times on one connection, vs Node's fetch and socket.io-client making
//   the same lookup and subscription as often.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "bench_backend.h"
#include "calls/signalling/signal_server_manager.h"
#include "platform/dispatch.h"
#include "quorvane/call_manager.h"
#include "quorvane/host.h"
#include "quorvane/join_call_delegate.h"
#include "quorvane/permissions.h"
#include "quorvane/qor_defaults.h"
#include "support/node_server.h"
#include "support/test_support.h"

namespace {
using namespace quorvane;
using Json = nlohmann::json;

constexpr int kConnections = 20;
constexpr int kRoundTrips = 200;
constexpr int kSubscriptions = 20;

// Counts what the delegate was told; the benchmark waits on it.
class Counter : public SocketEventsDelegate {
 public:
  void socketIdCreated(const std::string&) override { bump(ids); }
  void socketRoomCreated(const Json&) override { bump(rooms); }
  void socketRoomJoin(const Json&) override { bump(rooms); }
  void socketMessageReceived(const Json& m) override {
    if (echo) {
      SignalServerManager::sharedForLink().sendMessage("", SignalMessageType::PONG, m.value("payload", Json::object()),
                                                     "BENCH-OURS");
    }
    bump(messages);
  }
  void waitFor(int Counter::*which, int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return this->*which >= n; });
  }
  int ids = 0, rooms = 0, messages = 0;  // guarded by mutex
  bool echo = false;

 private:
  void bump(int& v) {
    std::lock_guard lock(mutex);
    ++v;
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
};

struct Setup {
  qorbench::BenchBackend backend;
  qortest::DevServer& server = backend.server;
  Setup() {
    QorDefaults::setWebCAFile(server.caFile().string());
    onMain([&] { CallManager::shared().setSignalServerUrl(server.socketUrl()); });
  }
  template <class F>
  static void onMain(F f) {
    platform::DispatchQueue::main().sync(f);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

double runNode(benchmark::State& state, const std::vector<std::string>& argv) {
  const std::string modules = std::string(QOR_SOURCE_DIR) + "/devserver/node/node_modules";
  ::setenv("NODE_PATH", modules.c_str(), 1);
  auto [rc, out] = qortest::run(argv);
  const auto at = out.find("elapsed_ms ");
  if (rc != 0 || at == std::string::npos) {
    state.SkipWithError(out.c_str());
    return 0;
  }
  return std::atof(out.c_str() + at + 11) / 1000.0;
}

void BM_ConnectUntilSocketId_Client(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    auto counter = std::make_shared<Counter>();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnections; ++i) {
      Setup::onMain([&] {
        auto& m = SignalServerManager::shared();
        m.setSocketEventsDelegate(counter);
        m.connectToSignalServer();
      });
      counter->waitFor(&Counter::ids, i + 1);
      Setup::onMain([] { SignalServerManager::shared().disconnectFromSocketServer(); });
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}

void BM_ConnectUntilSocketId_Baseline_NodeClient(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    state.SetIterationTime(runNode(state, {"node", (qortest::netScriptsDir() / "weblogin_bench_client.js").string(),
                                           "--url", s.server.socketUrl(), "--ca", s.server.caFile().string(),
                                           "--count", std::to_string(kConnections)}));
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}

void BM_MessageRoundTrip_Client(benchmark::State& state) {
  setup();
  auto a = std::make_shared<Counter>();
  auto b = std::make_shared<Counter>();
  b->echo = true;
  Setup::onMain([&] {
    SignalServerManager::shared().setSocketEventsDelegate(a);
    SignalServerManager::shared().connectToSignalServer();
    SignalServerManager::sharedForLink().setSocketEventsDelegate(b);
    SignalServerManager::sharedForLink().connectToSignalServer();
  });
  a->waitFor(&Counter::ids, 1);
  b->waitFor(&Counter::ids, 1);
  Setup::onMain([] { SignalServerManager::shared().createAndJoinRoom("BENCH-OURS", "a@localhost", "audio", "call"); });
  a->waitFor(&Counter::rooms, 1);
  Setup::onMain([] { SignalServerManager::sharedForLink().createAndJoinRoom("BENCH-OURS", "b@localhost", "audio", "call"); });
  b->waitFor(&Counter::rooms, 1);
  int sent = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      Setup::onMain([i] {
        SignalServerManager::shared().sendMessage("", SignalMessageType::PING, Json{{"n", i}}, "BENCH-OURS");
      });
      a->waitFor(&Counter::messages, ++sent);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  Setup::onMain([] {
    SignalServerManager::shared().disconnectFromSocketServer();
    SignalServerManager::sharedForLink().disconnectFromSocketServer();
  });
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void BM_MessageRoundTrip_Baseline_NodeClient(benchmark::State& state) {
  auto& s = setup();
  int run = 0;
  for (auto _ : state) {
    state.SetIterationTime(runNode(state, {"node", (qortest::netScriptsDir() / "signalling_bench_client.js").string(),
                                           "--url", s.server.socketUrl(), "--ca", s.server.caFile().string(),
                                           "--count", std::to_string(kRoundTrips), "--room",
                                           "BENCH-NODE-" + std::to_string(++run)}));
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

// ---- joining a call by link ----

// The preview's delegate: counts the subscriptions the server accepted.
class Follower : public JoinCallDelegate {
 public:
  void onSubscribeSuccess() override {
    std::lock_guard lock(mutex);
    ++subscribed;
    cv.notify_all();
  }
  void onUsersUpdated(const std::vector<std::string>&) override {}
  void onLocalTrack(std::shared_ptr<VideoTrack>) override {}
  void onError(const std::string& reason) override {
    std::lock_guard lock(mutex);
    error = reason;
    cv.notify_all();
  }
  // "" once n subscriptions were accepted; the error when one came first.
  std::string waitFor(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return subscribed >= n || !error.empty(); });
    return error;
  }
  std::mutex mutex;
  std::condition_variable cv;
  int subscribed = 0;  // guarded by mutex
  std::string error;   // guarded by mutex
};

// No microphone: a subscription to a room with people starts no audio capture here.
class NoMicrophone : public QorPermissionProvider {
 public:
  QorRecordPermission recordPermission() override { return QorRecordPermission::denied; }
  void requestRecordPermission(std::function<void(bool)> answer) override { answer(false); }
  QorAuthorizationStatus videoAuthorizationStatus() override { return QorAuthorizationStatus::denied; }
  void requestVideoAccess(std::function<void(bool)> answer) override { answer(false); }
};

// The follower of the link benchmarks, signed in once ("linkfollower"): its JID and REST token.
struct LinkFollower {
  std::string jid, token;
};

const LinkFollower& linkFollower() {
  static const LinkFollower follower = [] {
    auto& s = setup();
    QorHost::setPermissionProvider(std::make_shared<NoMicrophone>());
    const auto made = s.backend.signIn("linkfollower");
    LinkFollower f{"linkfollower@" + s.server.domain(), made["token"].get<std::string>()};
    Setup::onMain([&] { CallManager::shared().setOwnJID(f.jid); });
    return f;
  }();
  return follower;
}

// A room made on the call connection by "linkhost" for one benchmark, with its link; the
// connection closes with it.
class LinkedRoom {
 public:
  explicit LinkedRoom(const std::string& name) {
    auto& s = setup();
    Setup::onMain([&] {
      auto& m = SignalServerManager::shared();
      m.setSocketEventsDelegate(host_);
      m.connectToSignalServer();
    });
    host_->waitFor(&Counter::ids, 1);
    Setup::onMain([&] {
      SignalServerManager::shared().createAndJoinRoom(name, "linkhost@" + s.server.domain(), "audio", "call");
    });
    host_->waitFor(&Counter::rooms, 1);
    const Json calls = Json::parse(qortest::httpRequest("GET", s.server.controlUrl() + "/control/calls").body);
    for (const auto& each : calls["rooms"]) {
      if (each.value("room", "") == name) link = each.value("roomLink", "");
    }
  }
  ~LinkedRoom() {
    Setup::onMain([] { SignalServerManager::shared().disconnectFromSocketServer(); });
  }
  LinkedRoom(const LinkedRoom&) = delete;
  LinkedRoom& operator=(const LinkedRoom&) = delete;
  std::string link;

 private:
  std::shared_ptr<Counter> host_ = std::make_shared<Counter>();
};

int linkRooms = 0;  // rooms made so far (benchmarks run one at a time)

void BM_SubscribeByLink_Client(benchmark::State& state) {
  linkFollower();
  const LinkedRoom room("BENCH-LINK-OURS-" + std::to_string(++linkRooms));
  if (room.link.empty()) return state.SkipWithError("the room has no link");
  auto follower = std::make_shared<Follower>();
  CallManager::setJoinCallDelegate(follower);
  CallManager::setupJoinCallViaLink();
  int done = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    for (int i = 0; i < kSubscriptions && error.empty(); ++i) {
      CallManager::subscribeToCallEvents(room.link, "Bench", [](bool, std::optional<QorError>) {});
      error = follower->waitFor(++done);
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  CallManager::cleanUpJoinCallViaLink();
  state.SetItemsProcessed(state.iterations() * kSubscriptions);
}

void BM_SubscribeByLink_Baseline_NodeClient(benchmark::State& state) {
  const auto& follower = linkFollower();
  const LinkedRoom room("BENCH-LINK-NODE-" + std::to_string(++linkRooms));
  if (room.link.empty()) return state.SkipWithError("the room has no link");
  auto& s = setup();
  ::setenv("NODE_EXTRA_CA_CERTS", s.server.caFile().c_str(), 1);
  for (auto _ : state) {
    state.SetIterationTime(runNode(
        state, {"node", (qortest::netScriptsDir() / "link_subscribe_bench_client.js").string(), "--url",
                s.server.socketUrl(), "--rest", s.server.restBaseUrl(), "--ca", s.server.caFile().string(), "--token",
                follower.token, "--link", room.link, "--jid", follower.jid, "--count", std::to_string(kSubscriptions)}));
  }
  state.SetItemsProcessed(state.iterations() * kSubscriptions);
}

// Context switches (voluntary and not) of every thread of this process.
long long contextSwitches() {
  long long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return total;
}

// Bytes sent and received on this machine's TCP connections to `port` (ss), summed.
std::pair<long long, long long> tcpBytesTo(int port) {
  auto [rc, out] = qortest::run({"ss", "-tinH", "state", "established", "dport = :" + std::to_string(port)});
  long long sent = 0, received = 0;
  static const std::regex sentRe("bytes_sent:(\\d+)"), receivedRe("bytes_received:(\\d+)");
  for (std::sregex_iterator it(out.begin(), out.end(), sentRe), end; it != end; ++it) sent += std::stoll((*it)[1]);
  for (std::sregex_iterator it(out.begin(), out.end(), receivedRe), end; it != end; ++it) received += std::stoll((*it)[1]);
  return {sent, received};
}

constexpr auto kIdle = std::chrono::seconds(60);

void idleMinute(benchmark::State& state, bool connected) {
  auto& s = setup();
  const int port = std::atoi(s.server.socketUrl().substr(s.server.socketUrl().rfind(':') + 1).c_str());
  auto counter = std::make_shared<Counter>();
  if (connected) {
    Setup::onMain([&] {
      SignalServerManager::shared().setSocketEventsDelegate(counter);
      SignalServerManager::shared().connectToSignalServer();
    });
    counter->waitFor(&Counter::ids, 1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // threads of earlier benchmarks have ended
  for (auto _ : state) {
    const long long switchesBefore = contextSwitches();
    const auto bytesBefore = tcpBytesTo(port);
    std::this_thread::sleep_for(kIdle);
    const auto bytesAfter = tcpBytesTo(port);
    const long long switchesAfter = contextSwitches();
    state.counters["wakeups_per_min"] = static_cast<double>(switchesAfter - switchesBefore);
    state.counters["bytes_sent_per_min"] = static_cast<double>(bytesAfter.first - bytesBefore.first);
    state.counters["bytes_received_per_min"] = static_cast<double>(bytesAfter.second - bytesBefore.second);
  }
  if (connected) Setup::onMain([] { SignalServerManager::shared().disconnectFromSocketServer(); });
}

void BM_IdleMinute_Client(benchmark::State& state) { idleMinute(state, true); }
void BM_IdleMinute_Baseline_NoConnection(benchmark::State& state) { idleMinute(state, false); }

BENCHMARK(BM_ConnectUntilSocketId_Client)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ConnectUntilSocketId_Baseline_NodeClient)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MessageRoundTrip_Client)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MessageRoundTrip_Baseline_NodeClient)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SubscribeByLink_Client)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SubscribeByLink_Baseline_NodeClient)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IdleMinute_Client)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IdleMinute_Baseline_NoConnection)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
