// Runs its block when the scope ends, however it ends (an ASSERT_* returning early included): the
// undoing of a registration whose block refers to the test's locals.
//
//   const auto token = center.addObserver("name", [&](const Notification&) { ++seen; });
//   const qortest::ScopeExit removed([&] { center.removeObserver(token); });
#pragma once

#include <functional>
#include <utility>

namespace qortest {

class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> block) : block_(std::move(block)) {}
  ~ScopeExit() {
    if (block_) block_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> block_;
};

}  // namespace qortest
