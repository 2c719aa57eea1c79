// A Node.js script of tests/support/net/ run as a child process on loopback, with the local back
// end's packages (devserver/node/node_modules) on NODE_PATH; a ".py" script runs under python3. start() returns once the script
// printed "ready"; stop() (and the destructor) end it. The script's output goes to a log file in
// the given folder.
//
//   qortest::NodeServer server(tmp.path(), "http_server.js", {"--port", std::to_string(port)});
//   server.start();
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qortest {

class NodeServer {
 public:
  NodeServer(std::filesystem::path folder, std::string script, std::vector<std::string> args);
  ~NodeServer();
  // Throws std::runtime_error when the script does not get ready within 15 seconds.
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

// The folder of the test scripts (tests/support/net).
std::filesystem::path netScriptsDir();

}  // namespace qortest
