// FileWriteLock: one writer at a time per SQLite file in this process. Every connection the
// process opens to a file (each thread keeps its own) takes the file's lock before it opens a write
// transaction and gives it back when the transaction ends; a writer that finds it taken waits on a
// condition variable that wakes it the moment the holder lets go. Without it the connections of one
// process met only at SQLite's file lock, and the one that lost slept in SQLite's busy handler by a
// fixed ladder of pauses (1, 2, 5, 10, 15, 20 ms ...) however soon the lock was free.
//
// Another process's connections (the host's notification extension writes the same files) never
// take this lock: SQLite's busy handler still waits for them.
//
//   auto lock = FileWriteLock::of(path);          // once per connection
//   if (!lock->acquire(15s)) ... busy;           // before BEGIN IMMEDIATE / a lone write statement
//   ... lock->release();                          // once the transaction has ended
//
// The lock belongs to no thread: it may be given back on another thread than the one that took it
// (a connection closed elsewhere gives back what it held). A thread that holds a file's lock and
// asks for it again (a second connection of its own to the same file) is answered at once with
// no: it would wait on itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane::platform {

class FileWriteLock {
 public:
  // The process's lock of the file at `path`: one per file (device and inode; the path itself when
  // the file cannot be looked at), shared by everyone who asks for it while anyone keeps it.
  static std::shared_ptr<FileWriteLock> of(const std::string& path);

  // Takes the lock, waiting up to `limit` for its holder to let go; false when the limit passed or
  // the calling thread holds it already.
  bool acquire(std::chrono::milliseconds limit);
  void release();
  bool heldByThisThread() const;

  // Tests: `observer` hears the file's path each time a writer begins to wait for the lock.
  static void setWaitObserverForTesting(std::function<void(const std::string& path)> observer);

  explicit FileWriteLock(std::string path) : path_(std::move(path)) {}

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;                // guarded by mutex_
  std::thread::id holder_;           // guarded by mutex_
};

}  // namespace quorvane::platform
