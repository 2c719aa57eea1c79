/*
 * Holds three host-supplied objects, one slot each under a shared mutex, and hands out copies of
 * their shared pointers. Setters and getters go through the templates put and get, which pick the
 * slot by member pointer, so the locking is written in one place. A copy keeps its object alive
 * after the slot is replaced.
 */
#include "platform/host_interfaces.h"

#include <mutex>

namespace quorvane::platform {
namespace {
struct Slots {
  std::mutex mutex;
  std::shared_ptr<QorCallScreen> callScreen;                     // guarded by mutex
  std::shared_ptr<QorDeliveredNotifications> delivered;          // guarded by mutex
  std::shared_ptr<QorPermissionProvider> permissions;            // guarded by mutex
};
Slots& slots() {
  static auto* s = new Slots();  // lives for the process
  return *s;
}
template <class T>
void put(std::shared_ptr<T> Slots::*slot, std::shared_ptr<T> value) {
  std::lock_guard lock(slots().mutex);
  // The old object ends up in value, which outlives the lock, so its destructor runs with the
  // mutex free and may use these slots.
  std::swap(slots().*slot, value);
}
template <class T>
std::shared_ptr<T> get(std::shared_ptr<T> Slots::*slot) {
  std::lock_guard lock(slots().mutex);
  return slots().*slot;
}
}  // namespace

void HostInterfaces::setCallScreen(std::shared_ptr<QorCallScreen> screen) { put(&Slots::callScreen, std::move(screen)); }
std::shared_ptr<QorCallScreen> HostInterfaces::callScreen() { return get(&Slots::callScreen); }
void HostInterfaces::setDeliveredNotifications(std::shared_ptr<QorDeliveredNotifications> notifications) {
  put(&Slots::delivered, std::move(notifications));
}
std::shared_ptr<QorDeliveredNotifications> HostInterfaces::deliveredNotifications() { return get(&Slots::delivered); }
void HostInterfaces::setPermissionProvider(std::shared_ptr<QorPermissionProvider> provider) {
  put(&Slots::permissions, std::move(provider));
}
std::shared_ptr<QorPermissionProvider> HostInterfaces::permissionProvider() { return get(&Slots::permissions); }

}  // namespace quorvane::platform
