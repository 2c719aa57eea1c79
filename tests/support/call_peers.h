// Library instances calling each other: each call peer (tests/support/calls/call_peer.cpp) is one
// library in its own process, registered on the local back end as one user, driven by commands on
// its standard input and reporting every host-facing call event as a JSON line. Everything runs
// in the test process's private network (private_network.h) with the back end's media double and
// coturn, so media flows between the peers through the media server.
//
//   class MyCalls : public qortest::CallPeerTest {};
//   TEST_F(MyCalls, Something) {
//     auto& alice = startPeer("alice");            // registered and connected when it returns
//     auto& bob = startPeer("bob");
//     alice.send("call " + bob.jid() + " audio");
//     auto ringing = bob.waitFor({{"event", "incoming"}});   // the first matching event, 60 s
//   }
//
// - A peer's output (its JSON events and whatever the library writes to stderr) goes to its own
//   log file in the test's folder; a failed wait names the pattern and shows the log's end, and a
//   failed test keeps the logs (TearDown says where).
// - Events are read from the log each time: waitFor(pattern, since) looks at the events from index
//   `since` on (mark() is the count so far), so a test can wait for what follows an action.
// - A pattern matches an event when each of its keys has an equal value in the event.
// - Each test gets users of its own (the user name and the test's number), on one back end per
//   executable. A peer is told to quit and stopped when the test ends, whatever happens.
// - startOtherDevice(peer, name) starts one more device of a peer's user: its own device root and
//   log, registered and signed in as the same user.
// The executable's main() enters the private network first (two_libraries/main.cpp); without it
// (not root) the tests skip.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/devserver.h"
#include "support/private_network.h"
#include "support/test_support.h"

namespace qortest {

// Polls `condition` every 25 ms until it holds or the timeout (stretched as every test wait is)
// passes: the conditions here read a peer's log or ask a server.
inline bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout * timeoutScale();
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

inline bool jsonMatches(const nlohmann::json& event, const nlohmann::json& pattern) {
  if (!event.is_object()) return false;
  for (const auto& [key, value] : pattern.items()) {
    if (!event.contains(key) || event[key] != value) return false;
  }
  return true;
}

class CallPeer {
 public:
  static constexpr std::chrono::seconds kWait{60};

  // The peer's device root is `dir`/<label>: `user`, or `user`-`device` for another device of the
  // same user (empty `device`: the user's first device). `extra` options go to the peer
  // ("--signed-in", "1"); `logName` names its log (the label when empty).
  CallPeer(DevServer& server, const std::string& user, const std::filesystem::path& dir,
           const std::string& device = "", const std::vector<std::string>& extra = {},
           const std::string& logName = "")
      : user_(user),
        jid_(user + "@" + server.domain()),
        deviceRoot_(dir / deviceLabel(user, device)),
        log_(dir / ((logName.empty() ? deviceLabel(user, device) : logName) + ".log")),
        process_(arguments(server, user, deviceRoot_, extra), log_, std::nullopt, {}, true) {}
  ~CallPeer() {
    process_.write("quit\n");
    process_.stop(std::chrono::seconds(10));
  }
  CallPeer(const CallPeer&) = delete;
  CallPeer& operator=(const CallPeer&) = delete;

  const std::string& user() const { return user_; }
  const std::string& jid() const { return jid_; }
  const std::filesystem::path& deviceRoot() const { return deviceRoot_; }
  const std::filesystem::path& logFile() const { return log_; }

  // The peer's process killed at once (SIGKILL), as a crash or the system would: it says nothing
  // to anyone. The object stays until the test forgets it (stopPeer).
  void kill() { ::kill(process_.pid(), SIGKILL); }

  void send(const std::string& command) { EXPECT_TRUE(process_.write(command + "\n")) << jid_ << ": " << command; }

