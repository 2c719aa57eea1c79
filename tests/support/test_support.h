// Helpers shared by the tests: temporary folders, free loopback ports, child processes and
// waiting on the main queue.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qortest {

// A fresh folder removed (with its contents) at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago, never the same twice in a process.
// Another process may still bind it first: see startOnFreshPorts() (support/node_server.h).
int freeLoopbackPort();

// A socket listening on 127.0.0.1, on a port of the kernel's choice, that never accepts: the kernel
// completes connections and nobody answers. Closed with the object.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A child process in its own process group, killed (the whole group) when the object goes.
class ChildProcess {
 public:
  // argv[0] is looked up on PATH. stdout and stderr go to `logFile` when given. Standard input is
  // /dev/null, or with `holdStdin` a pipe this object keeps open until stop() (a child that runs
  // until the end of its input then ends with the test process, however that ends).
  ChildProcess(std::vector<std::string> argv, std::optional<std::filesystem::path> logFile = {},
               std::optional<std::filesystem::path> workDir = {},
               std::vector<std::pair<std::string, std::string>> env = {}, bool holdStdin = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  int pid() const { return pid_; }
  bool running();
  // With `holdStdin`: writes the text to the child's standard input; false when it cannot (no
  // pipe, or the child has gone: the write fails instead of raising SIGPIPE).
  bool write(std::string_view text);
  // SIGTERM, then SIGKILL after the grace period; returns the exit status.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  int pid_ = -1;
  int stdinFd_ = -1;
  std::optional<int> status_;
};

// Runs a command (no shell) and returns (exit status, combined output).
std::pair<int, std::string> run(const std::vector<std::string>& argv);

// Polls `condition` (pumping the main queue when it is host-pumped) until it holds or the
// timeout passes.
// The factor every test wait is stretched by on this machine (QOR_TEST_TIMEOUT_SCALE, default 4).
int timeoutScale();

bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Lower-case hex digits of the bytes.
std::string hex(std::string_view bytes);

// True when a TCP connection to 127.0.0.1:port succeeds.
bool canConnect(int port);

// The whole file as bytes ("" when it cannot be read).
inline std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qortest
