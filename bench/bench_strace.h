// A strace attached to a running process for the benchmarks that count system calls rather
// than time them: every thread of the process, the calls named counted (`strace -f -c -e
// trace=...`), and the counts read once it is detached.
//
//   qorbench::Tracer trace(pid, dir / "sender.strace", "fdatasync,fsync");
//   ... the work ...
//   long calls = trace.stop();   // -1 when strace did not run
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qorbench {

inline constexpr char kStrace[] = "/usr/bin/strace";

// SIGINT makes strace detach and write its summary.
class Tracer {
 public:
  Tracer(pid_t target, std::filesystem::path out, const std::string& calls) : out_(std::move(out)) {
    std::istringstream names(calls);
    for (std::string name; std::getline(names, name, ',');) names_.insert(name);
    const std::vector<std::string> argv = {kStrace, "-f", "-c", "-e", "trace=" + calls,
                                           "-o", out_.string(), "-p", std::to_string(target)};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kStrace, &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // strace writes the summary file only at the end; it is attached once every thread of the
    // target shows it as its tracer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !traced(target) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Detaches and answers the calls counted (-1 when strace did not run).
  long stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::ifstream in(out_);
    long calls = 0;
    std::string line;
    // "% time     seconds  usecs/call     calls    errors syscall" rows; the syscall name last.
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string w; fields >> w;) words.push_back(w);
      if (words.size() < 5) continue;
      if (!names_.count(words.back())) continue;
      calls += std::stol(words[3]);
    }
    return calls;
  }
  ~Tracer() { stop(); }

 private:
  // Every thread of the target shows a tracer.
  static bool traced(pid_t target) {
    std::error_code ec;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(target) + "/task", ec)) {
      std::ifstream status(task.path() / "status");
      bool tracedTask = false;
      for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0) tracedTask = std::stol(line.substr(10)) != 0;
      if (!tracedTask) return false;
      any = true;
    }
    return any;
  }

  std::filesystem::path out_;
  std::set<std::string> names_;
  pid_t pid_ = -1;
};

}  // namespace qorbench
