// The library's system log (QorLog's sink) captured in a death test's child process, which checks
// how the library reports a shared object of its own that it cannot open, and how that child
// fails: "FAILED: <what>" on stderr and exit status 1 (the parent expects status 0).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/system_log.h"
#include "support/line_log.h"

namespace qortest {

[[noreturn]] inline void failChild(const char* what) {
  std::fprintf(stderr, "FAILED: %s\n", what);
  std::exit(1);
}

class SystemLogCapture {
 public:
  SystemLogCapture() {
    quorvane::platform::setSystemLogSink([log = &log_](std::string_view line) { log->add(std::string(line)); });
  }

  // Fails the child unless exactly one line written since mentions `reason`, and that line names
  // `file` (dlopen's own reason does).
  void expectLoggedOnce(std::string_view reason, std::string_view file) {
    int mentions = 0;
    for (const std::string& line : log_.take())
      if (line.find(reason) != std::string::npos) {
        ++mentions;
        if (line.find(file) == std::string::npos) failChild("reason does not name the file");
      }
    if (mentions != 1) failChild("reason not logged exactly once");
  }

 private:
  LineLog log_;
};

}  // namespace qortest
