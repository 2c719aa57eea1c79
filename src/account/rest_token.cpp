/*
 * Saves each new REST token in QorDefaults, then passes it to the single registered listener.
 */
#include "account/rest_token.h"

#include <mutex>

#include "quorvane/qor_defaults.h"

namespace quorvane::account {

namespace {

std::mutex& listenerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::string&)>& listenerSlot() {  // guarded by listenerMutex()
  static std::function<void(const std::string&)> listener;
  return listener;
}

}  // namespace

void storeRestToken(const std::string& token) {
  QorDefaults::setAuthtoken(token);
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(listenerMutex());
    // Copied so that the listener runs without the lock; one that calls setRestTokenListener would
    // otherwise deadlock on this mutex.
    listener = listenerSlot();
  }
  if (listener) listener(token);
}

void setRestTokenListener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(listenerMutex());
  listenerSlot() = std::move(listener);
}

}  // namespace quorvane::account
