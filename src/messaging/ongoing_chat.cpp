/*
 * Keeps one process-wide JID behind a mutex; reads return a copy, so a later set cannot change
 * what a caller holds.
 */
#include "messaging/ongoing_chat.h"

#include <mutex>

namespace quorvane {

namespace {
std::mutex ongoingMutex;
std::string ongoingJid;  // guarded by ongoingMutex
}  // namespace

std::string OngoingChat::jid() {
  std::lock_guard lock(ongoingMutex);
  return ongoingJid;
}

void OngoingChat::set(const std::string& jid) {
  std::lock_guard lock(ongoingMutex);
  ongoingJid = jid;
}

}  // namespace quorvane
