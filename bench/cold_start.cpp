// Cold start: from the moment a host process is started to the end of ChatSDK's
// buildAndInitialize() with the chat database open (bench/cold_start_host/host.cpp, which reports
// the steady clock at that moment). Measured for the host linked with the library as a host links
// it (quorvane::quorvane and everything its package links) against the same program linked with
// only the shared libraries it uses (--as-needed), in the same run; and, for reference, the host
// with libvips and FFmpeg linked too, as every host linked them before they moved into the media
// codec's shared object. The device root is made by one
// run before timing, so every timed run is a returning host opening its existing files. The floor:
// a program that links only SQLite and opens the chat database the library's host made
// (bench/cold_start_host/sqlite_host.cpp).
// Counter loaded_objects: the shared objects in the process at that moment.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

fs::path workDir() { return qorbench::workDir("qor-bench-cold-"); }

fs::path hostProgram(const char* name) { return fs::canonical("/proc/self/exe").parent_path() / name; }

struct Started {
  double seconds = -1;  // process start to the end of the start-up
  int objects = 0;
};

// Starts the host and reads its line; the clock starts just before the process is made.
Started startHost(const fs::path& program, const fs::path& root) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string programText = program.string(), rootText = root.string();
  char* args[] = {programText.data(), rootText.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  std::string line;
  char buffer[128];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) line.append(buffer, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long long ready = 0;
  int objects = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(line.c_str(), "%lld %d", &ready, &objects) != 2)
    return {};
  const long long began =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  return {double(ready - began) / 1e9, objects};
}

// `rootOf`: the host whose device root the program uses (its own by default); that host has made
// it when the program needs files it does not make.
void coldStart(benchmark::State& state, const char* name, const char* rootOf = nullptr) {
  const fs::path program = hostProgram(name);
  const fs::path root = workDir() / (rootOf ? rootOf : name);
  if (rootOf && startHost(hostProgram(rootOf), root).seconds < 0) return state.SkipWithError("the host did not start");
  if (startHost(program, root).seconds < 0) return state.SkipWithError("the host did not start");
  int objects = 0;
  for (auto _ : state) {
    Started s = startHost(program, root);
    if (s.seconds < 0) return state.SkipWithError("the host failed");
    state.SetIterationTime(s.seconds);
    objects = s.objects;
  }
  state.counters["loaded_objects"] = objects;
}

void BM_ColdStart_FullLibrary(benchmark::State& state) { coldStart(state, "cold_start_host_full"); }
void BM_Baseline_ColdStart_NeededOnly(benchmark::State& state) { coldStart(state, "cold_start_host_needed"); }
void BM_Reference_ColdStart_MediaStackLinked(benchmark::State& state) {
  coldStart(state, "cold_start_host_mediastack");
}
void BM_Floor_ColdStart_SqliteOnly(benchmark::State& state) {
  coldStart(state, "cold_start_host_sqlite", "cold_start_host_full");
}

BENCHMARK(BM_ColdStart_FullLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Baseline_ColdStart_NeededOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Reference_ColdStart_MediaStackLinked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Floor_ColdStart_SqliteOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
