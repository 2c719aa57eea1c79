/*
 * Keeps one callback per hook in a single mutex-guarded table for the whole process. Setters go
 * through `store`, and requests go through `load`, which returns a copy that is called once the
 * lock is released.
 */
#include "contacts/feature_hooks.h"

#include <mutex>
#include <utility>

#include "platform/debug_print.h"

namespace quorvane::featurehooks {

namespace {

// An empty function means "not registered"; `load` tests for that.
struct Hooks {
  std::mutex mutex;
  GroupProfileFetch groupProfile;
  LocalNotification localNotification;
  Step sessionReset;
  Step logoutAnnouncement;
};

// Made on first use, so a registration running before main finds it ready.
Hooks& hooks() {
  static Hooks* h = new Hooks();  // lives for the process
  return *h;
}

// A later registration replaces the earlier one.
template <class T>
void store(T Hooks::*member, T hook) {
  auto& h = hooks();
  std::lock_guard lock(h.mutex);
  h.*member = std::move(hook);
}

template <class T>
T load(T Hooks::*member, const char* name) {
  auto& h = hooks();
  T hook;
  {
    // Only the copy is made under the lock: a hook that registers or asks for another hook would
    // otherwise deadlock on this non-recursive mutex.
    std::lock_guard lock(h.mutex);
    hook = h.*member;
  }
  if (!hook) qorPrint(std::string("#hooks ") + name + " asked for before it was registered: nothing done");
  return hook;
}

}  // namespace

void setGroupProfileFetch(GroupProfileFetch hook) { store(&Hooks::groupProfile, std::move(hook)); }
// Without a registered hook, `done` is dropped uncalled, so callers must not wait for it.
void fetchGroupProfile(const std::string& groupJid, std::function<void(bool ok)> done) {
  if (auto hook = load(&Hooks::groupProfile, "group profile request")) hook(groupJid, std::move(done));
}

void setLocalNotification(LocalNotification hook) { store(&Hooks::localNotification, std::move(hook)); }
void showLocalNotification(const ChatMessage& message, const std::string& groupJid, bool isFromPush) {
  if (auto hook = load(&Hooks::localNotification, "local notification")) hook(message, groupJid, isFromPush);
}

void setSessionReset(Step hook) { store(&Hooks::sessionReset, std::move(hook)); }
void resetSession() {
  if (auto hook = load(&Hooks::sessionReset, "session reset")) hook();
}

// Shares the type `Step` with the session reset, so the compiler would not catch a swapped member
// pointer.
void setLogoutAnnouncement(Step hook) { store(&Hooks::logoutAnnouncement, std::move(hook)); }
void announceLogout() {
  if (auto hook = load(&Hooks::logoutAnnouncement, "logout announcement")) hook();
}

}  // namespace quorvane::featurehooks
