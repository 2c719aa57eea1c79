// Runs a command next to a local XMPP server: starts prosody with the tests' configuration (own
// CA and certificate, TLS required, the login-record authentication module) on a free loopback
// port, adds one account, runs the command with @PORT@, @CA@ and @DOMAIN@ in its arguments
// replaced, stops the server and exits with the command's status. The server is stopped on every
// path: the command's failure, an exception, SIGINT or SIGTERM.
//
//   quorvane_demo_server --user alice --password secret --login-key K --iv IV -- cmd args...
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/prosody.h"

namespace {

std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested = true; }

std::string replaceAll(std::string text, const std::string& token, const std::string& value) {
  for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size()))
    text.replace(pos, token.size(), value);
  return text;
}

int usage() {
  std::cerr << "usage: quorvane_demo_server --user U --password P --login-key K --iv IV -- command args...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string user, password, loginKey, iv;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--user") user = value;
    else if (arg == "--password") password = value;
    else if (arg == "--login-key") loginKey = value;
    else if (arg == "--iv") iv = value;
    else return usage();
  }
  if (user.empty() || command.empty() || iv.size() != 16) return usage();

  struct sigaction action {};
  action.sa_handler = onSignal;  // no SA_RESTART: waits return early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  try {
    qortest::ProsodyOptions options;
    options.auth = qortest::ProsodyAuth::loginRecord;
    options.keyMaterial = loginKey;
    options.iv = iv;
    qortest::ProsodyServer server(options);
    server.addAccount(user, password);
    server.start();
    std::cout << "demo: prosody on 127.0.0.1:" << server.port() << " (domain " << server.domain() << ")"
              << std::endl;
    for (auto& arg : command) {
      arg = replaceAll(arg, "@PORT@", std::to_string(server.port()));
      arg = replaceAll(arg, "@CA@", server.caFile().string());
      arg = replaceAll(arg, "@DOMAIN@", server.domain());
    }
    int status = -1;
    {
      qortest::ChildProcess host(command);
      while (host.running() && !stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      status = host.stop();
    }
    server.stop();
    std::cout << "demo: prosody stopped" << std::endl;
    if (stopRequested) return 130;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "demo: " << e.what() << std::endl;
    return 1;
  }
}
