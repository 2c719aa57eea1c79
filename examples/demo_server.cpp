// Runs a command next to the local back end (scripts/devserver: its own CA and certificate, TLS
// required, free loopback ports, keys made for the run), adds one account when asked to (a command
// that registers its user needs none), runs the command with @PORT@, @CA@, @DOMAIN@, @REST_URL@,
// @LOGIN_KEY@ and @IV@ in its arguments replaced, stops the servers and exits with the command's
// status. The servers are stopped on every path: the command's failure, an exception, SIGINT or
// SIGTERM.
//
//   quorvane_demo_server [--user alice --password secret] -- cmd args...
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/devserver.h"

namespace {

std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested = true; }

std::string replaceAll(std::string text, const std::string& token, const std::string& value) {
  for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size()))
    text.replace(pos, token.size(), value);
  return text;
}

int usage() {
  std::cerr << "usage: quorvane_demo_server [--user U --password P] -- command args...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string user, password;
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
    else return usage();
  }
  if (user.empty() != password.empty() || command.empty()) return usage();

  struct sigaction action {};
  action.sa_handler = onSignal;  // no SA_RESTART: waits return early
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  try {
    qortest::DevServer server;
    server.start();
    if (!user.empty()) server.addAccount(user, password);
    std::cout << "demo: local back end, XMPP on " << server.host() << ":" << server.port() << " (domain "
              << server.domain() << ")" << std::endl;
    for (auto& arg : command) {
      arg = replaceAll(arg, "@PORT@", std::to_string(server.port()));
      arg = replaceAll(arg, "@CA@", server.caFile().string());
      arg = replaceAll(arg, "@DOMAIN@", server.domain());
      arg = replaceAll(arg, "@REST_URL@", server.restBaseUrl());
      arg = replaceAll(arg, "@LOGIN_KEY@", server.loginKeyMaterial());
      arg = replaceAll(arg, "@IV@", server.messageIV());
    }
    int status = -1;
    {
      qortest::ChildProcess host(command);
      while (host.running() && !stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      status = host.stop();
    }
    server.stop();
    std::cout << "demo: local back end stopped" << std::endl;
    if (stopRequested) return 130;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "demo: " << e.what() << std::endl;
    return 1;
  }
}
