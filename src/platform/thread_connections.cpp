#include "platform/thread_connections.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quorvane::platform {

namespace {

constexpr std::size_t kKinds = 2;

// One thread's connections. Its thread finds and keeps them; closeFile/closeUnder take them out.
struct ThreadSet {
  std::mutex mutex;  // guards byKind
  std::unordered_map<std::string, std::shared_ptr<void>> byKind[kKinds];
};

struct Registry {
  std::mutex mutex;  // guards sets; taken before a set's own mutex
  std::vector<ThreadSet*> sets;
};

Registry& registry() {
  static auto* r = new Registry();  // outlives the threads that end at process exit
  return *r;
}

// The calling thread's set, registered for the life of the thread.
class ThreadSetHolder {
 public:
  ThreadSetHolder() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sets.push_back(&set_);
  }
  ~ThreadSetHolder() {
    {
      auto& r = registry();
      std::lock_guard lock(r.mutex);
      std::erase(r.sets, &set_);
    }
    std::unordered_map<std::string, std::shared_ptr<void>> closing[kKinds];
    {
      std::lock_guard lock(set_.mutex);
      for (std::size_t k = 0; k < kKinds; ++k) closing[k].swap(set_.byKind[k]);
    }
  }
  ThreadSetHolder(const ThreadSetHolder&) = delete;
  ThreadSetHolder& operator=(const ThreadSetHolder&) = delete;
  ThreadSet& set() { return set_; }

 private:
  ThreadSet set_;
};

ThreadSet& thisThread() {
  thread_local ThreadSetHolder holder;
  return holder.set();
}

std::size_t index(ThreadConnections::Kind kind) { return static_cast<std::size_t>(kind); }

// Takes the matching connections out of every thread's set; they close when `closing` goes, after
// the locks are released (closing the last connection to a file checkpoints it).
std::size_t closeWhere(const std::function<bool(const std::string& file)>& matches) {
  std::vector<std::shared_ptr<void>> closing;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (ThreadSet* set : r.sets) {
    std::lock_guard setLock(set->mutex);
    for (auto& connections : set->byKind) {
      for (auto it = connections.begin(); it != connections.end();) {
        if (!matches(it->first)) {
          ++it;
          continue;
        }
        closing.push_back(std::move(it->second));
        it = connections.erase(it);
      }
    }
  }
  return closing.size();
}

}  // namespace

std::shared_ptr<void> ThreadConnections::find(Kind kind, const std::string& file) {
  ThreadSet& set = thisThread();
  std::lock_guard lock(set.mutex);
  auto& connections = set.byKind[index(kind)];
  auto it = connections.find(file);
  return it == connections.end() ? nullptr : it->second;
}

void ThreadConnections::keep(Kind kind, const std::string& file, std::shared_ptr<void> connection) {
  ThreadSet& set = thisThread();
  std::lock_guard lock(set.mutex);
  set.byKind[index(kind)][file].swap(connection);  // the one replaced closes after the unlock
}

void ThreadConnections::closeThisThread(Kind kind) {
  std::unordered_map<std::string, std::shared_ptr<void>> closing;
  ThreadSet& set = thisThread();
  std::lock_guard lock(set.mutex);
  closing.swap(set.byKind[index(kind)]);
}

std::size_t ThreadConnections::closeFile(const std::string& file) {
  return closeWhere([&](const std::string& f) { return f == file; });
}

std::size_t ThreadConnections::closeUnder(const std::filesystem::path& folder) {
  std::string prefix = folder.lexically_normal().string();
  if (prefix.empty()) return 0;
  if (prefix.back() != '/') prefix += '/';
  return closeWhere([&](const std::string& f) { return f.starts_with(prefix); });
}

std::size_t ThreadConnections::countForTesting() {
  std::size_t n = 0;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (ThreadSet* set : r.sets) {
    std::lock_guard setLock(set->mutex);
    for (auto& connections : set->byKind) n += connections.size();
  }
  return n;
}

}  // namespace quorvane::platform