  // Every JSON event written so far, in order.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.front() != '{') continue;
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("event")) out.push_back(std::move(j));
    }
    return out;
  }
  std::size_t mark() const { return events().size(); }

  // The first event from index `since` on that matches, waiting up to `timeout`; none (and a
  // failure naming the pattern with the log's end) when none comes.
  std::optional<nlohmann::json> waitFor(const nlohmann::json& pattern, std::size_t since = 0,
                                        std::chrono::milliseconds timeout = kWait) {
    std::optional<nlohmann::json> found;
    pollUntil(
        [&] {
          const auto all = events();
          for (std::size_t i = since; i < all.size(); ++i) {
            if (jsonMatches(all[i], pattern)) {
              found = all[i];
              return true;
            }
          }
          return false;
        },
        timeout);
    if (!found) ADD_FAILURE() << jid_ << " never reported " << pattern.dump() << "\n" << logTail();
    return found;
  }
  // Events matching the pattern from index `since` on.
  std::vector<nlohmann::json> matching(const nlohmann::json& pattern, std::size_t since = 0) const {
    std::vector<nlohmann::json> out;
    const auto all = events();
    for (std::size_t i = since; i < all.size(); ++i) {
      if (jsonMatches(all[i], pattern)) out.push_back(all[i]);
    }
    return out;
  }
  // Sends a query command ("stats", "row ROOM", "counts") and returns its answer event.
  nlohmann::json ask(const std::string& command, const std::string& answerEvent) {
    const auto since = mark();
    send(command);
    return waitFor({{"event", answerEvent}}, since).value_or(nlohmann::json::object());
  }

  std::string logTail(std::size_t lines = 80) const {
    std::ifstream in(log_);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return "--- " + log_.filename().string() + " ---\n" + out;
  }

 private:
  static std::string deviceLabel(const std::string& user, const std::string& device) {
    return device.empty() ? user : user + "-" + device;
  }

  static std::vector<std::string> arguments(DevServer& server, const std::string& user,
                                            const std::filesystem::path& deviceRoot,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        QOR_CALL_PEER, "--device-root", deviceRoot.string(), "--user", user, "--rest-url", server.restBaseUrl(),
        "--ca-file", server.caFile().string(), "--login-key", server.loginKeyMaterial(), "--iv", server.messageIV(),
        "--profile-iv", server.profileIV(), "--socket-url", server.socketUrl(), "--media-url", server.mediaUrl(),
        "--turn-url", server.iceServer().domain, "--turn-user", server.iceServer().username, "--turn-password",
        server.iceServer().password};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  std::string user_;
  std::string jid_;
  std::filesystem::path deviceRoot_;
  std::filesystem::path log_;
  ChildProcess process_;
};

class CallPeerTest : public ::testing::Test {
 protected:
  static DevServer& server() {
    static DevServer s({.media = true, .turnAddress = kPrivateNetworkTurnAddress});
    return s;
  }

  void SetUp() override {
    if (!inPrivateNetwork()) GTEST_SKIP() << kPrivateNetworkSkip;
    server().start();
  }
  void TearDown() override {
    // Peers first (they quit while the back end still answers), then the folder with their logs;
    // a failed test keeps the logs (QOR_TEST_TMP or /tmp, call-peer-logs/<suite>.<test>/) and
    // shows the back end's.
    peers_.clear();
    if (!HasFailure()) return;
    keepLogs(dir_.path(), "call peer");
    // A server of the back end that ended mid-test (the script stops the others with it) says so
    // here, and why.
    std::fprintf(stderr, "---- the back end's logs (last lines)\n%s", server().logTail(30).c_str());
  }

