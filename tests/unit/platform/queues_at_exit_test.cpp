// A host process that ends while a block runs on one of the library's worker threads (the
// notification extension returns from main right after its handler). The exiting thread runs the
// static destructors; the block must have finished before they run, and blocks queued after the
// exit began never run. A block that reads a destroyed object is a use after free (the address
// checker ends the process).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/dispatch.h"
#include "support/test_support.h"

namespace {
using namespace quorvane;

// Made before main, so destroyed as the process exits (longer than the in-place buffer of a
// string: destroying it frees heap memory).
const std::string kStaticText = "a text that the exiting process destroys";

platform::DispatchQueue& queueOfKind(const std::string& kind) {
  if (kind == "global") return platform::DispatchQueue::global(platform::QueuePriority::utility);
  return platform::DispatchQueue::serial("queuesAtExit");
}

// The child: a block on the queue its parent names keeps reading the static text for a second
// while the process exits; at its end it queues one more block.
TEST(QueuesAtProcessExitChild, EndsWhileABlockRuns) {
  const char* kind = std::getenv("QOR_QUEUE_EXIT_CHILD");
  if (!kind) GTEST_SKIP() << "runs as a child process of the next test";
  static std::atomic<bool> running{false};
  static platform::DispatchQueue* queue = &queueOfKind(kind);
  queue->async([] {
    running = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::size_t length = 0;
    while (std::chrono::steady_clock::now() < until) length += std::string(kStaticText).size();
    std::printf("block done %zu\n", length);
    std::fflush(stdout);
    queue->async([] {
      std::printf("late block ran\n");
      std::fflush(stdout);
    });
  });
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("exiting\n");
  std::fflush(stdout);
  std::exit(0);
}

TEST(QueuesAtProcessExit, RunningBlocksFinishBeforeTheStaticDestructorsAndNoneStartsAfter) {
  for (const std::string kind : {"serial", "global"}) {
    SCOPED_TRACE(kind);
    qortest::TempDir dir;
    const auto log = dir / "child.log";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // No symbolizing in the child: its report is enough to fail, and symbolizing can take minutes.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "symbolize=0";
    qortest::ChildProcess child({self, "--gtest_filter=QueuesAtProcessExitChild.*"}, log, std::nullopt,
                                {{"QOR_QUEUE_EXIT_CHILD", kind}, {"ASAN_OPTIONS", asanOptions}});
    ASSERT_TRUE(qortest::waitUntil([&] { return !child.running(); }, std::chrono::seconds(60)))
        << qortest::readFileBytes(log);
    const int status = child.stop();
    const std::string output = qortest::readFileBytes(log);
    EXPECT_NE(output.find("exiting"), std::string::npos) << output;
    EXPECT_NE(output.find("block done"), std::string::npos) << output;
    EXPECT_EQ(output.find("late block ran"), std::string::npos) << output;
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
  }
}

}  // namespace
