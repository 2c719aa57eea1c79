// A Node.js script of tests/support/net/ run as a child process on loopback, with the local back
// end's packages (devserver/node/node_modules) on NODE_PATH; a ".py" script runs under python3. start() returns once the script
// printed "ready"; stop() (and the destructor) end it. The script's output goes to a log file in
// the given folder.
//
//   qortest::NodeServer server(tmp.path(), "http_server.js", {"--port", std::to_string(port)});
//   server.start();
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qortest {

class NodeServer {
 public:
  NodeServer(std::filesystem::path folder, std::string script, std::vector<std::string> args);
  ~NodeServer();
  // Throws std::runtime_error when the script does not get ready within 15 seconds, PortTaken
  // when it ended because its port was in use.
  void start();
  void stop();
  // SIGSTOP / SIGCONT: the server keeps its connections open but says nothing.
  void pause();
  void resume();
  bool running() const { return process_ != nullptr; }
  std::string log() const;

 private:
  std::filesystem::path folder_;
  std::string script_;
  std::vector<std::string> args_;
  std::filesystem::path logFile_;
  std::unique_ptr<ChildProcess> process_;
};

// A port picked as free was bound by another process before the server could bind it.
struct PortTaken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Starts the server `make` returns, made on ports it picks with freeLoopbackPort(); while one of
// them was taken between the pick and the server's bind, makes and starts it again (new ports).
std::unique_ptr<NodeServer> startOnFreshPorts(const std::function<std::unique_ptr<NodeServer>()>& make);

// The folder of the test scripts (tests/support/net).
std::filesystem::path netScriptsDir();

}  // namespace qortest
