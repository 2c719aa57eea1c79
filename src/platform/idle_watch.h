// A descriptor a serial queue's own thread waits on while it has no block to run, so that the
// thread an event wakes is the thread that runs the work the event leads to. The HTTP client lends
// its sockets this way to the queue its answers go to: an answer's bytes wake that queue's thread,
// which reads them and then runs the completion, with no thread in between. Code: the serial
// queues' (platform/dispatch.cpp).
//
//   class MyWatch : public platform::IdleWatch { ... };
//   if (!IdleWatch::watchWhileIdle(queue, watch)) { /* wait on the descriptor elsewhere */ }
//   ...
//   IdleWatch::stopWatching(queue, watch.get());
//
// - The queue's thread calls watching(true) before it first waits on fd() after being busy, and
//   watching(false) before it runs a block after that: between the two it is the one waiting on
//   the descriptor, outside them the owner has to (the thread may run a long block).
// - ready() runs when fd() is readable and no block is queued, on the queue's thread as a block of
//   the queue would (DispatchQueue::current() is the queue, never beside one of its blocks). It
//   must not wait for long; the blocks it queues on this queue run after it.
// - After stopWatching() returns no call of the watch is in progress or comes (called from the
//   queue's own thread it does not wait, since no call can be in progress there).
// - The three calls run one at a time, on the queue's thread, without any of the queue's locks.
#pragma once

#include <memory>

namespace quorvane::platform {

class DispatchQueue;

class IdleWatch {
 public:
  // Makes the queue's own thread wait on the watch's descriptor while it has no block to run.
  // False, and nothing changes, for a queue without a thread of its own (a concurrent queue, a
  // host-pumped main queue) or one that has a watch already.
  static bool watchWhileIdle(DispatchQueue& queue, std::shared_ptr<IdleWatch> watch);
  // Ends `watch` when it is the queue's; waits for a call of it in progress on the queue's thread.
  static void stopWatching(DispatchQueue& queue, const IdleWatch* watch);

  virtual ~IdleWatch() = default;
  // Stays open and the same while the watch is set.
  virtual int fd() const = 0;
  virtual void ready() = 0;
  virtual void watching(bool watching) = 0;
};

}  // namespace quorvane::platform
