#include "platform/dispatch.h"
#include "platform/timer_count.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/exit_hook.h"
#include "platform/idle_watch.h"
#include "platform/system_log.h"
#include "platform/thread_name.h"

namespace quorvane::platform {
namespace {

thread_local DispatchQueue* tlsCurrentQueue = nullptr;
// True while this thread is one of the library's workers running a block.
thread_local bool tlsRunningWorkerBlock = false;
// Set once the process has begun to exit (see WorkerGate).
std::atomic<bool> processExiting{false};

// The library's own worker threads (serial queues, the main queue's own thread, the concurrent
// pool) when the process exits: the exiting thread runs OpenSSL's clean-up and the static
// destructors while the workers go on. An exit handler stops them taking work and waits for the
// blocks they are running; from then on each worker parks before its next block, and blocks
// queued later never run. Registered, once, when the first worker starts, after OpenSSL's own
// handler (so it runs before it) and after the static objects made before main (so it runs before
// their destructors); the objects made later that queue work reaches are never destroyed.
class WorkerGate {
 public:
  static WorkerGate& instance() {
    static auto* gate = new WorkerGate();  // lives for the process
    return *gate;
  }

  // A worker, before running the block it took: false once the process is exiting.
  bool enter() {
    std::lock_guard lock(mutex_);
    if (processExiting.load()) return false;
    ++running_;
    tlsRunningWorkerBlock = true;
    return true;
  }

  void leave() {
    {
      std::lock_guard lock(mutex_);
      --running_;
      tlsRunningWorkerBlock = false;
    }
    cv_.notify_all();
  }

  // A worker that may take no more work waits here until the process is gone.
  [[noreturn]] void park() {
    std::unique_lock lock(mutex_);
    for (;;) cv_.wait(lock);
  }

 private:
  // A block that waits for work that will never run (queued behind a parked worker) must not
  // hold the process's exit for ever.
  static constexpr std::chrono::seconds kExitWait{5};

  WorkerGate() {
    runAtExitBeforeOpenSsl([] { instance().stopWorkers(); });
  }

  void stopWorkers() {
    std::unique_lock lock(mutex_);
    processExiting.store(true);
    // exit() called from a block: that block is the exiting thread's own.
    const int own = tlsRunningWorkerBlock ? 1 : 0;
    if (!cv_.wait_for(lock, kExitWait, [&] { return running_ <= own; })) {
      const int left = running_ - own;
      lock.unlock();
      systemLog("queues: " + std::to_string(left) + " block(s) still running as the process exits");
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  int running_ = 0;  // guarded by mutex_
};

// Runs a block a worker thread took (parks instead once the process is exiting).
template <class Run>
void runOnWorker(Run&& run) {
  auto& gate = WorkerGate::instance();
  if (!gate.enter()) gate.park();
  run();
  gate.leave();
}

// Marks the running thread as belonging to `queue` for the duration of a block.
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(DispatchQueue* queue) : saved_(tlsCurrentQueue) { tlsCurrentQueue = queue; }
  ~CurrentQueueScope() { tlsCurrentQueue = saved_; }
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  DispatchQueue* saved_;
};

// Runs one block of a queue. The main queue runs the host's completions and delegate calls: a
// block that throws there is logged and the queue goes on with the next one, so no exception ever
// leaves the main queue (its thread, or the host's pumping call).
void runBlock(const DispatchQueue& queue, const Block& block, bool catchAll) {
  if (!catchAll) {
    block();
    return;
  }
  try {
    block();
  } catch (const std::exception& e) {
    systemLog("queue \"" + queue.label() + "\": a block threw (" + e.what() + "); the queue goes on");
  } catch (...) {
    systemLog("queue \"" + queue.label() + "\": a block threw; the queue goes on");
  }
}

// A FIFO drained by one thread at a time: either its own worker thread or, for a host-pumped
// main queue, whoever calls the pump.
class SerialQueue final : public DispatchQueue {
 public:
  SerialQueue(std::string label, bool ownThread, bool catchAll = false)
      : label_(std::move(label)), catchAll_(catchAll) {
    if (ownThread) startThread();
  }

  void async(Block block) override {
    std::function<void()> wake;
    bool polling;
    {
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
      wake = wakeup_;
      polling = polling_;
    }
    if (polling) wakePoll();
    else cv_.notify_one();
    if (wake) wake();
  }

  bool watchWhileIdle(std::shared_ptr<IdleWatch> watch) {
    if (!watch) return false;
    std::lock_guard lock(mutex_);
    if (!ownThread_ || watch_) return false;
    if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
    watch_ = std::move(watch);
    cv_.notify_all();  // an idle thread starts watching
    return true;
  }

