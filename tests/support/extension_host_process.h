// The example notification extension (examples/notification_extension_host.cpp) as the host's push
// channel starts it: one process per push, on the app's device root, against the local back end.
// Its output is one "host: <member> <value>" line per member of the content its handler got, then
// "host: done". The caller waits for its end in its own way (pumping what it must) and then reads
// the outcome with finish().
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/devserver.h"
#include "support/test_support.h"

namespace qortest {

class ExtensionHostProcess {
 public:
  // What the extension printed for its push, and its exit status.
  struct Outcome {
    int status = -1;
    std::string output;
    bool has(const std::string& line) const { return output.find("host: " + line + "\n") != std::string::npos; }
  };

  // Starts `executable` for the push `payload` (its dictionary as the channel hands it on); the
  // push and the output are kept in files under `workDir`, named after `name`. `extra` options go
  // last ("--time-limit-ms", "60000").
  ExtensionHostProcess(const std::string& executable, DevServer& server, const std::filesystem::path& deviceRoot,
                       const std::filesystem::path& workDir, const std::string& name, const std::string& payload,
                       const std::vector<std::string>& extra = {})
      : log_(workDir / (name + ".log")) {
    const auto pushFile = workDir / (name + ".json");
    std::ofstream(pushFile) << payload;
    std::vector<std::string> argv = {executable,
                                     "--device-root",
                                     deviceRoot.string(),
                                     "--rest-url",
                                     server.restBaseUrl(),
                                     "--login-key",
                                     server.loginKeyMaterial(),
                                     "--iv",
                                     server.messageIV(),
                                     "--profile-iv",
                                     server.profileIV(),
                                     "--app-name",
                                     "Chatter",
                                     "--push",
                                     pushFile.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(argv, log_);
  }

  bool running() { return process_->running(); }
  // What it printed so far.
  std::string output() const { return readFileBytes(log_); }
  // Its exit status (stopping it when it still runs) and everything it printed.
  Outcome finish() {
    Outcome outcome;
    outcome.status = process_->stop();
    outcome.output = output();
    return outcome;
  }

 private:
  std::filesystem::path log_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace qortest
