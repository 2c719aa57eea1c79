// Texts between two processes through the local back end's prosody, as a user sees them: two
// example hosts (examples/chat_host.cpp, the library with its store, receipts and stream
// management, built here as qor_bench_chat_host) against two bare XMPP clients
// (bench/bare_xmpp_client: TLS and a few string searches, no store, no receipts) on the same
// server, in one run. Each pair is a sender and a receiver process driven by lines on standard
// input; this process writes "send JID TEXT" to the sender and takes the time at which the
// receiver's "received ... : TEXT" line is read. Both pairs log in once and send 1,000 texts before
// anything is measured.
//
// - BM_TextLatency: one text from the send command to the receiver's line (manual time); the
//   sender has settled before each (the library's: every earlier text reported delivered).
//   Counters p50_ms and p99_ms over the run's texts.
// - BM_Burst: 1,000 send commands in one write, until the receiver printed all of them (manual
//   time); counters messages_per_s and server_cpu_us_per_text (prosody's user and system time
//   from /proc/PID/stat over the burst, per text).
// - BM_FlushesPerText: 200 lone texts (each sent once the one before was reported delivered) with
//   strace attached to every thread of the sender and of the receiver, counting fdatasync and
//   fsync calls, not time. Counters sender_syncs_per_text and receiver_syncs_per_text (the durable
//   design's floor is one on each side: the message row's flush; the bare pair stores nothing).
//   Needs strace and the right to trace the hosts; without strace it reports an error.
// - BM_TextStanzas: 20 texts one at a time, each settled, with the server's wire log on; counters
//   stanzas_per_text, in_per_text and out_per_text (as the server sees them: "in" from a client,
//   "out" to one) and one counter per kind of stanza ("in message/text", "out a", ...), per text.
// - BM_SenderMemory: 3,000 texts in bursts of 500; the sender's anonymous resident memory
//   (RssAnon) before, after each burst and once settled. Counters anon_bytes_per_text (settled
//   minus before, per text) and peak_anon_bytes_per_text (the highest reading minus before).
// - BM_CpuPerText: 1,000 lone texts (each sent once the one before settled); the on-CPU time of
//   the sender's and of the receiver's threads over them (/proc/PID/task/*/schedstat), per text.
//   Counters sender_cpu_us_per_text and receiver_cpu_us_per_text.
// - BM_IdleCpu: the same two processes' CPU over 5 s in which nothing is sent (a second after the
//   pair settled), in % of one core: what a host spends whether or not a text is on its way.
//   Counters sender_idle_cpu_pct and receiver_idle_cpu_pct.
// - BM_MemoryOverTexts: 20,000 texts in bursts of 500, each burst settled; both hosts' RssAnon
//   after the first 2,000 and after all 20,000. Counters {sender,receiver}_anon_mb_at_2000,
//   _at_20000 and _growth_mb (the goal: within 4 MB).
// - BM_DurableFloor: what a durable text cannot go below, and the library's text against it, all
//   in this benchmark: 200 lone texts of each pair alternating, and between them one timed
//   fdatasync of a 4 KiB append in each host's folder (the flush each host's store makes on the
//   text's path). Counters bare_p50_ms, fdatasync_sender_ms and fdatasync_receiver_ms (medians),
//   floor_ms (the bare pair's p50 plus the two flushes), text_p50_ms (the library's) and
//   text_over_floor; at the 99th percentile bare_p99_ms, floor_p99_ms (the p99 of each bare text
//   plus the two flushes after it), text_p99_ms and text_p99_over_floor.
// - BM_CpuFloor: what a durable text's CPU cannot go below, and the library's against it, in one
//   run: 1,000 lone texts of each pair alternating, and after each pair of texts one commit of a
//   message row into an SQLite write-ahead log at synchronous=FULL (one flush) in each library
//   host's folder, on this process's thread. Each process's CPU is read to the nanosecond
//   (/proc/PID/task/*/schedstat): the clock ticks of /proc/PID/stat miss most of a process that
//   runs in short bursts, as the bare client does (they read it at a third to a half). Counters
//   {sender,receiver}_cpu_us_per_text (the library's), bare_{sender,receiver}_cpu_us_per_text,
//   commit_cpu_us_{sender,receiver} (medians of the commits' thread CPU),
//   floor_{sender,receiver}_cpu_us (the bare client's plus one commit),
//   {sender,receiver}_cpu_over_floor, and {,bare_}{sender,receiver}_runs_per_text: how many times
//   a thread of the process was put on a CPU, per text (its wake-ups and hand-offs).
//
// The _Baseline_BareClients variants run the same on the bare pair. Needs prosody (the local
// back end's XMPP side), started lean: it logs at info and keeps no record of the stanzas, so
// that the figures measure the clients more than the server. The hosts' stderr goes to a folder
// of this run, removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_line_host.h"
#include "bench_strace.h"
#include "child_process.h"
#include "support/devserver.h"

