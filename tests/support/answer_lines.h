// The answers completions gave, one line each ("ok" or "fail <code>"), safe from any thread. The
// completions share the lines with this object: one that comes after the test stopped waiting
// (tear-down pumps the main queue on, and so does the next test) writes into lines still alive,
// never into a destroyed object.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/error.h"
#include "quorvane/result.h"

namespace qortest {

class AnswerLines {
 public:
  quorvane::QorCompletion completion() {
    return [shared = shared_](bool ok, std::optional<quorvane::QorError> e, quorvane::ResultDict) {
      std::lock_guard lock(shared->mutex);
      shared->lines.push_back(ok ? "ok" : "fail " + std::to_string(e ? e->code() : 0));
    };
  }
  std::size_t size() {
    std::lock_guard lock(shared_->mutex);
    return shared_->lines.size();
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(shared_->mutex);
    return shared_->lines;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace qortest
