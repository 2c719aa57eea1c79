#include "platform/dispatch.h"
#include "platform/timer_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/scope_exit.h"
#include "support/test_support.h"

using namespace quorvane::platform;
using namespace std::chrono_literals;

TEST(DispatchQueue, SerialQueueKeepsOrderPerProducerUnderConcurrentPosting) {
  auto& q = DispatchQueue::serial("test.order");
  constexpr int kProducers = 4, kPerProducer = 2000;
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> running{0}, maxRunning{0}, done{0};
  // The queue lives for the process: it has run every block (which write to this frame) before
  // the frame goes, also when an assertion returns early.
  const qortest::ScopeExit drained([&q] { q.sync([] {}); });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        q.async([&, p, i] {
          int r = ++running;
          int m = maxRunning.load();
          while (r > m && !maxRunning.compare_exchange_weak(m, r)) {}
          seen[p].push_back(i);  // safe only because the queue is serial
          --running;
          ++done;
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(qortest::waitUntil([&] { return done == kProducers * kPerProducer; }, 20s));
  EXPECT_EQ(maxRunning.load(), 1);
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(kPerProducer));
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(s[i], i);
  }
}

TEST(DispatchQueue, SameLabelIsSameQueueAndCurrentIsKnown) {
  auto& a = DispatchQueue::serial("test.same");
  EXPECT_EQ(&a, &DispatchQueue::serial("test.same"));
  DispatchQueue* inside = nullptr;
  a.sync([&] { inside = DispatchQueue::current(); });
  EXPECT_EQ(inside, &a);
  EXPECT_EQ(DispatchQueue::current(), nullptr);
}

TEST(DispatchQueue, SyncFromSameQueueRunsInline) {
  auto& q = DispatchQueue::serial("test.reentrant");
  int value = 0;
  q.sync([&] { q.sync([&] { value = 42; }); });
  EXPECT_EQ(value, 42);
}

TEST(DispatchQueue, AsyncAfterWaitsAndGlobalRunsInParallel) {
  auto start = std::chrono::steady_clock::now();
  std::atomic<bool> fired{false};
  DispatchQueue::serial("test.after").asyncAfter(50ms, [&] { fired = true; });
  ASSERT_TRUE(qortest::waitUntil([&] { return fired.load(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  // Two blocks that wait for each other finish only when the pool runs them at the same time.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    DispatchQueue::global(QueuePriority::background).async([&] {
      ++arrived;
      auto until = std::chrono::steady_clock::now() + 5s;
      while (arrived < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (arrived >= 2) ++finished;
    });
  }
  ASSERT_TRUE(qortest::waitUntil([&] { return finished == 2; }, 10s));
}

TEST(Timer, RepeatsUntilInvalidatedFromAnotherThread) {
  std::atomic<int> ticks{0};
  auto& queue = DispatchQueue::serial("test.timer");
  auto timer = Timer::schedule(queue, 5ms, true, [&](Timer&) { ++ticks; });
  // A repeating timer is kept alive until invalidated: it must stop (and its last tick end)
  // before the counter goes, also when an assertion returns early.
  const qortest::ScopeExit stopped([&] {
    timer->invalidate();
    queue.sync([] {});
  });
  ASSERT_TRUE(qortest::waitUntil([&] { return ticks >= 3; }));
  std::thread([&] { timer->invalidate(); }).join();
  // A tick that was already running may still finish: draining the queue waits for it. After
  // that none comes, though a marker on the same queue fires well after several periods.
  queue.sync([] {});
  const int after = ticks.load();
  std::atomic<bool> marker{false};
  auto later = Timer::schedule(queue, 50ms, false, [&](Timer&) { marker = true; });
  ASSERT_TRUE(qortest::waitUntil([&] { return marker.load(); }));
  EXPECT_EQ(ticks.load(), after);
  EXPECT_FALSE(timer->isValid());
}

TEST(Timer, OneShotFiresOnceOnItsQueueAndInvalidatedOneNeverFires) {
  auto& q = DispatchQueue::serial("test.oneshot");
  std::atomic<int> fired{0};
  std::atomic<DispatchQueue*> on{nullptr};
  auto t = Timer::schedule(q, 5ms, false, [&](Timer&) {
    ++fired;
    on = DispatchQueue::current();
  });
  std::atomic<int> never{0};
  auto u = Timer::schedule(q, 30ms, false, [&](Timer&) { ++never; });
  u->invalidate();
  std::atomic<bool> marker{false};
  std::shared_ptr<Timer> later;
  // No timer fires into this frame after it is gone, also when an assertion returns early.
  const qortest::ScopeExit stopped([&] {
    t->invalidate();
    if (later) later->invalidate();
    q.sync([] {});
  });
  ASSERT_TRUE(qortest::waitUntil([&] { return fired == 1; }));
  // A marker due after the invalidated timer's time has fired: by then it would have run.
  later = Timer::schedule(q, 60ms, false, [&](Timer&) { marker = true; });
  ASSERT_TRUE(qortest::waitUntil([&] { return marker.load(); }));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_EQ(on.load(), &q);
  EXPECT_EQ(never.load(), 0);
  EXPECT_FALSE(t->isValid());
}

// The count a leak check reads: a timer counts from its scheduling until it can no longer fire,
// whichever way that happens (invalidated twice, fired once, dropped while pending and fired),
// and a repeating one keeps counting after each tick.
TEST(Timer, ScheduledCountFollowsEveryWayATimerEnds) {
  auto& q = DispatchQueue::serial("test.count");
  const std::size_t before = scheduledTimerCount();
  std::atomic<int> oneShotFired{0}, dropped{0}, ticks{0};
  // The queue is held until the counts at scheduling are read: on a loaded machine a 5 ms timer
  // could otherwise end before the first check.
  std::promise<void> gate;
  q.async([held = gate.get_future().share()] { held.wait(); });
  bool opened = false;
  auto open = [&] {
    if (!std::exchange(opened, true)) gate.set_value();
  };
  auto oneShot = Timer::schedule(q, 5ms, false, [&](Timer&) { ++oneShotFired; });
  auto invalidated = Timer::schedule(q, 10s, false, [](Timer&) {});
  auto repeating = Timer::schedule(q, 5ms, true, [&](Timer&) { ++ticks; });
  // Dropped by its owner while pending: it still fires, so it still counts until then.
  Timer::schedule(q, 20ms, false, [&](Timer&) { ++dropped; });
  const qortest::ScopeExit stopped([&] {
    open();
    repeating->invalidate();
    q.sync([] {});
  });
  EXPECT_EQ(scheduledTimerCount(), before + 4);
  invalidated->invalidate();
  invalidated->invalidate();
  EXPECT_EQ(scheduledTimerCount(), before + 3);
  open();
  ASSERT_TRUE(qortest::waitUntil([&] { return oneShotFired == 1 && dropped == 1 && ticks >= 3; }));
  q.sync([] {});
  EXPECT_EQ(scheduledTimerCount(), before + 1);  // the repeating one
  repeating->invalidate();
  EXPECT_EQ(scheduledTimerCount(), before);
  oneShot.reset();
  invalidated.reset();
  EXPECT_EQ(scheduledTimerCount(), before);
}