namespace {

using qorbench::LineHost;
using Clock = LineHost::Clock;
using namespace std::chrono_literals;

constexpr char kKeyMaterial[] = "bench-e2e-login-key";
constexpr char kIV[] = "0123456789abcdef";
constexpr char kPassword[] = "secret";
constexpr std::size_t kWarmUp = 1000, kBurst = 1000, kMemoryTexts = 3000, kMemoryBurst = 500, kTracedTexts = 200,
                      kWireTexts = 20, kCpuTexts = 1000, kMemoryMark = 2000, kMemoryLongRun = 20000,
                      kFloorTexts = 200;
constexpr auto kTimeout = 120s;

// A sender and a receiver of one kind.
struct Pair {
  std::unique_ptr<LineHost> sender, receiver;
  std::string receiverJid;
  bool reportsDelivery = false;  // the sender prints "status ID delivered" for each text
  std::string tag;
  std::size_t sent = 0;

  std::string nextText() { return tag + std::to_string(++sent); }
  std::string command(const std::string& text) const { return "send " + receiverJid + " " + text + "\n"; }

  // Until the receiver printed `count` texts in all.
  bool awaitReceived(std::size_t count) {
    return receiver->waitUntil([&] { return receiver->receivedCount() >= count; }, kTimeout);
  }
  // Until the sender has nothing of its texts left to do (the library's: all reported delivered).
  bool settle() {
    if (!awaitReceived(sent)) return false;
    return !reportsDelivery || sender->waitUntil([&] { return sender->deliveredCount() >= sent; }, kTimeout);
  }
  // `count` texts in one write; false when the receiver did not print them all.
  bool burst(std::size_t count) {
    const std::size_t target = receiver->receivedCount() + count;
    std::string commands;
    for (std::size_t i = 0; i < count; ++i) commands += command(nextText());
    return sender->write(commands) && awaitReceived(target);
  }
};

class Environment {
  // Declared first: it outlives the pairs, whose hosts quit before it stops.
  qortest::DevServer server_{{.keyMaterial = kKeyMaterial, .iv = kIV, .xmppOnly = true, .lean = true}};

 public:
  Environment() {
    // A host that has gone makes the write of its next command fail, not end this process.
    ::signal(SIGPIPE, SIG_IGN);
    server_.start();
    server_.addAccount("alice", kPassword, {"bob"});
    server_.addAccount("bob", kPassword, {"alice"});
    server_.addAccount("carol", kPassword, {"dave"});
    server_.addAccount("dave", kPassword, {"carol"});
    library.tag = "L";
    library.reportsDelivery = true;
    library.sender = host("alice");
    library.receiver = host("bob");
    senderRoot = qorbench::workDir("qor-bench-e2e-") / "alice";
    receiverRoot = qorbench::workDir("qor-bench-e2e-") / "bob";
    library.receiverJid = "bob@" + server_.domain();
    bare.tag = "B";
    bare.sender = bareClient("carol");
    bare.receiver = bareClient("dave");
    bare.receiverJid = "dave@" + server_.domain();
    for (Pair* pair : {&library, &bare}) {
      for (LineHost* h : {pair->sender.get(), pair->receiver.get()})
        if (!h->waitUntil([h] { return h->connected(); }, kTimeout))
          throw std::runtime_error("a host did not connect: " + h->failure().value_or("no line") + "\n" +
                                   server_.logTail());
      if (!pair->burst(kWarmUp) || !pair->settle()) throw std::runtime_error("the warm-up texts did not arrive");
      pair->receiver->forgetReceived();
    }
  }

