#include "platform/notification_center.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace quorvane::platform {

struct NotificationCenter::Registration {
  ObserverToken token;
  std::string name;
  const void* owner;
  Observer block;  // immutable while registered; dropped once retired and idle

  std::mutex mutex;
  std::condition_variable idle;
  bool removed = false;                 // guarded by mutex
  std::vector<std::thread::id> running;  // guarded by mutex: threads inside block right now

  // Runs the block unless the registration was removed.
  void call(const Notification& n) {
    const auto self = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex);
      if (removed) return;
      running.push_back(self);
    }
    struct Leave {
      Registration& r;
      std::thread::id self;
      ~Leave() {
        std::lock_guard lock(r.mutex);
        r.running.erase(std::find(r.running.begin(), r.running.end(), self));
        r.idle.notify_all();
      }
    } leave{*this, self};
    block(n);
  }

  // Marks it removed and waits until no other thread is inside its block. Returns the block
  // when nobody runs it any more (so the caller can destroy it outside every lock).
  Observer retire() {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex);
    removed = true;
    idle.wait(lock, [&] { return std::all_of(running.begin(), running.end(), [&](auto id) { return id == self; }); });
    if (!running.empty()) return nullptr;  // removed from inside its own block
    return std::move(block);
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // lives for the process
  return *center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::string_view name, Observer block, const void* owner) {
  auto r = std::make_shared<Registration>();
  r->token = nextToken_.fetch_add(1);
  r->name = std::string(name);
  r->owner = owner;
  r->block = std::move(block);
  std::lock_guard lock(mutex_);
  registrations_.push_back(r);
  return r->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::vector<std::shared_ptr<Registration>> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](auto& r) { return r->token == token; });
    if (it == registrations_.end()) return;
    removed.push_back(std::move(*it));
    registrations_.erase(it);
  }
  retire(removed);
}

void NotificationCenter::removeObservers(const void* owner, std::string_view name) {
  std::vector<std::shared_ptr<Registration>> removed;
  {
    std::lock_guard lock(mutex_);
    auto keep = std::stable_partition(registrations_.begin(), registrations_.end(), [&](auto& r) {
      return !(r->owner == owner && (name.empty() || r->name == name));
    });
    removed.assign(std::make_move_iterator(keep), std::make_move_iterator(registrations_.end()));
    registrations_.erase(keep, registrations_.end());
  }
  retire(removed);
}

void NotificationCenter::retire(const std::vector<std::shared_ptr<Registration>>& removed) {
  for (const auto& r : removed) {
    Observer block = r->retire();  // destroyed here, outside every lock
  }
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Registration>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r->name.empty() || r->name == notification.name) targets.push_back(r);
    }
  }
  for (const auto& r : targets) r->call(notification);
}

void NotificationCenter::post(std::string_view name, std::any object, UserInfo userInfo) {
  post(Notification{std::string(name), std::move(object), std::move(userInfo)});
}

}  // namespace quorvane::platform
