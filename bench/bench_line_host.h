// A host program driven by lines, for the end-to-end messaging benchmark: the example host
// (examples/chat_host.cpp) or the bare XMPP client (bench/bare_xmpp_client), commands on its
// standard input, its "host: ..." event lines read on a thread of this process as they come.
//
//   qorbench::LineHost host({path, args...}, "alice.log");   // stderr goes to the log
//   host.write("login ...\n");
//   host.waitUntil([&] { return host.connected(); }, 30s);
//   host.write("send bob@localhost t1\n");   // on the receiving host:
//   receiver.takeReceived("t1");               // when the line "received ID from JID: t1" came
//
// Every wait is on a condition the reader thread signals; none sleeps.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_memory.h"

extern char** environ;

namespace qorbench {

class LineHost {
 public:
  using Clock = std::chrono::steady_clock;

  LineHost(const std::vector<std::string>& argv, const std::string& stderrLog) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderrLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] { read(); });
  }

  ~LineHost() {
    write("quit\n");
    ::close(stdin_);
    // The host disconnects and exits; a host that hangs is killed after 20 s.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      std::unique_lock lock(mutex_);
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        lock.unlock();
        ::waitpid(pid_, &status, 0);
        break;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return ended_; });
    }
    reader_.join();
    ::close(stdout_);
  }

  LineHost(const LineHost&) = delete;
  LineHost& operator=(const LineHost&) = delete;

  int pid() const { return pid_; }

  // False when the host's input is gone (it exited).
  bool write(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Waits for the condition (checked under this host's lock, at each line); false on timeout or
  // when the host's output ended first.
  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition() || ended_; }) && condition();
  }

  // Under waitUntil's condition or alone.
  bool connected() const { return connected_; }
  std::size_t receivedCount() const { return received_; }
  std::size_t deliveredCount() const { return delivered_; }
  std::optional<std::string> failure() const { return failure_; }

  // When the text arrived ("received ID from JID: TEXT"), forgotten once taken.
  std::optional<Clock::time_point> takeReceived(const std::string& text) {
    std::lock_guard lock(mutex_);
    const auto it = arrivals_.find(text);
    if (it == arrivals_.end()) return std::nullopt;
    const auto at = it->second;
    arrivals_.erase(it);
    return at;
  }
  bool hasReceived(const std::string& text) const { return arrivals_.count(text) != 0; }
  // Forgets the texts that arrived so far (a burst's, not waited for one by one).
  void forgetReceived() {
    std::lock_guard lock(mutex_);
    arrivals_.clear();
  }

  // The host's anonymous resident memory (RssAnon of /proc/PID/status), in KiB; 0 when unknown.
  long anonKiB() const { return statusKiB("RssAnon:", std::to_string(pid_)); }

 private:
  void read() {
    std::string pending;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) break;
      const auto now = Clock::now();
      pending.append(chunk, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
        take(std::string_view(pending).substr(start, end - start), now);
      pending.erase(0, start);
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // One event line (under the lock).
  void take(std::string_view line, Clock::time_point at) {
    static constexpr std::string_view kReceived = "host: received ", kStatus = "host: status ",
                                      kFailed = "host: failed: ", kDelivered = " delivered";
    if (line == "host: connected") {
      connected_ = true;
    } else if (line.substr(0, kReceived.size()) == kReceived) {
      const std::size_t colon = line.find(": ", kReceived.size());
      if (colon == std::string_view::npos) return;
      ++received_;
      arrivals_.emplace(std::string(line.substr(colon + 2)), at);
    } else if (line.substr(0, kStatus.size()) == kStatus && line.size() > kDelivered.size() &&
               line.substr(line.size() - kDelivered.size()) == kDelivered) {
      ++delivered_;
    } else if (line.substr(0, kFailed.size()) == kFailed) {
      failure_ = std::string(line.substr(kFailed.size()));
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false, connected_ = false;
  std::size_t received_ = 0, delivered_ = 0;
  std::optional<std::string> failure_;
  std::map<std::string, Clock::time_point, std::less<>> arrivals_;
};

}  // namespace qorbench