  Pair library, bare;
  std::filesystem::path senderRoot, receiverRoot;  // the library hosts' device folders

  qortest::DevServer& server() { return server_; }

 private:
  std::unique_ptr<LineHost> host(const std::string& user) {
    const auto root = qorbench::workDir("qor-bench-e2e-") / user;
    std::filesystem::create_directories(root);
    auto h = std::make_unique<LineHost>(
        std::vector<std::string>{QOR_BENCH_CHAT_HOST, "--device-root", root.string(), "--rest-url",
                                 "https://" + server_.domain() + "/", "--login-key", kKeyMaterial, "--iv", kIV,
                                 "--ca-file", server_.caFile().string(), "--network", "wifi"},
        (root.parent_path() / (user + ".log")).string());
    h->write("login " + user + " " + kPassword + " " + server_.domain() + " " + std::to_string(server_.port()) + "\n");
    return h;
  }

  std::unique_ptr<LineHost> bareClient(const std::string& user) {
    const auto log = qorbench::workDir("qor-bench-e2e-") / (user + ".log");
    return std::make_unique<LineHost>(
        std::vector<std::string>{QOR_BENCH_BARE_XMPP, std::to_string(server_.port()), server_.domain(), user,
                                 kPassword, server_.caFile().string(), kKeyMaterial, kIV},
        log.string());
  }

};

Environment& environment() {
  static Environment env;
  return env;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// One text sent once the pair settled, until the receiver printed it: its time in seconds; none
// when the pair did not settle or the text did not arrive.
std::optional<double> loneText(Pair& pair) {
  if (!pair.settle()) return std::nullopt;
  const std::string text = pair.nextText();
  const auto sentAt = Clock::now();
  if (!pair.sender->write(pair.command(text)) ||
      !pair.receiver->waitUntil([&] { return pair.receiver->hasReceived(text); }, kTimeout))
    return std::nullopt;
  return std::chrono::duration<double>(*pair.receiver->takeReceived(text) - sentAt).count();
}

void textLatency(benchmark::State& state, Pair& pair) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto seconds = loneText(pair);
    if (!seconds) return state.SkipWithError("the sender did not settle or the text did not arrive");
    state.SetIterationTime(*seconds);
    ms.push_back(*seconds * 1e3);
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}

// The CPU time (user and system) a process has used so far, in microseconds; -1 when unreadable.
double processCpuUs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // After the command's ")": state is field 3; utime and stime are fields 14 and 15.
  for (int n = 3; n < 14 && fields >> field; ++n) {
  }
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// What every thread a process has now has run (/proc/PID/task/*/schedstat): its on-CPU time in
// microseconds, to the nanosecond, and how many times a thread was put on a CPU. A thread that
// ended is not counted: for processes whose threads last through a measurement (the bare client
// has one; the example host's queues and stream threads last, and over 1,000 texts its sum reads
// within 1 % of /proc/PID/stat's).
struct ThreadsRun {
  double cpuUs = -1;
  double runs = 0;
};

ThreadsRun threadsRun(int pid) {
  std::error_code ec;
  ThreadsRun total;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0, waitedNs = 0, slices = 0;
    if (!(in >> ns >> waitedNs >> slices)) continue;
    total.cpuUs = std::max(total.cpuUs, 0.0) + static_cast<double>(ns) / 1e3;
    total.runs += static_cast<double>(slices);
  }
  return total;
}

// The on-CPU time of a process's threads (threadsRun); -1 when unreadable.
double threadsCpuUs(int pid) { return threadsRun(pid).cpuUs; }

