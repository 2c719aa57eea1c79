/*
 * Gets the queue from the platform layer by its name, keeping no reference here.
 */
#include "history/chat_history_queue.h"

namespace quorvane {

platform::DispatchQueue& chatHistoryQueue() { return platform::DispatchQueue::serial(kChatHistoryQueue); }

}  // namespace quorvane
