/*
 * Runs a test script as a child process and treats its log file as the only channel back: start()
 * polls that file for the ready line and, on failure, searches it for the reason. process_ is set
 * only between a successful start() and stop(), which is what running() reports. Signals go to the
 * child's process group, so processes the script spawned in that group are reached too.
 */
#include "support/node_server.h"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace qortest {

std::filesystem::path netScriptsDir() { return std::filesystem::path(QOR_SOURCE_DIR) / "tests/support/net"; }

NodeServer::NodeServer(std::filesystem::path folder, std::string script, std::vector<std::string> args)
    : folder_(std::move(folder)), script_(std::move(script)), args_(std::move(args)) {}

NodeServer::~NodeServer() { stop(); }

// Still works after stop(), since logFile_ is kept. Before the first start() the path is empty,
// the open fails and the result is an empty string.
std::string NodeServer::log() const {
  std::ifstream in(logFile_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void NodeServer::start() {
  stop();
  // One log per start, never shared with another server of the same script in this folder.
  static std::atomic<int> starts{0};
  // The counter is shared by the whole process, so a restart also gets a new file and cannot
  // mistake an earlier run's "ready" for its own.
  logFile_ = folder_ / (script_ + "." + std::to_string(++starts) + ".log");
  const bool python = script_.ends_with(".py");
  std::vector<std::string> argv{python ? "python3" : "node", (netScriptsDir() / script_).string()};
  argv.insert(argv.end(), args_.begin(), args_.end());
  const std::string modules = std::string(QOR_SOURCE_DIR) + "/devserver/node/node_modules";
  process_ = std::make_unique<ChildProcess>(argv, logFile_, std::nullopt,
                                            std::vector<std::pair<std::string, std::string>>{{"NODE_PATH", modules}});
  // "ready" alone on a line: an error's text such as "address already in use" must not count.
  const auto saidReady = [&] {
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (line == "ready") return true;
    }
    return false;
  };
  // Also ends when the child exits, so a script that fails at once does not cost the full 15
  // seconds.
  const bool ready = waitUntil([&] { return saidReady() || !process_->running(); }, std::chrono::seconds(15));
  // The wait succeeds on an exit too, hence the second look at the process.
  if (!ready || !process_->running()) {
    std::string out = log();
    process_.reset();
    // The first text is Node's error code, the second the wording Python prints.
    if (out.find("EADDRINUSE") != std::string::npos || out.find("Address already in use") != std::string::npos)
      throw PortTaken(script_ + " found its port taken: " + out);
    throw std::runtime_error(script_ + " did not start: " + out);
  }
}

std::unique_ptr<NodeServer> startOnFreshPorts(const std::function<std::unique_ptr<NodeServer>()>& make) {
  for (int attempt = 1;; ++attempt) {
    auto server = make();
    try {
      server->start();
      return server;
    } catch (const PortTaken&) {
      // Four taken ports are retried with a newly made server; the fifth is passed to the caller.
      // Other errors leave the loop at once.
      if (attempt == 5) throw;
    }
  }
}

void NodeServer::stop() {
  if (!process_) return;
  ::kill(-process_->pid(), SIGCONT);
  // The group is continued first because a process held by pause() would not act on a termination
  // request until it runs again.
  process_->stop(std::chrono::milliseconds(2000));
  process_.reset();
}

void NodeServer::pause() {
  if (process_) ::kill(-process_->pid(), SIGSTOP);
}

void NodeServer::resume() {
  if (process_) ::kill(-process_->pid(), SIGCONT);
}

}  // namespace qortest