void burst(benchmark::State& state, Pair& pair) {
  double seconds = 0, serverUs = 0;
  std::size_t texts = 0;
  const int prosody = environment().server().prosodyPid();
  for (auto _ : state) {
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    const double serverBefore = processCpuUs(prosody);
    const auto start = Clock::now();
    if (!pair.burst(kBurst)) return state.SkipWithError("the burst did not arrive");
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // The server's part of the burst includes what the texts still cost it after the last one
    // arrived (the library's receipts and acknowledgements).
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    const double serverAfter = processCpuUs(prosody);
    if (serverBefore < 0 || serverAfter < 0) return state.SkipWithError("the server's CPU time is unreadable");
    state.SetIterationTime(took);
    seconds += took;
    serverUs += serverAfter - serverBefore;
    texts += kBurst;
    pair.receiver->forgetReceived();
  }
  state.counters["messages_per_s"] = seconds > 0 ? static_cast<double>(texts) / seconds : 0;
  state.counters["server_cpu_us_per_text"] = texts > 0 ? serverUs / static_cast<double>(texts) : 0;
}

// What a stanza of the wire log is: "message/text", "message/acknowledge:delivered",
// "message/delivered", "r", "a", "iq/result", ...
std::string stanzaKind(const std::string& xml) {
  const auto nameEnd = xml.find_first_of(" />", 1);
  const std::string name = xml.substr(1, nameEnd == std::string::npos ? std::string::npos : nameEnd - 1);
  const auto attribute = [&](const std::string& key, std::size_t from) {
    for (const char quote : {'\'', '"'}) {
      const auto at = xml.find(" " + key + "=" + quote, from);
      const auto tagEnd = xml.find('>', from);
      if (at == std::string::npos || at > tagEnd) continue;
      const auto start = at + key.size() + 3;
      return xml.substr(start, xml.find(quote, start) - start);
    }
    return std::string();
  };
  if (name == "iq" || name == "presence") {
    const std::string type = attribute("type", 0);
    return type.empty() ? name : name + "/" + type;
  }
  if (name != "message") return name;
  for (const char* event : {"acknowledge", "delivered", "seen", "received", "recall"}) {
    const auto at = xml.find(std::string("<") + event + " ");
    if (at == std::string::npos) continue;
    const std::string type = std::string(event) == "acknowledge" ? attribute("type", at) : "";
    return "message/" + std::string(event) + (type.empty() ? "" : ":" + type);
  }
  if (xml.find("<body") != std::string::npos) return "message/text";
  return "message/other";
}

void textStanzas(benchmark::State& state, Pair& pair) {
  qortest::DevServer& server = environment().server();
  std::map<std::string, double> kinds;
  double in = 0, out = 0;
  std::size_t texts = 0;
  for (auto _ : state) {
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    // What came before the first text (a late acknowledgement) is not the texts'.
    std::this_thread::sleep_for(500ms);
    const auto start = Clock::now();
    const long long since = server.setWireLog(true);
    for (std::size_t i = 0; i < kWireTexts; ++i) {
      const std::string text = pair.nextText();
      if (!pair.sender->write(pair.command(text)) ||
          !pair.receiver->waitUntil([&] { return pair.receiver->hasReceived(text); }, kTimeout) || !pair.settle())
        return state.SkipWithError("the text did not arrive");
      pair.receiver->takeReceived(text);
    }
    // The last text's stream acknowledgements, which may wait for a timer.
    std::this_thread::sleep_for(1s);
    server.setWireLog(false);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const std::string sender = &pair == &environment().library ? "alice" : "carol";
    for (const auto& w : server.wire(since)) {
      const std::string user = w.jid.substr(0, w.jid.find('@'));
      const std::string side = user == sender ? "sender" : "receiver";
      ++kinds[w.direction + " " + side + " " + stanzaKind(w.xml)];
      ++(w.direction == "in" ? in : out);
    }
    texts += kWireTexts;
  }
  if (texts == 0) return;
  const double n = static_cast<double>(texts);
  state.counters["stanzas_per_text"] = (in + out) / n;
  state.counters["in_per_text"] = in / n;
  state.counters["out_per_text"] = out / n;
  for (const auto& [kind, count] : kinds) state.counters[kind] = count / n;
}

