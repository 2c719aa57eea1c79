/*
 * Keeps two replaceable handlers behind one mutex and passes each pushed record to the testing one
 * if set, else to the registered one. With neither set, the record's step still runs, with an
 * empty result.
 */
#include "chat/push_seams.h"

#include <mutex>

#include "chat/chat_log.h"

namespace quorvane::pushseams {
namespace {
struct Handlers {
  std::mutex mutex;
  PushPayloadHandler forTesting;  // guarded by mutex
  PushPayloadHandler registered;  // guarded by mutex
};
Handlers& handlers() {
  static auto* h = new Handlers();  // lives for the process; ready for a registration before main
  return *h;
}
}  // namespace

void processPushPayload(const AnyDict& push, bool isGroup, NotifyOrComplete done) {
  PushPayloadHandler handler;
  {
    auto& h = handlers();
    std::lock_guard lock(h.mutex);
    // The handler is copied under the lock and called after it is released, so it may call either
    // setter without deadlocking on this mutex.
    handler = h.forTesting ? h.forTesting : h.registered;
  }
  if (handler) return handler(push, isGroup, std::move(done));
  chatLog("pushed record not stored: no push processing registered");
  if (done) done(PushRecordResult{});
}

void setPushProcessing(PushPayloadHandler handler) {
  auto& h = handlers();
  std::lock_guard lock(h.mutex);
  h.registered = std::move(handler);
}

void setProcessPushPayloadForTesting(PushPayloadHandler handler) {
  auto& h = handlers();
  std::lock_guard lock(h.mutex);
  h.forTesting = std::move(handler);
}

}  // namespace quorvane::pushseams
