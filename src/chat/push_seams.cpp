#include "chat/push_seams.h"

#include <mutex>

#include "chat/chat_log.h"

namespace quorvane::pushseams {
namespace {
std::mutex handlerMutex;
PushPayloadHandler testHandler;     // guarded by handlerMutex
PushPayloadHandler pushProcessing;  // guarded by handlerMutex
}  // namespace

void processPushPayload(const AnyDict& push, bool isGroup, NotifyOrComplete done) {
  PushPayloadHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    handler = testHandler ? testHandler : pushProcessing;
  }
  if (handler) return handler(push, isGroup, std::move(done));
  chatLog("pushed record not stored: no push processing registered");
  if (done) done(PushRecordResult{});
}

void setPushProcessing(PushPayloadHandler handler) {
  std::lock_guard lock(handlerMutex);
  pushProcessing = std::move(handler);
}

void setProcessPushPayloadForTesting(PushPayloadHandler handler) {
  std::lock_guard lock(handlerMutex);
  testHandler = std::move(handler);
}

}  // namespace quorvane::pushseams