void senderMemory(benchmark::State& state, Pair& pair) {
  double perText = 0, peakPerText = 0;
  for (auto _ : state) {
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    const auto start = Clock::now();
    const long before = pair.sender->anonKiB();
    long peak = before;
    for (std::size_t done = 0; done < kMemoryTexts; done += kMemoryBurst) {
      if (!pair.burst(kMemoryBurst)) return state.SkipWithError("the texts did not arrive");
      peak = std::max(peak, pair.sender->anonKiB());
      pair.receiver->forgetReceived();
    }
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    const long after = pair.sender->anonKiB();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    perText = static_cast<double>(after - before) * 1024 / kMemoryTexts;
    peakPerText = static_cast<double>(std::max(peak, after) - before) * 1024 / kMemoryTexts;
  }
  state.counters["anon_bytes_per_text"] = perText;
  state.counters["peak_anon_bytes_per_text"] = peakPerText;
}

void flushesPerText(benchmark::State& state, Pair& pair) {
  if (!std::filesystem::exists(qorbench::kStrace)) return state.SkipWithError("no strace");
  double sender = 0, receiver = 0;
  for (auto _ : state) {
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    const auto dir = qorbench::workDir("qor-bench-e2e-");
    qorbench::Tracer senderTrace(pair.sender->pid(), dir / (pair.tag + "-sender.strace"), "fdatasync,fsync");
    qorbench::Tracer receiverTrace(pair.receiver->pid(), dir / (pair.tag + "-receiver.strace"), "fdatasync,fsync");
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kTracedTexts; ++i) {
      const std::string text = pair.nextText();
      if (!pair.sender->write(pair.command(text)) ||
          !pair.receiver->waitUntil([&] { return pair.receiver->hasReceived(text); }, kTimeout))
        return state.SkipWithError("the text did not arrive");
      pair.receiver->takeReceived(text);
      if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const long s = senderTrace.stop(), r = receiverTrace.stop();
    if (s < 0 || r < 0) return state.SkipWithError("strace did not run");
    sender = static_cast<double>(s) / kTracedTexts;
    receiver = static_cast<double>(r) / kTracedTexts;
  }
  state.counters["sender_syncs_per_text"] = sender;
  state.counters["receiver_syncs_per_text"] = receiver;
}

void cpuPerText(benchmark::State& state, Pair& pair) {
  double sender = 0, receiver = 0;
  for (auto _ : state) {
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    const double senderBefore = threadsCpuUs(pair.sender->pid()), receiverBefore = threadsCpuUs(pair.receiver->pid());
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kCpuTexts; ++i)
      if (!loneText(pair)) return state.SkipWithError("the sender did not settle or the text did not arrive");
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    const double senderAfter = threadsCpuUs(pair.sender->pid()), receiverAfter = threadsCpuUs(pair.receiver->pid());
    if (std::min({senderBefore, receiverBefore, senderAfter, receiverAfter}) < 0)
      return state.SkipWithError("a host's CPU time is unreadable");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    sender = (senderAfter - senderBefore) / kCpuTexts;
    receiver = (receiverAfter - receiverBefore) / kCpuTexts;
  }
  state.counters["sender_cpu_us_per_text"] = sender;
  state.counters["receiver_cpu_us_per_text"] = receiver;
}