  void stopWatching(const IdleWatch* watch) {
    std::unique_lock lock(mutex_);
    if (!watch || watch_.get() != watch) return;
    watch_.reset();
    if (polling_) wakePoll();
    if (tlsCurrentQueue == this) return;  // the queue's own thread: no call of the watch is running
    watchCallEnded_.wait(lock, [this] { return !inWatchCall_; });
  }

  const std::string& label() const override { return label_; }
  bool isSerial() const override { return true; }

  void startThread() {
    WorkerGate::instance();
    {
      std::lock_guard lock(mutex_);
      ownThread_ = true;
    }
    std::thread([this] {
      nameThisThread(label_);
      CurrentQueueScope scope(this);
      for (;;) {
        Block block;
        {
          std::unique_lock lock(mutex_);
          waitForBlock(lock);
          block = std::move(blocks_.front());
          blocks_.pop_front();
        }
        runOnWorker([&] { runBlock(*this, block, catchAll_); });
      }
    }).detach();
  }

  // Pumping (host-pumped main queue). Only one thread pumps at a time.
  std::size_t pump(std::size_t limit, bool includeNew) {
    // Asked to pump from a block this queue is running (a host wake-up that pumps at once, say):
    // the outer pump carries on with the queue, and taking pumpMutex_ again would deadlock.
    if (tlsCurrentQueue == this) return 0;
    std::lock_guard pumpLock(pumpMutex_);
    CurrentQueueScope scope(this);
    std::size_t budget;
    {
      std::lock_guard lock(mutex_);
      budget = includeNew ? limit : std::min(limit, blocks_.size());
    }
    std::size_t ran = 0;
    while (ran < budget) {
      Block block;
      {
        std::lock_guard lock(mutex_);
        if (blocks_.empty()) break;
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      runBlock(*this, block, catchAll_);
      ++ran;
    }
    return ran;
  }

  bool waitForWork(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return !blocks_.empty(); });
  }

  void setWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
  }

 private:
  const std::string label_;
  const bool catchAll_;  // the main queue's
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Block> blocks_;
  std::function<void()> wakeup_;
  std::mutex pumpMutex_;

  // The idle watch (platform/idle_watch.h). Guarded by mutex_, besides wakeFd_ once made.
  bool ownThread_ = false;
  std::shared_ptr<IdleWatch> watch_;
  bool polling_ = false;      // the thread waits in poll(): async() writes wakeFd_, not cv_
  bool inWatchCall_ = false;  // a call of watch_ (or the poll on its descriptor) is in progress
  std::condition_variable watchCallEnded_;
  int wakeFd_ = -1;           // made with the first watch, never closed (the queue lives for the process)

  void wakePoll() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);  // a full counter wakes anyway
  }

  // Runs `call` outside the lock when `watch` is still the queue's watch; stopWatching() waits
  // for it.
  template <class Call>
  void callWatch(std::unique_lock<std::mutex>& lock, const std::shared_ptr<IdleWatch>& watch, Call&& call) {
    if (watch_ != watch) return;
    inWatchCall_ = true;
    lock.unlock();
    call();
    lock.lock();
    inWatchCall_ = false;
    watchCallEnded_.notify_all();
  }

  // The worker's wait for its next block. With a watch it waits on the watch's descriptor as well
  // and runs ready() when that is readable while no block is queued. Returns with the lock held
  // and a block queued, the watch told watching(false) if it was told watching(true).
  void waitForBlock(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<IdleWatch> watching;  // told watching(true), not yet watching(false)
    for (;;) {
      if (watching && watch_ != watching) watching.reset();  // stopped: its owner knows
      if (!blocks_.empty()) {
        if (!watching) return;
        auto told = std::move(watching);
        callWatch(lock, told, [&] { told->watching(false); });
        continue;
      }
      if (!watch_) {
        cv_.wait(lock);
        continue;
      }
      auto watch = watch_;
      if (watching != watch) {
        callWatch(lock, watch, [&] { watch->watching(true); });
        if (watch_ == watch) watching = watch;
        continue;
      }
      bool readable = false;
      polling_ = true;
      callWatch(lock, watch, [&] {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watch->fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) return;  // EINTR: look again
        if (fds[0].revents & POLLIN) {
          std::uint64_t count = 0;
          [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        readable = (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      });
      polling_ = false;
      if (!readable || !blocks_.empty()) continue;
      // Once the process is exiting the thread parks before the watch's work, as before a block
      // (outside the call, so that stopWatching() does not wait for it).
      bool exiting = false;
      callWatch(lock, watch, [&] {
        auto& gate = WorkerGate::instance();
        if (!gate.enter()) {
          exiting = true;
          return;
        }
        watch->ready();
        gate.leave();
      });
      if (exiting) {
        lock.unlock();
        WorkerGate::instance().park();
      }
    }
  }
};

// The shared concurrent pool. Workers take the highest-priority block first, FIFO within a
// priority.
class ConcurrentPool {
 public:
  ConcurrentPool() {
    WorkerGate::instance();
    unsigned n = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      std::thread([this] { work(); }).detach();
    }
  }

  void submit(QueuePriority priority, DispatchQueue* owner, Block block) {
    {
      std::lock_guard lock(mutex_);
      queues_[static_cast<int>(priority)].push_back({owner, std::move(block)});
    }
    cv_.notify_one();
  }

 private:
  struct Item {
    DispatchQueue* owner;
    Block block;
  };

  void work() {
    nameThisThread("qor-pool");
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return std::any_of(queues_, queues_ + 4, [](auto& q) { return !q.empty(); }); });
        for (auto& q : queues_) {
          if (!q.empty()) {
            item = std::move(q.front());
            q.pop_front();
            break;
          }
        }
      }
      CurrentQueueScope scope(item.owner);
      runOnWorker([&] { item.block(); });
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queues_[4];
};

