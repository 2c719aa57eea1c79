// Queues and timers: the only way work changes thread inside the library.
//
// - DispatchQueue::main(): the main queue. By default the library runs it on a thread of its own,
//   started on first use. A host that has its own event loop calls
//   MainLoop::setMode(MainLoopMode::HostPumped) before anything else and then calls
//   MainLoop::runPending() from its loop (it may register a wake-up callback to learn when work
//   arrives). Tests use HostPumped mode and MainLoop::runUntilIdle() to drive it deterministically.
// - DispatchQueue::serial(label): a named serial queue ("xmppBackgroundQueue", ...), a real thread
//   with a FIFO, created on first use and alive for the process.
// - DispatchQueue::global(priority): the shared concurrent pool; blocks of higher priority are
//   taken first.
// - Timer: one-shot or repeating, fires on a given queue, can be invalidated from any thread.
#pragma once

#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane::platform {

using Block = std::function<void()>;

enum class QueuePriority { userInitiated = 0, defaultPriority = 1, utility = 2, background = 3 };

class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;

  static DispatchQueue& main();
  // The named serial queue; the same label always gives the same queue.
  static DispatchQueue& serial(std::string_view label);
  static DispatchQueue& global(QueuePriority priority = QueuePriority::defaultPriority);
  // The queue whose block is running on this thread, or nullptr on a thread that no queue owns.
  static DispatchQueue* current();
  // True inside a block of the main queue. Never creates the main queue (so asking does not fix
  // the main-loop mode).
  static bool isMainThread();

  // Queues the block; it never runs inside this call.
  virtual void async(Block block) = 0;
  // Runs the block on the queue and waits for it. Called from a block already running on this
  // (serial) queue, the block runs inline instead of deadlocking. Waiting on the main queue from
  // another thread in HostPumped mode waits until the host pumps.
  virtual void sync(const Block& block);
  // Queues the block after the delay.
  void asyncAfter(std::chrono::nanoseconds delay, Block block);

  virtual const std::string& label() const = 0;
  virtual bool isSerial() const = 0;
};

enum class MainLoopMode { OwnThread, HostPumped };

class MainLoop {
 public:
  // Must be called before the main queue is first used; later calls are ignored (returns false).
  static bool setMode(MainLoopMode mode);
  static MainLoopMode mode();
  // HostPumped mode: the thread that calls runPending() becomes the main thread while it runs.
  // Runs the blocks queued before the call; returns how many ran. Called from a block running on
  // the main queue it runs nothing and returns 0 (the running pump goes on with the queue).
  static std::size_t runPending();
  // Runs blocks until the main queue is empty, including blocks they queue (tests). Stops after
  // maxBlocks to avoid spinning on a block that always re-queues itself.
  static std::size_t runUntilIdle(std::size_t maxBlocks = 1'000'000);
  // Waits up to `timeout` for work, then runs what is pending; returns how many ran.
  static std::size_t runFor(std::chrono::milliseconds timeout);
  // Called (from any thread) whenever a block is queued on a host-pumped main queue.
  static void setWakeup(std::function<void()> wakeup);
};

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  // Schedules `block` on `queue` after `interval`, and every `interval` after that when
  // `repeats`. A repeating timer keeps running until invalidated; the library keeps it alive
  // while it is scheduled, so the caller may drop its pointer (it then cannot invalidate it).
  static std::shared_ptr<Timer> schedule(DispatchQueue& queue, std::chrono::nanoseconds interval,
                                         bool repeats, std::function<void(Timer&)> block);
  // Safe from any thread; once it returns the block is not started again. A block already
  // running finishes.
  void invalidate();
  bool isValid() const;
  std::chrono::nanoseconds interval() const { return interval_; }
  bool repeats() const { return repeats_; }

  Timer(DispatchQueue& queue, std::chrono::nanoseconds interval, bool repeats,
        std::function<void(Timer&)> block);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  void arm(std::chrono::steady_clock::time_point when);
  void onDue(std::chrono::steady_clock::time_point due);

  DispatchQueue& queue_;
  const std::chrono::nanoseconds interval_;
  const bool repeats_;
  std::function<void(Timer&)> block_;
  std::atomic<bool> valid_{true};
};

}  // namespace quorvane::platform