void idleCpu(benchmark::State& state, Pair& pair) {
  constexpr auto kQuiet = 5s;
  double sender = 0, receiver = 0;
  for (auto _ : state) {
    if (!pair.settle()) return state.SkipWithError("the sender did not settle");
    std::this_thread::sleep_for(1s);  // the last text's trailing work (acknowledgements, receipts)
    const double senderBefore = threadsCpuUs(pair.sender->pid()), receiverBefore = threadsCpuUs(pair.receiver->pid());
    std::this_thread::sleep_for(kQuiet);
    const double senderAfter = threadsCpuUs(pair.sender->pid()), receiverAfter = threadsCpuUs(pair.receiver->pid());
    if (std::min({senderBefore, receiverBefore, senderAfter, receiverAfter}) < 0)
      return state.SkipWithError("a host's CPU time is unreadable");
    state.SetIterationTime(std::chrono::duration<double>(kQuiet).count());
    const double quietUs = std::chrono::duration<double, std::micro>(kQuiet).count();
    sender = 100 * (senderAfter - senderBefore) / quietUs;
    receiver = 100 * (receiverAfter - receiverBefore) / quietUs;
  }
  state.counters["sender_idle_cpu_pct"] = sender;
  state.counters["receiver_idle_cpu_pct"] = receiver;
}

void memoryOverTexts(benchmark::State& state, Pair& pair) {
  long senderMark = 0, receiverMark = 0, senderEnd = 0, receiverEnd = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::size_t done = 0; done < kMemoryLongRun;) {
      if (!pair.burst(kMemoryBurst) || !pair.settle()) return state.SkipWithError("the texts did not arrive");
      pair.receiver->forgetReceived();
      done += kMemoryBurst;
      if (done == kMemoryMark) {
        senderMark = pair.sender->anonKiB();
        receiverMark = pair.receiver->anonKiB();
      }
    }
    senderEnd = pair.sender->anonKiB();
    receiverEnd = pair.receiver->anonKiB();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const auto mb = [](long kib) { return static_cast<double>(kib) / 1024; };
  state.counters["sender_anon_mb_at_2000"] = mb(senderMark);
  state.counters["sender_anon_mb_at_20000"] = mb(senderEnd);
  state.counters["sender_growth_mb"] = mb(senderEnd - senderMark);
  state.counters["receiver_anon_mb_at_2000"] = mb(receiverMark);
  state.counters["receiver_anon_mb_at_20000"] = mb(receiverEnd);
  state.counters["receiver_growth_mb"] = mb(receiverEnd - receiverMark);
}