ConcurrentPool& pool() {
  static auto* p = new ConcurrentPool();  // lives for the process; its threads never exit
  return *p;
}

class GlobalQueue final : public DispatchQueue {
 public:
  GlobalQueue(QueuePriority priority, std::string label) : priority_(priority), label_(std::move(label)) {}
  void async(Block block) override { pool().submit(priority_, this, std::move(block)); }
  void sync(const Block& block) override {
    // A concurrent queue may run the block right here: nothing orders it against other blocks.
    CurrentQueueScope scope(this);
    block();
  }
  const std::string& label() const override { return label_; }
  bool isSerial() const override { return false; }

 private:
  QueuePriority priority_;
  std::string label_;
};

// One thread that waits for deadlines and hands due work to its queue. Deadlines are in
// Clock::steadyNow(): while the clock is fake the thread leaves them to Clock::advance, which fires
// the due ones itself (fireDue), so a test's timers fire without any real wait.
class TimerThread {
 public:
  static TimerThread& instance() {
    static auto* t = new TimerThread();
    return *t;
  }

  void at(std::chrono::steady_clock::time_point when, std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(when, std::move(fn));
    }
    cv_.notify_one();
  }

  // Runs, on this thread and in deadline order, every entry due by the clock now (each only queues
  // work), then lets the thread look again.
  void fireDue() {
    std::unique_lock lock(mutex_);
    while (!due_.empty() && due_.begin()->first <= Clock::steadyNow()) {
      auto fn = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      fn();
      lock.lock();
    }
    cv_.notify_one();
  }

 private:
  TimerThread() {
    Clock::setFakeChangeObserver([] { instance().fireDue(); });
    std::thread([this] { run(); }).detach();
  }

  void run() {
    nameThisThread("qor-timer");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty() || Clock::isFake()) {
        cv_.wait(lock);
        continue;
      }
      auto next = due_.begin()->first;
      if (std::chrono::steady_clock::now() < next) {
        cv_.wait_until(lock, next);
        continue;
      }
      auto fn = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
};

struct MainState {
  std::mutex mutex;
  MainLoopMode mode = MainLoopMode::OwnThread;
  SerialQueue* queue = nullptr;            // guarded by mutex
  std::atomic<DispatchQueue*> created{nullptr};  // the same queue, readable without the lock
};

MainState& mainState() {
  static auto* s = new MainState();
  return *s;
}

SerialQueue& mainQueue() {
  auto& st = mainState();
  std::lock_guard lock(st.mutex);
  if (!st.queue) {
    st.queue = new SerialQueue("main", false, true);
    st.created.store(st.queue);
    if (st.mode == MainLoopMode::OwnThread) st.queue->startThread();
  }
  return *st.queue;
}

}  // namespace

DispatchQueue& DispatchQueue::main() {
  static SerialQueue& q = mainQueue();
  return q;
}

DispatchQueue& DispatchQueue::serial(std::string_view label) {
  static std::mutex mutex;
  static auto* queues = new std::unordered_map<std::string, SerialQueue*>();
  std::lock_guard lock(mutex);
  auto it = queues->find(std::string(label));
  if (it != queues->end()) return *it->second;
  auto* q = new SerialQueue(std::string(label), true);
  queues->emplace(std::string(label), q);
  return *q;
}

