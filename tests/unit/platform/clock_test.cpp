#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch.h"

using namespace quorvane::platform;
using namespace std::chrono_literals;

TEST(Clock, RealUnlessAFakeIsSetThenMovesOnlyWhenAdvanced) {
  ASSERT_FALSE(Clock::isFake());
  auto before = std::chrono::system_clock::now();
  const auto now = Clock::now();
  const auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);

  const Clock::SystemTime fixed{std::chrono::seconds(1'700'000'000)};
  Clock::setFake(fixed);
  const auto steady = Clock::steadyNow();
  EXPECT_TRUE(Clock::isFake());
  EXPECT_EQ(Clock::now(), fixed);
  EXPECT_EQ(Clock::steadyNow(), steady);
  Clock::advance(1500ms);
  EXPECT_EQ(Clock::now(), fixed + 1500ms);
  EXPECT_EQ(Clock::steadyNow(), steady + 1500ms);
  Clock::setFake(fixed - 1h);  // the time of day may jump back; steady time does not
  EXPECT_EQ(Clock::now(), fixed - 1h);
  EXPECT_EQ(Clock::steadyNow(), steady + 1500ms);

  Clock::setFake(std::nullopt);
  EXPECT_FALSE(Clock::isFake());
  Clock::advance(1h);  // no effect on the real clock
  const auto real = Clock::now();
  const auto realAfter = std::chrono::system_clock::now();
  EXPECT_LE(real, realAfter);
  EXPECT_GE(real, before);
}

TEST(Clock, QueueTimersFollowTheFakeClock) {
  auto& queue = DispatchQueue::serial("clockTest.timers");
  std::atomic<int> delayed{0};
  std::atomic<int> repeated{0};
  Clock::setFake(std::chrono::system_clock::now());
  queue.asyncAfter(800ms, [&] { ++delayed; });
  auto timer = Timer::schedule(queue, 100ms, true, [&](Timer&) { ++repeated; });

  Clock::advance(799ms);  // the repeating timer is due once (missed firings are skipped)
  queue.sync([] {});
  EXPECT_EQ(delayed.load(), 0);
  EXPECT_EQ(repeated.load(), 1);
  Clock::advance(1ms);  // queued before advance returns: the sync below finds it
  queue.sync([] {});
  EXPECT_EQ(delayed.load(), 1);
  for (int i = 0; i < 3; ++i) {
    Clock::advance(100ms);
    queue.sync([] {});
  }
  EXPECT_EQ(repeated.load(), 4);
  timer->invalidate();
  Clock::advance(1s);
  queue.sync([] {});
  EXPECT_EQ(repeated.load(), 4);
  Clock::setFake(std::nullopt);

  // Real time again: a short delay fires without advancing anything.
  std::atomic<bool> real{false};
  queue.asyncAfter(1ms, [&] { real = true; });
  for (int i = 0; i < 2000 && !real; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(real.load());
}
