// The in-process notification centre: subsystems post named notifications, others observe them
// ("networkNotificationObserver", "LocalDBCleared", the application-state notifications, ...).
//
// - post() calls every observer of that name synchronously, on the posting thread, in the order
//   the observers were added. An observer added or removed during a post takes effect from the
//   next post on.
// - addObserver() and removeObserver() are safe from any thread, also from inside an observer.
// - Guarantee on removal: once removeObserver() returns, the observer's block is not running on
//   any other thread and is never started again. Called from inside that same block, it returns
//   at once (it cannot wait for itself) and the running call finishes. Because removal waits
//   for calls on other threads, do not remove an observer while holding a lock its block takes.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  std::string name;
  // The sender or a value the poster attaches (a number, a dictionary, a pointer); empty for none.
  std::any object;
  UserInfo userInfo;

  // The user-info value under `key` when it holds a T; nullptr otherwise.
  template <class T>
  const T* info(const std::string& key) const {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  // The object when it holds a T; nullptr otherwise.
  template <class T>
  const T* objectAs() const {
    return std::any_cast<T>(&object);
  }
};

// Names one registration; 0 never does.
using ObserverToken = std::uint64_t;

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes notifications named `name` (every notification when `name` is empty) from any
  // sender. `owner` tags the registration so that removeObservers(owner) drops all of an
  // object's registrations at once.
  ObserverToken addObserver(std::string_view name, Observer block, const void* owner = nullptr);
  // Unknown or already removed tokens are ignored.
  void removeObserver(ObserverToken token);
  // Every registration tagged with `owner` (and, when `name` is not empty, that name only).
  void removeObservers(const void* owner, std::string_view name = {});

  void post(const Notification& notification);
  void post(std::string_view name, std::any object = {}, UserInfo userInfo = {});

 private:
  struct Registration;
  void retire(const std::vector<std::shared_ptr<Registration>>& removed);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;  // guarded by mutex_, in order added
  std::atomic<ObserverToken> nextToken_{1};
};

}  // namespace quorvane::platform
