// Running a command as a child process and timing it, for benchmarks that compare an operation
// of ours in a fresh process (start-up included) with a command-line tool doing the same work.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace qorbench {

// A folder of this benchmark run, made on first use and removed when the process that made it
// exits. Child processes started by runChild inherit it (through QOR_BENCH_WORKDIR), so an
// operation timed in a child writes where the parent cleans up.
inline std::filesystem::path workDir(const std::string& prefix) {
  static std::filesystem::path dir = [&] {
    if (const char* inherited = std::getenv("QOR_BENCH_WORKDIR"); inherited && *inherited)
      return std::filesystem::path(inherited);
    auto d = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    ::setenv("QOR_BENCH_WORKDIR", d.c_str(), 1);
    static const std::string made = d.string();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return d;
  }();
  return dir;
}

// Runs the command (output discarded); answers (seconds of wall time, peak resident megabytes),
// or (-1, -1) when it could not start or did not exit with 0.
inline std::pair<double, double> runChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, -1};
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
  return {seconds, usage.ru_maxrss / 1024.0};
}

// One iteration = one run of the command (manual time); counter peak_rss_MB = the highest peak.
// `before` runs ahead of each run, outside the measured time.
inline void timedChild(benchmark::State& state, const std::vector<std::string>& argv,
                       const std::function<void()>& before = {}) {
  double peak = 0;
  for (auto _ : state) {
    if (before) before();
    auto [seconds, mb] = runChild(argv);
    if (seconds < 0) {
      state.SkipWithError("the command failed");
      return;
    }
    state.SetIterationTime(seconds);
    peak = std::max(peak, mb);
  }
  state.counters["peak_rss_MB"] = peak;
}

// A file made once per process by `ffmpeg -f lavfi` (the arguments after the input options), kept
// in workDir under `name`.
inline const std::filesystem::path& madeOnce(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file.string());
  runChild(argv);
  return file;
}

// The 24-megapixel JPEG both image benchmarks use.
inline std::vector<std::string> photo24mpArgs() {
  return {"-f", "lavfi", "-i", "testsrc2=s=6000x4000", "-frames:v", "1", "-q:v", "3"};
}

}  // namespace qorbench
