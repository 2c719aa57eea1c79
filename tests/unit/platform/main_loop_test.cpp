// The main queue in host-pumped mode: this test binary selects the mode before first use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "platform/system_log.h"
#include "support/test_support.h"

using namespace quorvane::platform;

namespace {
const bool kHostPumped = MainLoop::setMode(MainLoopMode::HostPumped);
}

TEST(MainLoop, HostPumpedQueueRunsOnlyWhenPumpedAndOnThePumpingThread) {
  ASSERT_TRUE(kHostPumped);
  EXPECT_EQ(MainLoop::mode(), MainLoopMode::HostPumped);
  std::atomic<int> ran{0};
  bool onMain = false;
  std::thread([&] { DispatchQueue::main().async([&] { ++ran; onMain = DispatchQueue::isMainThread(); }); }).join();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(MainLoop::runPending(), 1u);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(DispatchQueue::isMainThread());
}

TEST(MainLoop, RunPendingLeavesBlocksQueuedDuringThePumpForNextTime) {
  int order = 0, first = -1, second = -1;
  DispatchQueue::main().async([&] {
    first = order++;
    DispatchQueue::main().async([&] { second = order++; });
  });
  EXPECT_EQ(MainLoop::runPending(), 1u);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(MainLoop::runUntilIdle(), 1u);
  EXPECT_EQ(second, 1);
}

TEST(MainLoop, WakeupIsCalledWhenWorkArrivesAndModeCannotChangeLater) {
  std::atomic<int> wakes{0};
  MainLoop::setWakeup([&] { ++wakes; });
  DispatchQueue::main().async([] {});
  EXPECT_EQ(wakes.load(), 1);
  MainLoop::setWakeup(nullptr);
  MainLoop::runUntilIdle();
  EXPECT_FALSE(MainLoop::setMode(MainLoopMode::OwnThread));
  EXPECT_EQ(MainLoop::mode(), MainLoopMode::HostPumped);
}

TEST(MainLoop, PumpingFromInsideAMainQueueBlockRunsNothingAndDoesNotDeadlock) {
  // A host whose wake-up pumps at once: a block queuing more main work re-enters the pump.
  std::size_t nested = 99;
  int later = 0;
  DispatchQueue::main().async([&] {
    MainLoop::setWakeup([] { MainLoop::runPending(); });
    DispatchQueue::main().async([&] { ++later; });  // wakes, and the wake-up pumps here
    nested = MainLoop::runUntilIdle();
    MainLoop::setWakeup(nullptr);
  });
  EXPECT_EQ(MainLoop::runUntilIdle(), 2u);
  EXPECT_EQ(nested, 0u);
  EXPECT_EQ(later, 1);
}

// Runs only as the child of the test below, in a process whose main queue does not exist yet.
// A block that throws (a host completion, say) is logged, and the queue goes on with the next.
TEST(MainLoop, ABlockThatThrowsIsLoggedAndTheQueueGoesOn) {
  std::vector<std::string> logged;
  setSystemLogSink([&](std::string_view line) { logged.emplace_back(line); });
  bool after = false;
  DispatchQueue::main().async([] { throw std::bad_function_call(); });
  DispatchQueue::main().async([] { throw 42; });
  DispatchQueue::main().async([&] { after = true; });
  EXPECT_NO_THROW(MainLoop::runUntilIdle());
  setSystemLogSink(nullptr);
  EXPECT_TRUE(after);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("bad_function_call"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("\"main\""), std::string::npos) << logged[0];
}

TEST(MainLoopFreshProcess, AskingWhetherOnTheMainThreadLeavesTheModeOpen) {
  if (!std::getenv("QOR_FRESH_CHILD")) GTEST_SKIP() << "runs as a child process of the next test";
  EXPECT_FALSE(DispatchQueue::isMainThread());
  EXPECT_TRUE(MainLoop::setMode(MainLoopMode::OwnThread));  // still open: no main queue was made
  std::thread([] { EXPECT_FALSE(DispatchQueue::isMainThread()); }).join();
  EXPECT_TRUE(MainLoop::setMode(MainLoopMode::HostPumped));
}

TEST(MainLoop, IsMainThreadNeverCreatesTheMainQueue) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto [status, output] = qortest::run({"env", "QOR_FRESH_CHILD=1", self,
                                        "--gtest_filter=MainLoopFreshProcess.*"});
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
