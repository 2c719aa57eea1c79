#include "chat/push_seams.h"

#include <mutex>

#include "core/not_built.h"

namespace quorvane::pushseams {
namespace {
std::mutex handlerMutex;
PushPayloadHandler testHandler;  // guarded by handlerMutex
}  // namespace

void processPushPayload(const AnyDict& push, bool isGroup, NotifyOrComplete done) {
  seams::notBuiltYet("ChatManager.processPushPayload");
  PushPayloadHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = testHandler;
  }
  if (handler) return handler(push, isGroup, std::move(done));
  if (done) done(PushRecordResult{});
}

void setProcessPushPayloadForTesting(PushPayloadHandler handler) {
  std::lock_guard lock(handlerMutex);
  testHandler = std::move(handler);
}

}  // namespace quorvane::pushseams