// One flush as a host's store makes it on a text's path: a 4 KiB page written over a log that
// keeps its size (as a write-ahead log does once checkpointed), then fdatasync, in the host's own
// folder (its file system and disk).
class FlushProbe {
 public:
  explicit FlushProbe(const std::filesystem::path& folder) : path_(folder / "flush-probe") {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string log(kLogBytes, 'x');
    if (fd_ >= 0 && (::pwrite(fd_, log.data(), log.size(), 0) != static_cast<ssize_t>(log.size()) || ::fsync(fd_) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FlushProbe() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  FlushProbe(const FlushProbe&) = delete;
  FlushProbe& operator=(const FlushProbe&) = delete;

  // The fdatasync's time in ms; none on a failure.
  std::optional<double> flushMs() {
    if (fd_ < 0) return std::nullopt;
    const std::string page(kPage, 'y');
    if (::pwrite(fd_, page.data(), page.size(), offset_) != static_cast<ssize_t>(page.size())) return std::nullopt;
    offset_ = (offset_ + kPage) % kLogBytes;
    const auto start = Clock::now();
    if (::fdatasync(fd_) != 0) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

 private:
  static constexpr std::size_t kPage = 4096, kLogBytes = 1 << 20;
  std::filesystem::path path_;
  int fd_ = -1;
  off_t offset_ = 0;
};

void BM_DurableFloor(benchmark::State& state) {
  Environment& env = environment();
  FlushProbe senderFlush(env.senderRoot), receiverFlush(env.receiverRoot);
  std::vector<double> text, bare, senderMs, receiverMs;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Alternating, so that the four share the machine's load of the moment.
    for (std::size_t i = 0; i < kFloorTexts; ++i) {
      const auto library = loneText(env.library), bareText = loneText(env.bare);
      if (!library || !bareText) return state.SkipWithError("the sender did not settle or the text did not arrive");
      const auto s = senderFlush.flushMs(), r = receiverFlush.flushMs();
      if (!s || !r) return state.SkipWithError("the flush probe failed");
      text.push_back(*library * 1e3);
      bare.push_back(*bareText * 1e3);
      senderMs.push_back(*s);
      receiverMs.push_back(*r);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double floor = percentile(bare, 0.5) + percentile(senderMs, 0.5) + percentile(receiverMs, 0.5);
  state.counters["bare_p50_ms"] = percentile(bare, 0.5);
  state.counters["fdatasync_sender_ms"] = percentile(senderMs, 0.5);
  state.counters["fdatasync_receiver_ms"] = percentile(receiverMs, 0.5);
  state.counters["floor_ms"] = floor;
  state.counters["text_p50_ms"] = percentile(text, 0.5);
  state.counters["text_over_floor"] = floor > 0 ? percentile(text, 0.5) / floor : 0;
  // The same at the 99th percentile: of each bare text plus the two flushes measured right after
  // it (a sum of separate p99s would put the floor above what any one durable text cannot go
  // below).
  std::vector<double> durable;
  for (std::size_t i = 0; i < bare.size(); ++i) durable.push_back(bare[i] + senderMs[i] + receiverMs[i]);
  const double floor99 = percentile(durable, 0.99);
  state.counters["bare_p99_ms"] = percentile(bare, 0.99);
  state.counters["floor_p99_ms"] = floor99;
  state.counters["text_p99_ms"] = percentile(text, 0.99);
  state.counters["text_p99_over_floor"] = floor99 > 0 ? percentile(text, 0.99) / floor99 : 0;
}

double threadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

// The least a durable store does for a text: one message row committed to an SQLite write-ahead log
// that flushes at each commit (synchronous=FULL), on a connection kept open with its statement
// prepared, in a host's own folder.
class CommitProbe {
 public:
  explicit CommitProbe(const std::filesystem::path& folder) : path_(folder / "commit-probe.sqlite") {
    remove();
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE message(id TEXT PRIMARY KEY, chat TEXT, sender TEXT, body TEXT, time REAL,"
                     " status INTEGER);"
                     "CREATE INDEX message_chat_time ON message(chat, time);",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO message VALUES(?1, 'bob@localhost', 'alice@localhost', ?2, ?3, 1)", -1,
                           &insert_, nullptr) != SQLITE_OK)
      close();
  }
  ~CommitProbe() {
    close();
    remove();
  }
  CommitProbe(const CommitProbe&) = delete;
  CommitProbe& operator=(const CommitProbe&) = delete;

  // The commit's CPU time on this thread in µs; none on a failure.
  std::optional<double> commitCpuUs() {
    if (!insert_) return std::nullopt;
    const std::string id = "probe-" + std::to_string(++rows_);
    const std::string body = "a text of about the length of the benchmark's own, " + id;
    const double start = threadCpuUs();
    bool ok = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_bind_text(insert_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert_, 3, static_cast<double>(rows_));
    ok = ok && sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    ok = sqlite3_exec(db_, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    const double cpu = threadCpuUs() - start;
    if (!ok) return std::nullopt;
    return cpu;
  }

 private:
  void close() {
    if (insert_) sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  void remove() {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix, ec);
  }

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  long rows_ = 0;
};

void BM_CpuFloor(benchmark::State& state) {
  Environment& env = environment();
  CommitProbe senderCommit(env.senderRoot), receiverCommit(env.receiverRoot);
  // The library's sender and receiver, then the bare pair's.
  const int pids[4] = {env.library.sender->pid(), env.library.receiver->pid(), env.bare.sender->pid(),
                       env.bare.receiver->pid()};
  std::vector<double> senderCommitUs, receiverCommitUs;
  double cpu[4] = {}, runs[4] = {};
  for (auto _ : state) {
    if (!env.library.settle() || !env.bare.settle()) return state.SkipWithError("a sender did not settle");
    ThreadsRun before[4];
    for (int i = 0; i < 4; ++i) before[i] = threadsRun(pids[i]);
    const auto start = Clock::now();
    // Alternating, so that both pairs and the commits share the machine's load of the moment.
    for (std::size_t i = 0; i < kCpuTexts; ++i) {
      if (!loneText(env.library) || !loneText(env.bare))
        return state.SkipWithError("the sender did not settle or the text did not arrive");
      const auto s = senderCommit.commitCpuUs(), r = receiverCommit.commitCpuUs();
      if (!s || !r) return state.SkipWithError("the commit probe failed");
      senderCommitUs.push_back(*s);
      receiverCommitUs.push_back(*r);
    }
    if (!env.library.settle() || !env.bare.settle()) return state.SkipWithError("a sender did not settle");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    for (int i = 0; i < 4; ++i) {
      const ThreadsRun after = threadsRun(pids[i]);
      if (before[i].cpuUs < 0 || after.cpuUs < 0) return state.SkipWithError("a host's CPU time is unreadable");
      cpu[i] = (after.cpuUs - before[i].cpuUs) / kCpuTexts;
      runs[i] = (after.runs - before[i].runs) / kCpuTexts;
    }
  }
  const double commit[2] = {percentile(senderCommitUs, 0.5), percentile(receiverCommitUs, 0.5)};
  const char* side[2] = {"sender", "receiver"};
  for (int i = 0; i < 2; ++i) {
    const std::string s = side[i];
    const double floor = cpu[2 + i] + commit[i];
    state.counters[s + "_cpu_us_per_text"] = cpu[i];
    state.counters[s + "_runs_per_text"] = runs[i];
    state.counters["bare_" + s + "_cpu_us_per_text"] = cpu[2 + i];
    state.counters["bare_" + s + "_runs_per_text"] = runs[2 + i];
    state.counters["commit_cpu_us_" + s] = commit[i];
    state.counters["floor_" + s + "_cpu_us"] = floor;
    state.counters[s + "_cpu_over_floor"] = floor > 0 ? cpu[i] / floor : 0;
  }
}

void BM_TextLatency(benchmark::State& state) { textLatency(state, environment().library); }
void BM_TextLatency_Baseline_BareClients(benchmark::State& state) { textLatency(state, environment().bare); }
void BM_Burst(benchmark::State& state) { burst(state, environment().library); }
void BM_FlushesPerText(benchmark::State& state) { flushesPerText(state, environment().library); }
void BM_FlushesPerText_Baseline_BareClients(benchmark::State& state) { flushesPerText(state, environment().bare); }
void BM_Burst_Baseline_BareClients(benchmark::State& state) { burst(state, environment().bare); }
void BM_TextStanzas(benchmark::State& state) { textStanzas(state, environment().library); }
void BM_TextStanzas_Baseline_BareClients(benchmark::State& state) { textStanzas(state, environment().bare); }
void BM_SenderMemory(benchmark::State& state) { senderMemory(state, environment().library); }
void BM_SenderMemory_Baseline_BareClients(benchmark::State& state) { senderMemory(state, environment().bare); }
void BM_CpuPerText(benchmark::State& state) { cpuPerText(state, environment().library); }
void BM_CpuPerText_Baseline_BareClients(benchmark::State& state) { cpuPerText(state, environment().bare); }
void BM_IdleCpu(benchmark::State& state) { idleCpu(state, environment().library); }
void BM_IdleCpu_Baseline_BareClients(benchmark::State& state) { idleCpu(state, environment().bare); }
void BM_MemoryOverTexts(benchmark::State& state) { memoryOverTexts(state, environment().library); }
void BM_MemoryOverTexts_Baseline_BareClients(benchmark::State& state) { memoryOverTexts(state, environment().bare); }

}  // namespace

BENCHMARK(BM_TextLatency)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLatency_Baseline_BareClients)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushesPerText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushesPerText_Baseline_BareClients)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Burst)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Burst_Baseline_BareClients)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextStanzas)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextStanzas_Baseline_BareClients)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SenderMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SenderMemory_Baseline_BareClients)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuPerText)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuPerText_Baseline_BareClients)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu_Baseline_BareClients)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryOverTexts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryOverTexts_Baseline_BareClients)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DurableFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