  // Copies the .log files of `dir` to QOR_TEST_TMP or /tmp, call-peer-logs/<suite>.<test>/, and
  // says so (`what` names whose logs they are).
  static void keepLogs(const std::filesystem::path& dir, const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* tmp = std::getenv("QOR_TEST_TMP");
    const auto kept = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "call-peer-logs" /
                      (std::string(info->test_suite_name()) + "." + info->name());
    std::error_code ec;
    std::filesystem::create_directories(kept, ec);
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".log") std::filesystem::copy_file(entry.path(), kept / entry.path().filename(),
                                                                         std::filesystem::copy_options::overwrite_existing, ec);
    }
    std::fprintf(stderr, "%s logs kept in %s\n", what.c_str(), kept.c_str());
  }

  // A peer for `name` (made unique for this test), registered, signed in and with its call
  // servers connected. `extra` options go to the peer.
  CallPeer& startPeer(const std::string& name, const std::vector<std::string>& extra = {}) {
    static std::atomic<int> serial{0};
    // User ids are letters and digits.
    const std::string user = name + std::to_string(::getpid()) + "x" + std::to_string(++serial);
    return launched(std::make_unique<CallPeer>(server(), user, dir_.path(), "", extra));
  }
  // Another device of `peer`'s user: a second library instance with its own device root,
  // registered as the same user (a device of its own), signed in and with its call servers
  // connected.
  CallPeer& startOtherDevice(const CallPeer& peer, const std::string& device) {
    return launched(std::make_unique<CallPeer>(server(), peer.user(), dir_.path(), device));
  }

  // ---- a user's app stopped and started again on its device root ----
  // Quits the peer (its app stops) and forgets it; its device root stays.
  void stopPeer(CallPeer& peer) {
    std::erase_if(peers_, [&](const auto& p) { return p.get() == &peer; });
  }
  // The app of `user`, signed in earlier on its device root, started again (no registration):
  // its call side configured and its chat connected when it returns. Its log is `logName`.log.
  CallPeer& restartPeer(const std::string& user, const std::string& logName) {
    return launched(std::make_unique<CallPeer>(server(), user, dir_.path(),
                                               "", std::vector<std::string>{"--signed-in", "1"}, logName));
  }

  // Keeps the started peer and waits until it is registered and connected.
  CallPeer& launched(std::unique_ptr<CallPeer> started) {
    peers_.push_back(std::move(started));
    auto& peer = *peers_.back();
    // Registration ends with "registered" or a failure; the XMPP sign-in follows it.
    pollUntil(
        [&] {
          return !peer.matching({{"event", "registered"}}).empty() || !peer.matching({{"event", "registerFailed"}}).empty() ||
                 !peer.matching({{"event", "callSetupFailed"}}).empty();
        },
        CallPeer::kWait);
    EXPECT_FALSE(peer.matching({{"event", "registered"}}).empty()) << peer.logTail();
    EXPECT_TRUE(peer.waitFor({{"event", "connected"}}));
    return peer;
  }

  // The RTP packets of one media ("audio", "video") the double counted on every handle with this
  // display and kind in the session, summed. A feed may be subscribed more than once in a session
  // (a feed listed again is subscribed again, and the client keeps the newer connection only), and
  // the older handle's count stands still from then on: the first matching handle alone can stand
  // still while media flows.
  static long mediaPackets(std::int64_t session, const std::string& display, const std::string& kind,
                           const std::string& media) {
    const auto all = nlohmann::json::parse(server().control("GET", "/control/media/stats").body, nullptr, false);
    if (!all.is_object()) return 0;
    long sum = 0;
    for (const auto& h : all.value("handles", nlohmann::json::array())) {
      if (h.value("session", std::int64_t{0}) == session && h.value("display", "") == display &&
          h.value("kind", "") == kind)
        sum += h.value("rtpPackets", nlohmann::json::object()).value(media, 0L);
    }
    return sum;
  }

  // ---- common call steps ----
  // Audio from a sine at half volume arrives well above this; silence (or nothing) is -127 dB.
  static constexpr double kAudibleDb = -40;
  // The media `peer` receives from `from`, as its stats report it.
  static nlohmann::json receivedFrom(CallPeer& peer, const std::string& from) {
    const nlohmann::json stats = peer.ask("stats", "stats");
    return stats.value("users", nlohmann::json::object()).value(from, nlohmann::json::object());
  }
  // Waits until `peer` hears `from` above silence.
  static bool hears(CallPeer& peer, const std::string& from) {
    return pollUntil([&] { return receivedFrom(peer, from).value("audioLevelDb", -127.0) > kAudibleDb; },
                     CallPeer::kWait);
  }
  // alice calls bob (audio or video) and bob answers: both connected. Returns the room ("" when a
  // step failed; the failed wait says which).
  static std::string connectedCall(CallPeer& alice, CallPeer& bob, const std::string& kind) {
    alice.send("call " + bob.jid() + " " + kind);
    const auto payload = alice.waitFor({{"event", "payload"}, {"callStatus", "CALLING"}});
    if (!payload) return "";
    if (!bob.waitFor({{"event", "incoming"}})) return "";
    bob.send("answer");
    if (!alice.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", bob.jid()}})) return "";
    if (!bob.waitFor({{"event", "status"}, {"status", "CONNECTED"}, {"user", alice.jid()}})) return "";
    return payload->value("room", "");
  }

  // The logs of every peer, for a failure message.
  std::string peerLogs() const {
    std::string out;
    for (const auto& p : peers_) out += p->logTail(40);
    return out;
  }

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<CallPeer>> peers_;
};

}  // namespace qortest