DispatchQueue& DispatchQueue::global(QueuePriority priority) {
  static GlobalQueue* queues[4] = {
      new GlobalQueue(QueuePriority::userInitiated, "global.userInitiated"),
      new GlobalQueue(QueuePriority::defaultPriority, "global.default"),
      new GlobalQueue(QueuePriority::utility, "global.utility"),
      new GlobalQueue(QueuePriority::background, "global.background"),
  };
  return *queues[static_cast<int>(priority)];
}

DispatchQueue* DispatchQueue::current() { return tlsCurrentQueue; }

bool DispatchQueue::isMainThread() {
  DispatchQueue* cur = tlsCurrentQueue;
  return cur != nullptr && cur == mainState().created.load();
}

void DispatchQueue::sync(const Block& block) {
  // Once the process is exiting the workers take no more blocks: the caller runs it itself.
  if (current() == this || processExiting.load()) {
    block();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  async([&] {
    block();
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

bool IdleWatch::watchWhileIdle(DispatchQueue& queue, std::shared_ptr<IdleWatch> watch) {
  auto* serial = dynamic_cast<SerialQueue*>(&queue);
  return serial != nullptr && serial->watchWhileIdle(std::move(watch));
}

void IdleWatch::stopWatching(DispatchQueue& queue, const IdleWatch* watch) {
  if (auto* serial = dynamic_cast<SerialQueue*>(&queue)) serial->stopWatching(watch);
}

void DispatchQueue::asyncAfter(std::chrono::nanoseconds delay, Block block) {
  if (delay <= std::chrono::nanoseconds::zero()) {
    async(std::move(block));
    return;
  }
  TimerThread::instance().at(Clock::steadyNow() + delay,
                             [this, b = std::move(block)]() mutable { async(std::move(b)); });
}

bool MainLoop::setMode(MainLoopMode mode) {
  auto& st = mainState();
  std::lock_guard lock(st.mutex);
  if (st.queue) return st.mode == mode;
  st.mode = mode;
  return true;
}

MainLoopMode MainLoop::mode() {
  auto& st = mainState();
  std::lock_guard lock(st.mutex);
  return st.mode;
}

std::size_t MainLoop::runPending() {
  if (mode() != MainLoopMode::HostPumped) return 0;
  return mainQueue().pump(SIZE_MAX, false);
}

std::size_t MainLoop::runUntilIdle(std::size_t maxBlocks) {
  if (mode() != MainLoopMode::HostPumped) return 0;
  return mainQueue().pump(maxBlocks, true);
}

std::size_t MainLoop::runFor(std::chrono::milliseconds timeout) {
  if (mode() != MainLoopMode::HostPumped) return 0;
  mainQueue().waitForWork(timeout);
  return mainQueue().pump(SIZE_MAX, false);
}

void MainLoop::setWakeup(std::function<void()> wakeup) { mainQueue().setWakeup(std::move(wakeup)); }

namespace {
std::atomic<std::size_t> scheduledTimers{0};
}  // namespace

Timer::Timer(DispatchQueue& queue, std::chrono::nanoseconds interval, bool repeats,
             std::function<void(Timer&)> block)
    : queue_(queue), interval_(std::max(interval, std::chrono::nanoseconds(1))), repeats_(repeats),
      block_(std::move(block)) {}

std::size_t scheduledTimerCount() { return scheduledTimers.load(); }

std::shared_ptr<Timer> Timer::schedule(DispatchQueue& queue, std::chrono::nanoseconds interval,
                                       bool repeats, std::function<void(Timer&)> block) {
  auto timer = std::make_shared<Timer>(queue, interval, repeats, std::move(block));
  // Counted from here until it can no longer fire. A scheduled timer is only destroyed after that:
  // its pending deadline holds it until it fires, and a repeating one re-arms until invalidated.
  scheduledTimers.fetch_add(1);
  timer->arm(Clock::steadyNow() + timer->interval_);
  return timer;
}

void Timer::arm(std::chrono::steady_clock::time_point when) {
  // The pending deadline holds the timer alive; an invalidated timer is simply dropped then.
  TimerThread::instance().at(when, [self = shared_from_this(), when] {
    if (!self->isValid()) return;
    self->queue_.async([self, when] { self->onDue(when); });
  });
}

void Timer::onDue(std::chrono::steady_clock::time_point due) {
  if (!isValid()) return;
  if (repeats_) {
    // Next deadline from the previous one, skipping any that were missed.
    auto next = due + interval_;
    auto now = Clock::steadyNow();
    if (next <= now) next = now + interval_;
    arm(next);
  } else if (valid_.exchange(false)) {
    scheduledTimers.fetch_sub(1);
  }
  block_(*this);
}

void Timer::invalidate() {
  if (valid_.exchange(false)) scheduledTimers.fetch_sub(1);
}

bool Timer::isValid() const { return valid_.load(); }

}  // namespace quorvane::platform
