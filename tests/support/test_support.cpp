#include "support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/dispatch.h"

namespace qortest {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("QOR_TEST_TMP");
  fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string tmpl = (root / "qor-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

int freeLoopbackPort() {
  // The kernel may give back a port it handed out a moment ago, before the server it was meant
  // for bound it (two ports for one server, one after the other): a port is given out once.
  static std::mutex mutex;
  static std::set<int> given;
  std::lock_guard lock(mutex);
  for (int attempt = 1;; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const int port = ntohs(addr.sin_port);
    if (given.insert(port).second || attempt == 100) return port;
  }
}

LoopbackListener::LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool canConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::optional<fs::path> logFile,
                           std::optional<fs::path> workDir,
                           std::vector<std::pair<std::string, std::string>> env, bool holdStdin) {
  // Everything the child needs is made before the fork (see run() below): the environment with
  // the overrides, the argument list, the paths.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& kv : env) overridden = overridden || kv.first == name;
    if (!overridden) environment.push_back(entry);
  }
  for (const auto& [k, v] : env) environment.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string logPath = logFile ? logFile->string() : std::string();
  const std::string workPath = workDir ? workDir->string() : std::string();
  int input[2] = {-1, -1};
  if (holdStdin && ::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (logFile) {
      int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
    }
    int devnull = holdStdin ? input[0] : ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (workDir && ::chdir(workPath.c_str()) != 0) _exit(126);
    ::execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::setpgid(pid_, pid_);
  if (holdStdin) {
    ::close(input[0]);
    stdinFd_ = input[1];
  }
}

bool ChildProcess::running() {
  if (status_) return false;
  int st = 0;
  int r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    return false;
  }
  return true;
}

bool ChildProcess::write(std::string_view text) {
  if (stdinFd_ < 0) return false;
  // A child that has gone must fail the write, not end the test process.
  static const bool ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
  while (!text.empty()) {
    const auto n = ::write(stdinFd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  if (stdinFd_ >= 0) {
    ::close(stdinFd_);
    stdinFd_ = -1;
  }
  if (!running()) return status_.value_or(-1);
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return *status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  status_ = st;
  return st;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) stop(std::chrono::milliseconds(2000));
}

std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  // Spawned, not forked: a fork copies the page tables of this process (hundreds of MB in the
  // call benchmarks, with the library's threads running) and makes every page it writes next
  // copy-on-write, which stalled whatever the other threads were doing at that moment.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (spawned != 0) {
    ::close(pipefd[0]);
    return {127, std::string(args[0]) + ": " + std::strerror(spawned)};
  }
  std::string out;
  std::array<char, 4096> buf{};
  ssize_t n;
  while ((n = ::read(pipefd[0], buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<size_t>(n));
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

int timeoutScale() {
  static const int scale = [] {
    const char* text = std::getenv("QOR_TEST_TIMEOUT_SCALE");
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : 4;
  }();
  return scale;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  using quorvane::platform::MainLoop;
  using quorvane::platform::MainLoopMode;
  // Timeouts only bound a failure: a condition that holds returns at once. A loaded machine (a
  // parallel build, sanitizers) can be many times slower than a quiet one, so the bound is
  // stretched by QOR_TEST_TIMEOUT_SCALE (default 4).
  auto deadline = std::chrono::steady_clock::now() + timeout * timeoutScale();
  while (std::chrono::steady_clock::now() < deadline) {
    if (MainLoop::mode() == MainLoopMode::HostPumped) MainLoop::runPending();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (MainLoop::mode() == MainLoopMode::HostPumped) MainLoop::runPending();
  return condition();
}

}  // namespace qortest

// LeakSanitizer: GLib and GStreamer keep process-lifetime allocations (type registry, thread
// pools, the plugin registry) that are unreachable by design once the call engine has run, and
// GStreamer's DTLS elements free their OpenSSL state on their own threads, which may still be at
// it when the process ends; none of them are leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgstreamer-1.0.so\nleak:libgstdtls.so\nleak:libgstdtls\n";
}
