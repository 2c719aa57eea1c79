// A log of text lines that several threads write into and a test takes whole, so it reads the
// order in which things happened; and a completion that writes its answer into one.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/error.h"
#include "quorvane/result.h"

namespace qortest {

class LineLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // The lines so far; the log is empty after.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  // The lines so far, kept.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A completion that writes "done <ok|error text> <code> | <message>" into the log (through the
// log's own add, which may mark the line).
template <class Log>
quorvane::QorCompletion recordInto(std::shared_ptr<Log> log) {
  return [log = std::move(log)](bool ok, std::optional<quorvane::QorError> e, quorvane::ResultDict r) {
    log->add(std::string("done ") + (ok ? "ok" : e ? e->message() + " " + std::to_string(e->code()) : "error") +
             " | " + r.message().value_or("-"));
  };
}

}  // namespace qortest
