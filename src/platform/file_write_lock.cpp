/*
 * Gives writers of one file a shared lock with a timed wait. of() finds it by device and inode, so
 * different paths to one existing file meet at the same lock. The registry holds weak pointers, so
 * callers must keep the returned pointer while they use the lock. Each acquire() that returns true
 * needs one release().
 */
#include "platform/file_write_lock.h"

#include <sys/stat.h>

#include <map>
#include <utility>

namespace quorvane::platform {

namespace {

using Key = std::pair<std::uint64_t, std::string>;  // (device, inode as text) or (0, path)

struct Registry {
  std::mutex mutex;
  std::map<Key, std::weak_ptr<FileWriteLock>> locks;  // guarded by mutex
  std::size_t sweepAt = 64;                           // guarded by mutex
  std::function<void(const std::string&)> observer;   // guarded by mutex
};

Registry& registry() {
  static Registry* r = new Registry;  // used by connections closed at exit
  return *r;
}

Key keyOf(const std::string& path) {
  struct stat st {};
  // The added 1 keeps device 0 apart from the 0 that marks a path key.
  if (::stat(path.c_str(), &st) == 0)
    return {static_cast<std::uint64_t>(st.st_dev) + 1, std::to_string(static_cast<std::uint64_t>(st.st_ino))};
  return {0, path};
}

}  // namespace

std::shared_ptr<FileWriteLock> FileWriteLock::of(const std::string& path) {
  const Key key = keyOf(path);
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  if (r.locks.size() >= r.sweepAt) {
    std::erase_if(r.locks, [](const auto& entry) { return entry.second.expired(); });
    // With 40 live locks left the next sweep comes at 80 entries, with 10 at 64.
    r.sweepAt = std::max<std::size_t>(64, r.locks.size() * 2);
  }
  auto& slot = r.locks[key];
  auto lock = slot.lock();
  if (!lock) slot = lock = std::make_shared<FileWriteLock>(path);
  return lock;
}

bool FileWriteLock::acquire(std::chrono::milliseconds limit) {
  const auto self = std::this_thread::get_id();
  std::unique_lock guard(mutex_);
  if (!held_) {
    held_ = true;
    holder_ = self;
    return true;
  }
  // Not recursive: the holder would only wait for itself until the limit ran out.
  if (holder_ == self) return false;
  {
    std::function<void(const std::string&)> observer;
    {
      std::lock_guard registryGuard(registry().mutex);
      observer = registry().observer;
    }
    if (observer) {
      guard.unlock();
      observer(path_);
      guard.lock();
    }
  }
  // The predicate is tested before sleeping, so a release during the observer call is not missed.
  if (!released_.wait_for(guard, limit, [&] { return !held_; })) return false;
  held_ = true;
  holder_ = self;
  return true;
}

void FileWriteLock::release() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
    holder_ = {};
  }
  released_.notify_one();
}

bool FileWriteLock::heldByThisThread() const {
  std::lock_guard guard(mutex_);
  return held_ && holder_ == std::this_thread::get_id();
}

void FileWriteLock::setWaitObserverForTesting(std::function<void(const std::string& path)> observer) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  r.observer = std::move(observer);
}

}  // namespace quorvane::platform
