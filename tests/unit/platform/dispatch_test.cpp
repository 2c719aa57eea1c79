#include "platform/dispatch.h"
#include "platform/timer_count.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/idle_watch.h"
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

namespace {

// A pipe's read end as a queue's idle watch: records where and when its calls ran.
class PipeWatch final : public IdleWatch {
 public:
  PipeWatch() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeWatch() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const override { return fds_[0]; }
  void ready() override {
    if (DispatchQueue::current() != queue) offQueue.fetch_add(1);
    if (blockRunning && blockRunning->load()) besideBlock.fetch_add(1);
    inReady.store(true);
    if (const int ms = readyWaitMs.load(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    char buffer[64];
    [[maybe_unused]] const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
    readies.fetch_add(1);
    inReady.store(false);
  }
  void watching(bool on) override {
    std::lock_guard lock(mutex);
    told.push_back(on);
  }
  void poke() const { [[maybe_unused]] const ssize_t n = ::write(fds_[1], "x", 1); }

  DispatchQueue* queue = nullptr;
  const std::atomic<bool>* blockRunning = nullptr;
  std::atomic<int> readyWaitMs{0};
  std::atomic<int> readies{0}, offQueue{0}, besideBlock{0};
  std::atomic<bool> inReady{false};
  std::mutex mutex;
  std::vector<bool> told;  // the watching() calls in order

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace

// While its thread has no block to run, a serial queue waits on the watch's descriptor and runs
// ready() there as one of its own blocks (never beside one); it is told before it starts and stops
// waiting; a second watch, and a queue without its own thread, refuse; once stopWatching() returns
// no call comes, also when one was running.
TEST(DispatchQueue, IdleWatchRunsOnTheQueueOnlyWhileItIsIdle) {
  auto& q = DispatchQueue::serial("test.idleWatch");
  std::atomic<bool> blockRunning{false};
  auto watch = std::make_shared<PipeWatch>();
  watch->queue = &q;
  watch->blockRunning = &blockRunning;
  ASSERT_GE(watch->fd(), 0);
  EXPECT_FALSE(IdleWatch::watchWhileIdle(DispatchQueue::global(), watch));
  ASSERT_TRUE(IdleWatch::watchWhileIdle(q, watch));
  EXPECT_FALSE(IdleWatch::watchWhileIdle(q, std::make_shared<PipeWatch>()));

  watch->poke();
  ASSERT_TRUE(qortest::waitUntil([&] { return watch->readies.load() == 1; }));

  // Readable while a block runs: ready() waits for the block's end.
  q.async([&] {
    blockRunning = true;
    watch->poke();
    std::this_thread::sleep_for(100ms);
    blockRunning = false;
  });
  ASSERT_TRUE(qortest::waitUntil([&] { return watch->readies.load() == 2; }));
  EXPECT_EQ(watch->offQueue.load(), 0);
  EXPECT_EQ(watch->besideBlock.load(), 0);
  {
    std::lock_guard lock(watch->mutex);
    // Waiting, a block (not waiting), waiting again.
    ASSERT_GE(watch->told.size(), 3u);
    EXPECT_EQ(watch->told[0], true);
    EXPECT_EQ(watch->told[1], false);
    EXPECT_EQ(watch->told[2], true);
    for (std::size_t i = 1; i < watch->told.size(); ++i) EXPECT_NE(watch->told[i], watch->told[i - 1]) << i;
  }

  // Stopped from another thread while ready() runs: it returns after ready() did.
  watch->readyWaitMs = 200;
  watch->poke();
  ASSERT_TRUE(qortest::waitUntil([&] { return watch->inReady.load(); }));
  IdleWatch::stopWatching(q, watch.get());
  EXPECT_FALSE(watch->inReady.load());
  const int readies = watch->readies.load();
  std::size_t told;
  {
    std::lock_guard lock(watch->mutex);
    told = watch->told.size();
  }
  watch->poke();
  q.sync([] {});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(watch->readies.load(), readies);
  std::lock_guard lock(watch->mutex);
  EXPECT_EQ(watch->told.size(), told);
  // The queue takes a new watch after that.
  auto next = std::make_shared<PipeWatch>();
  EXPECT_TRUE(IdleWatch::watchWhileIdle(q, next));
  IdleWatch::stopWatching(q, next.get());
}

namespace {

std::string currentThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The names of the process's threads now, from /proc.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(DispatchQueue, TheLibrarysThreadsCarryTheirQueuesLabelOrTheirRole) {
  struct Case {
    const char* what;
    DispatchQueue& queue;
    std::string name;
  };
  const Case cases[] = {
      {"a serial queue", DispatchQueue::serial("nameTestQueue"), "nameTestQueue"},
      {"a label past the kernel's 15 bytes", DispatchQueue::serial("name.test.queue.with.a.long.label"),
       "name.test.queue"},
      {"the shared pool", DispatchQueue::global(), "qor-pool"},
      {"the pool's utility blocks", DispatchQueue::global(QueuePriority::utility), "qor-pool"},
  };
  for (const auto& c : cases) {
    std::promise<std::string> seen;
    c.queue.async([&] { seen.set_value(currentThreadName()); });
    auto name = seen.get_future();
    ASSERT_EQ(name.wait_for(10s), std::future_status::ready) << c.what;
    EXPECT_EQ(name.get(), c.name) << c.what;
  }

  // The delayed blocks' thread: named once a delay has started it.
  std::promise<void> fired;
  DispatchQueue::serial("nameTestQueue").asyncAfter(1ms, [&] { fired.set_value(); });
  ASSERT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
  const auto names = threadNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "qor-timer"), names.end());
}
