// The two queue hops of quorvane/qor_helpers.h.
#include "quorvane/qor_helpers.h"

#include "platform/dispatch.h"

namespace quorvane {

using platform::DispatchQueue;
using platform::QueuePriority;

void executeOnMainThread(std::function<void()> codeBlock) {
  if (!codeBlock) return;  // an empty block would throw when the queue runs it
  DispatchQueue::main().async(std::move(codeBlock));
}

void executeInBackground(std::function<void()> codeBlock) {
  if (!codeBlock) return;
  DispatchQueue::global(QueuePriority::background).async(std::move(codeBlock));
}

}  // namespace quorvane
