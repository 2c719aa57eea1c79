// Waits for one answer given on another thread, for benchmarks timing an operation up to its
// completion (the main queue runs on the library's own thread in a benchmark).
//
//   qorbench::Completion done;
//   operation([&](bool ok, auto...) { done.finish(ok); });
//   if (!done.wait()) state.SkipWithError("failed");
#pragma once

#include <condition_variable>
#include <mutex>

namespace qorbench {

class Completion {
 public:
  void finish(bool success) {
    std::lock_guard lock(mutex_);
    done_ = true;
    ok_ = success;
    cv_.notify_one();
  }
  // Waits for finish(); answers its success. Ready for the next answer after it returns.
  bool wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    done_ = false;
    return ok_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false;
};

}  // namespace qorbench
