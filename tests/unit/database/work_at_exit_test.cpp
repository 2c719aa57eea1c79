// A host process that ends while a library queue is still storing (the notification extension
// returns from main as soon as its handler ran, while the main queue goes on with the bookkeeping
// of the messages it stored). The process-wide objects that queue work reaches (the database
// controller and its stores, the library's constant texts) must outlive the process's exit: the
// exiting thread runs the static destructors while the queue's thread goes on, and a destroyed
// object read there is a use after free (the address checker ends the process).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "database/qor_database_controller.h"
#include "platform/dispatch.h"
#include "quorvane/qor_constants.h"
#include "support/test_support.h"

namespace {
using namespace quorvane;

// A feature store of the kind the layers above keep in the controller.
struct ProbeStore {
  std::string name = "probe store";
};

// The child: a serial queue keeps reaching the shared controller's store and a constant text
// while the process exits. Its first exit handler (registered first, so run last) gives the queue
// time to go on after the static destructors ran.
TEST(WorkAtProcessExitChild, EndsWhileAQueueStores) {
  if (!std::getenv("QOR_WORK_EXIT_CHILD")) GTEST_SKIP() << "runs as a child process of the next test";
  std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  static std::atomic<bool> running{false};
  platform::DispatchQueue::serial("workAtExitStores").async([] {
    running = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::size_t length = 0;
    while (std::chrono::steady_clock::now() < until) {
      length += QorDatabaseController::shared().store<ProbeStore>().name.size();
      length += QorConstants::dbPathExtension().size();
    }
    std::printf("queue done %zu\n", length);
  });
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("exiting\n");
  std::fflush(stdout);
  std::exit(0);
}

TEST(WorkAtProcessExit, QueueWorkOutlivesTheStaticDestructors) {
  qortest::TempDir dir;
  const auto log = dir / "child.log";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // No symbolizing in the child: its report is enough to fail, and symbolizing can take minutes.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "symbolize=0";
  qortest::ChildProcess child({self, "--gtest_filter=WorkAtProcessExitChild.*"}, log, std::nullopt,
                              {{"QOR_WORK_EXIT_CHILD", "1"}, {"ASAN_OPTIONS", asanOptions}});
  ASSERT_TRUE(qortest::waitUntil([&] { return !child.running(); }, std::chrono::seconds(60))) << qortest::readFileBytes(log);
  const int status = child.stop();
  const std::string output = qortest::readFileBytes(log);
  EXPECT_NE(output.find("exiting"), std::string::npos) << output;
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
}

}  // namespace
